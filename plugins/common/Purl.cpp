/*
 * Builds package URLs from their parts, reads them back into parts, and brings a given one to
 * canonical form by doing both. Reading cuts the text from its outer ends inwards (subpath,
 * qualifiers, scheme and type, version, name, namespace), then runs the builder on the result, so
 * that both directions share one set of checks. A small table of types decides whether a namespace
 * is needed and what is lowered. Lowering covers Unicode through sorted tables, with a rule of its
 * own for the Greek sigma, whose small form depends on its neighbours.
 */
#include "Purl.h"

#include "Ascii.h"

#include <algorithm>
#include <cstdint>

namespace Purl {

namespace {

// The replacement is text ended by NUL, so it may be longer or shorter in bytes than the letter it
// replaces.
struct LowerCase {
    std::uint32_t code;
    const char* utf8;
};

// Sorted by code; ASCII is handled apart.
const LowerCase LowerCases[] = {
#include "LowercaseTable.inc"
};

// What a neighbour means to a capital sigma: Cased decides, CaseIgnorable is looked past, and
// Other ends the search like the end of the text.
enum SigmaContext : std::uint8_t { Other = 0, Cased = 1, CaseIgnorable = 2 };

// Both ends belong to the range. A code in no range counts as Other, so the table needs no entries
// for that kind.
struct SigmaRange {
    std::uint32_t first;
    std::uint32_t last;
    std::uint8_t kind;
};

// Sorted, apart from each other.
const SigmaRange SigmaRanges[] = {
#include "SigmaContextTable.inc"
};

// The search gives the first range that starts after the code, so the one before it is the only
// candidate; the code may still lie in the gap behind that range's end. This holds only while the
// ranges are sorted and do not overlap.
SigmaContext sigmaContextOf(std::uint32_t code) {
    const auto* found = std::upper_bound(
        std::begin(SigmaRanges), std::end(SigmaRanges), code,
        [](std::uint32_t wanted, const SigmaRange& range) { return wanted < range.first; });
    if (found == std::begin(SigmaRanges) || (found - 1)->last < code) {
        return Other;
    }
    return static_cast<SigmaContext>((found - 1)->kind);
}

// Optional leads to no check in build; the other two each refuse one case, a namespace that is
// absent or one that is present.
enum class Presence { Optional, Required, Prohibited };

// The rules of the types ravlon writes; every other type is taken as it is.
struct TypeRules {
    // Compared exactly by rulesOf, so entries here must be in lower case and callers must lower
    // the type first.
    std::string_view type;
    Presence space;
    bool lowerSpace;
    bool lowerName;
    bool underscoreAsDash;
};

// Example: the pypi name "My_Pkg" becomes "my-pkg", while an rpm name keeps its case and just its
// namespace is lowered. Versions and qualifier values have no rule here and keep their case for
// every type.
constexpr TypeRules KnownTypes[] = {
    {"deb", Presence::Required, true, true, false},
    {"rpm", Presence::Required, true, false, false},
    {"pypi", Presence::Prohibited, false, true, true},
    {"golang", Presence::Required, true, true, false},
    {"npm", Presence::Optional, false, false, false},
    {"gem", Presence::Prohibited, false, false, false},
    {"maven", Presence::Required, false, false, false},
    {"oci", Presence::Prohibited, false, true, false},
};

// The reference points at static storage in both cases, so callers may hold on to it.
const TypeRules& rulesOf(std::string_view type) {
    static constexpr TypeRules AnyType = {"", Presence::Optional, false, false, false};
    for (const TypeRules& rules : KnownTypes) {
        if (rules.type == type) {
            return rules;
        }
    }
    return AnyType;
}

// A '/' is not among these, so one inside a name or version comes out as %2F and cannot be taken
// for a separator; '@' likewise becomes %40.
bool isUnencoded(char c) {
    return Ascii::isLetterOrDigit(c) || c == '.' || c == '-' || c == '_' || c == '~' || c == ':';
}

// Capitals pass here; build and parse lower the type afterwards.
bool isValidType(std::string_view type) {
    if (type.empty() || !Ascii::isLetter(type.front())) {
        return false;
    }
    return std::all_of(type.begin(), type.end(),
                       [](char c) { return Ascii::isLetterOrDigit(c) || c == '.' || c == '-'; });
}

// Capitals fail here. The reader lowers a key before asking, whereas build refuses a key such as
// "Arch" as it stands.
bool isValidKey(std::string_view key) {
    if (key.empty() || !(key.front() >= 'a' && key.front() <= 'z')) {
        return false;
    }
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || Ascii::isDigit(c) || c == '.' || c == '-' || c == '_';
    });
}

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), Ascii::lower);
    return lower;
}

// One part by its type's rules, encoded.
void appendNormalised(std::string_view part, bool lower, bool underscoreAsDash,
                      std::string& o_Purl) {
    // With nothing to change, the part is encoded straight from the caller's text without a copy.
    if (!lower && !underscoreAsDash) {
        appendEncoded(part, o_Purl);
        return;
    }
    std::string normal;
    if (lower) {
        appendLowercase(part, normal);
    } else {
        normal = part;
    }
    // Bytes of a longer UTF-8 character are 0x80 or above, so this bytewise replacement cannot hit
    // the inside of one.
    if (underscoreAsDash) {
        std::replace(normal.begin(), normal.end(), '_', '-');
    }
    appendEncoded(normal, o_Purl);
}

std::string_view stripSlashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    return text;
}

// Calls each(segment) for the non-empty segments of a '/'-separated text.
template <typename Each>
bool forEachSegment(std::string_view text, Each each) {
    // "a//b/" gives "a" and "b". A false from each stops the loop and is passed on; a text without
    // segments gives true.
    while (!text.empty()) {
        const std::size_t slash = text.find('/');
        const std::string_view segment = text.substr(0, slash);
        if (!segment.empty() && !each(segment)) {
            return false;
        }
        if (slash == std::string_view::npos) {
            break;
        }
        text.remove_prefix(slash + 1);
    }
    return true;
}

int hexValue(char c) {
    if (Ascii::isDigit(c)) {
        return c - '0';
    }
    const char lower = Ascii::lower(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

bool decode(std::string_view text, std::string& o_Decoded, std::string& o_Why) {
    o_Decoded.clear();
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            o_Decoded += text[at];
            continue;
        }
        // Both digits must lie within the text: in "%4" the index at + 2 is past the end, so high
        // stays -1 and low follows it. For "%2F", high is 2 and low 15, which gives byte 47, a
        // '/'.
        const int high = at + 2 < text.size() ? hexValue(text[at + 1]) : -1;
        const int low = high >= 0 ? hexValue(text[at + 2]) : -1;
        if (low < 0) {
            o_Why = "a '%' that starts no percent-encoded byte";
            return false;
        }
        o_Decoded += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return true;
}

// The decoded code point at the front of utf8 and its length; length 0 for no UTF-8.
std::uint32_t decodeCodePoint(std::string_view utf8, std::size_t& o_Length) {
    // The text must not be empty. An ASCII byte also gives length 0, so callers deal with those
    // first. C0 and C1 could only begin overlong forms, and leads above F4 would pass U+10FFFF.
    // Example: CE A3 gives 0x0E, shifted by 6 to 0x380, plus 0x23, which is U+03A3.
    const auto lead = static_cast<unsigned char>(utf8[0]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    }
    if (length == 0 || length > utf8.size()) {
        o_Length = 0;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(utf8[i]);
        if ((next & 0xC0) != 0x80) {
            o_Length = 0;
            return 0;
        }
        code = (code << 6) | (next & 0x3F);
    }
    o_Length = length;
    return code;
}

// Decodes the non-empty segments of a '/'-separated text, joined by '/' into o_Joined; "." and
// ".." are dropped where dropDots.
bool decodeSegments(std::string_view text, bool dropDots, const char* what, std::string& o_Joined,
                    std::string& o_Why) {
    std::string decoded;
    return forEachSegment(text, [&](std::string_view segment) {
        // Decoding comes before the tests below, so "%2E%2E" is dropped like ".." and "%2F" is
        // noticed. A decoded '/' is refused because the joined text could not tell it from a
        // separator.
        if (!decode(segment, decoded, o_Why)) {
            return false;
        }
        if (dropDots && (decoded == "." || decoded == "..")) {
            return true;
        }
        if (decoded.find('/') != std::string::npos) {
            o_Why = std::string("a ") + what + " segment with a '/'";
            return false;
        }
        // The separator depends on what is already joined, so o_Joined must come in empty; a
        // dropped or empty segment leaves no stray '/'.
        if (!o_Joined.empty()) {
            o_Joined += '/';
        }
        o_Joined += decoded;
        return true;
    });
}

// Takes the decoded version off the end of namespace, name and version. It follows the name:
// an '@' before the last '/' begins an npm scope.
bool takeVersion(std::string_view& purl, std::string& o_Version, std::string& o_Why) {
    const std::size_t at = purl.rfind('@');
    const std::size_t nameStart = purl.rfind('/');
    if (at == std::string_view::npos || (nameStart != std::string_view::npos && at < nameStart)) {
        return true;
    }
    if (!decode(purl.substr(at + 1), o_Version, o_Why)) {
        return false;
    }
    purl = purl.substr(0, at);
    return true;
}

// Reads the qualifiers after '?'; an empty value is an absent qualifier. Keys are read in any
// case, as lower case.
bool takeQualifiers(std::string_view qualifiers, std::vector<Qualifier>& o_Qualifiers,
                    std::string& o_Why) {
    std::string decoded;
    while (!qualifiers.empty()) {
        const std::size_t amp = qualifiers.find('&');
        const std::string_view pair = qualifiers.substr(0, amp);
        const std::size_t equals = pair.find('=');
        // A pair without '=' is used whole as the key: it must be valid, yet adds nothing. An
        // empty pair, as in "a=1&&b=2", fails on its empty key, while a single '&' at the end just
        // ends the loop.
        const std::string key = lowerAscii(pair.substr(0, equals));
        if (!isValidKey(key)) {
            o_Why = "the qualifier key '" + key + "' is not lower-case letters, digits and '.-_'";
            return false;
        }
        if (equals != std::string_view::npos) {
            if (!decode(pair.substr(equals + 1), decoded, o_Why)) {
                return false;
            }
            const bool repeated =
                std::any_of(o_Qualifiers.begin(), o_Qualifiers.end(),
                            [&key](const Qualifier& qualifier) { return qualifier.key == key; });
            // Empty values do not count as a repetition, so "a=&a=1" is read as a=1.
            if (!decoded.empty() && repeated) {
                o_Why = "the qualifier key '" + key + "' twice";
                return false;
            }
            if (!decoded.empty()) {
                o_Qualifiers.push_back({key, decoded});
            }
        }
        if (amp == std::string_view::npos) {
            break;
        }
        qualifiers.remove_prefix(amp + 1);
    }
    return true;
}

}  // namespace

// Appends to o_Purl rather than replacing it. Whether it fails on the early checks or on a
// repeated key, the caller's text is left as it was.
bool build(const Parts& parts, std::string& o_Purl, std::string& o_Why) {
    if (!isValidType(parts.type)) {
        o_Why = "no type of letters, digits and '.-' that starts with a letter";
        return false;
    }
    // Slashes are stripped before the tests for emptiness, so a namespace or name of nothing but
    // '/' counts as absent.
    const std::string_view space = stripSlashes(parts.space);
    const std::string_view name = stripSlashes(parts.name);
    if (name.empty()) {
        o_Why = "no name";
        return false;
    }
    for (const Qualifier& qualifier : parts.qualifiers) {
        if (!isValidKey(qualifier.key)) {
            o_Why = "the qualifier key '" + qualifier.key +
                    "' is not lower-case letters, digits and '.-_'";
            return false;
        }
    }
    const std::string type = lowerAscii(parts.type);
    const TypeRules& rules = rulesOf(type);
    if (rules.space == Presence::Required && space.empty()) {
        o_Why = "no namespace, which a " + type + " purl needs";
        return false;
    }
    if (rules.space == Presence::Prohibited && !space.empty()) {
        o_Why = "a namespace, which a " + type + " purl has not";
        return false;
    }
    // Remembers where the caller's text ends, because a repeated key is found after part of the
    // purl has been written and has to be cut off again.
    const std::size_t start = o_Purl.size();
    o_Purl += "pkg:";
    o_Purl += type;
    o_Purl += '/';
    // Each segment brings its own '/' after it, so the name can follow directly, with or without a
    // namespace.
    forEachSegment(space, [&](std::string_view segment) {
        appendNormalised(segment, rules.lowerSpace, false, o_Purl);
        o_Purl += '/';
        return true;
    });
    appendNormalised(name, rules.lowerName, rules.underscoreAsDash, o_Purl);
    if (!parts.version.empty()) {
        o_Purl += '@';
        appendEncoded(parts.version, o_Purl);
    }
    // Pointers are sorted instead of the caller's qualifiers. Sorting gives one order for any
    // input, distro and arch becoming "?arch=...&distro=...", and puts equal keys side by side,
    // where comparing neighbours finds them. Empty values are gone by then, so they cannot clash.
    std::vector<const Qualifier*> qualifiers;
    qualifiers.reserve(parts.qualifiers.size());
    for (const Qualifier& qualifier : parts.qualifiers) {
        if (!qualifier.value.empty()) {
            qualifiers.push_back(&qualifier);
        }
    }
    std::sort(qualifiers.begin(), qualifiers.end(),
              [](const Qualifier* a, const Qualifier* b) { return a->key < b->key; });
    for (std::size_t i = 0; i < qualifiers.size(); ++i) {
        if (i > 0 && qualifiers[i]->key == qualifiers[i - 1]->key) {
            o_Purl.resize(start);
            o_Why = "the qualifier key '" + qualifiers[i]->key + "' twice";
            return false;
        }
        o_Purl += i == 0 ? '?' : '&';
        o_Purl += qualifiers[i]->key;
        o_Purl += '=';
        appendEncoded(qualifiers[i]->value, o_Purl);
    }
    bool first = true;
    forEachSegment(parts.subpath, [&](std::string_view segment) {
        // The '#' waits for the first segment that is kept, so a subpath of "." alone writes
        // nothing.
        if (segment != "." && segment != "..") {
            o_Purl += first ? '#' : '/';
            first = false;
            appendEncoded(segment, o_Purl);
        }
        return true;
    });
    return true;
}

bool parse(std::string_view purl, Parts& o_Parts, std::string& o_Why) {
    // Starts from empty parts, which the helpers that append depend on. After a failure o_Parts
    // may hold what was read up to that point.
    o_Parts = Parts();
    // The tail goes first, since its characters would mislead the later searches: an '@' or '/' in
    // a qualifier value would otherwise look like the start of a version or a name.
    const std::size_t hash = purl.rfind('#');
    if (hash != std::string_view::npos) {
        if (!decodeSegments(purl.substr(hash + 1), true, "subpath", o_Parts.subpath, o_Why)) {
            return false;
        }
        purl = purl.substr(0, hash);
    }
    const std::size_t question = purl.rfind('?');
    if (question != std::string_view::npos) {
        if (!takeQualifiers(purl.substr(question + 1), o_Parts.qualifiers, o_Why)) {
            return false;
        }
        purl = purl.substr(0, question);
    }
    const std::size_t colon = purl.find(':');
    if (colon == std::string_view::npos || lowerAscii(purl.substr(0, colon)) != "pkg") {
        o_Why = "no scheme 'pkg:'";
        return false;
    }
    purl.remove_prefix(colon + 1);
    while (!purl.empty() && purl.front() == '/') {
        purl.remove_prefix(1);
    }
    const std::size_t slash = purl.find('/');
    if (slash == std::string_view::npos || !isValidType(purl.substr(0, slash))) {
        o_Why = "no type of letters, digits and '.-' that starts with a letter";
        return false;
    }
    o_Parts.type = lowerAscii(purl.substr(0, slash));
    purl.remove_prefix(slash + 1);
    if (!takeVersion(purl, o_Parts.version, o_Why)) {
        return false;
    }
    // Trailing slashes have to go before the last '/' is looked for, or "foo/" would give an empty
    // name behind a namespace "foo".
    while (!purl.empty() && purl.back() == '/') {
        purl.remove_suffix(1);
    }
    const std::size_t last = purl.rfind('/');
    // An empty rest, as from "pkg:npm/", decodes to an empty name, which build then refuses.
    if (!decode(last == std::string_view::npos ? purl : purl.substr(last + 1), o_Parts.name,
                o_Why)) {
        return false;
    }
    if (last != std::string_view::npos &&
        !decodeSegments(purl.substr(0, last), false, "namespace", o_Parts.space, o_Why)) {
        return false;
    }
    // The type's rules and the checks of building both apply: build into a scratch text.
    std::string canonicalText;
    if (!build(o_Parts, canonicalText, o_Why)) {
        return false;
    }
    // The builder normalised just its own output, so the same rules are applied to the parts here:
    // "pkg:deb/Debian/Curl" gives the namespace "debian" and the name "curl".
    const TypeRules& rules = rulesOf(o_Parts.type);
    if (rules.lowerSpace) {
        std::string lower;
        appendLowercase(o_Parts.space, lower);
        o_Parts.space = lower;
    }
    if (rules.lowerName) {
        std::string lower;
        appendLowercase(o_Parts.name, lower);
        o_Parts.name = lower;
    }
    if (rules.underscoreAsDash) {
        std::replace(o_Parts.name.begin(), o_Parts.name.end(), '_', '-');
    }
    return true;
}

bool canonical(std::string_view purl, std::string& o_Purl, std::string& o_Why) {
    Parts parts;
    // Parsing does not touch o_Purl, so a failure in either step leaves it unchanged; success
    // appends to it.
    return parse(purl, parts, o_Why) && build(parts, o_Purl, o_Why);
}

void appendEncoded(std::string_view part, std::string& o_Purl) {
    static constexpr char HexDigits[] = "0123456789ABCDEF";
    for (const char c : part) {
        if (isUnencoded(c)) {
            o_Purl += c;
        } else {
            // The unsigned byte keeps the shift from working on a negative char, which would index
            // outside the digits. Byte 0xC3 is written as %C3, in capitals.
            const auto byte = static_cast<unsigned char>(c);
            o_Purl += '%';
            o_Purl += HexDigits[byte >> 4];
            o_Purl += HexDigits[byte & 0x0F];
        }
    }
}

namespace {

// The first letter before position that is not case-ignorable, as Other where there is none
// or the bytes are no UTF-8.
SigmaContext contextBefore(std::string_view utf8, std::size_t position) {
    while (position > 0) {
        // Steps back over continuation bytes to a possible lead, four bytes at most, the longest
        // UTF-8 form.
        std::size_t start = position - 1;
        while (start > 0 && position - start < 4 &&
               (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t length = 1;
        const std::uint32_t code = static_cast<unsigned char>(utf8[start]) < 0x80
                                       ? static_cast<unsigned char>(utf8[start])
                                       : decodeCodePoint(utf8.substr(start), length);
        // The character has to end exactly at position. A stray continuation byte after 'a' makes
        // start stop at 'a' with length 1 against a distance of 2, so the search gives up.
        if (length != position - start) {
            return Other;
        }
        const SigmaContext context = sigmaContextOf(code);
        if (context != CaseIgnorable) {
            return context;
        }
        position = start;
    }
    return Other;
}

// The counterpart of contextBefore. It starts on a character's first byte and moves by whole
// characters, so it needs no search for a lead.
SigmaContext contextAfter(std::string_view utf8, std::size_t position) {
    while (position < utf8.size()) {
        std::size_t length = 1;
        const std::uint32_t code = static_cast<unsigned char>(utf8[position]) < 0x80
                                       ? static_cast<unsigned char>(utf8[position])
                                       : decodeCodePoint(utf8.substr(position), length);
        if (length == 0) {
            return Other;
        }
        const SigmaContext context = sigmaContextOf(code);
        if (context != CaseIgnorable) {
            return context;
        }
        position += length;
    }
    return Other;
}

}  // namespace

void appendLowercase(std::string_view utf8, std::string& o_Text) {
    constexpr std::uint32_t CapitalSigma = 0x3A3;
    std::size_t at = 0;
    while (at < utf8.size()) {
        if (static_cast<unsigned char>(utf8[at]) < 0x80) {
            o_Text += Ascii::lower(utf8[at]);
            ++at;
            continue;
        }
        std::size_t length = 0;
        const std::uint32_t code = decodeCodePoint(utf8.substr(at), length);
        if (length == 0) {
            // A byte that begins no valid character is copied as it is and reading resumes at the
            // next, so bad input passes through without being lost or stopping the loop.
            o_Text += utf8[at];
            ++at;
            continue;
        }
        if (code == CapitalSigma) {
            // Final (U+03C2) after a cased letter and before none, case-ignorable ones
            // between them skipped, as Python lowers it.
            const bool final =
                contextBefore(utf8, at) == Cased && contextAfter(utf8, at + length) != Cased;
            o_Text += final ? "\xCF\x82" : "\xCF\x83";
            at += length;
            continue;
        }
        const auto* found = std::lower_bound(
            std::begin(LowerCases), std::end(LowerCases), code,
            [](const LowerCase& entry, std::uint32_t wanted) { return entry.code < wanted; });
        // The search gives the first entry not below the code, which may be a different letter,
        // hence the comparison. Characters without an entry are copied byte for byte.
        if (found != std::end(LowerCases) && found->code == code) {
            o_Text += found->utf8;
        } else {
            o_Text.append(utf8, at, length);
        }
        at += length;
    }
}

}  // namespace Purl
