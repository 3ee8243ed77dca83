/*
 * These helpers work on raw bytes of the database's text: they lower-case, trim, split into words,
 * match a field line by name, check package names, and put versions and field values into printed
 * form. They keep no state and can be called in any order. The ones returning or filling string
 * views copy nothing, so their results last only as long as the caller's text. renderValue appends
 * to its output, while normaliseVersion and lowerInPlace rewrite their argument.
 */
#include "Text.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace Dpkg {

void lowerInPlace(char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = Ascii::lower(text[i]);
    }
}

// Without a NUL, find gives npos and substr returns the whole text.
std::string_view cutAtNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// By hand: the standard's find_first_not_of looks each character up in the set.
std::string_view trimmed(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isWhiteSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isWhiteSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::size_t findWhiteSpace(std::string_view text, std::size_t position) {
    for (; position < text.size(); ++position) {
        if (isWhiteSpace(text[position])) {
            return position;
        }
    }
    return std::string_view::npos;
}

std::string_view withoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// Most lines of a stanza are told apart by their first bytes, without looking for the colon.
bool fieldValue(std::string_view line, std::string_view lowerName, std::string_view& o_Value) {
    // A line as short as the name has no room for a colon; refusing it here also keeps line[colon]
    // in range below.
    if (line.size() <= lowerName.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lowerName.size(); ++i) {
        if (Ascii::lower(line[i]) != lowerName[i]) {
            return false;
        }
    }
    std::size_t colon = lowerName.size();
    // A NUL ends the name, so "Foo\0x: 1" matches "foo" and its value starts after the first colon
    // past the NUL.
    if (line[colon] == '\0') {
        colon = line.find(':', colon);
        if (colon == std::string_view::npos) {
            return false;
        }
    } else if (line[colon] != ':') {
        return false;
    }
    o_Value = line.substr(colon + 1);
    return true;
}

// Words past count are ignored; when fewer are found, the remaining entries of o_Words are left
// untouched, so callers must go by the returned number.
std::size_t splitWords(std::string_view text, std::string_view* o_Words, std::size_t count) {
    std::size_t found = 0;
    std::size_t position = 0;
    while (found < count) {
        while (position < text.size() && isWhiteSpace(text[position])) {
            ++position;
        }
        if (position == text.size()) {
            break;
        }
        const std::size_t begin = position;
        while (position < text.size() && !isWhiteSpace(text[position])) {
            ++position;
        }
        o_Words[found++] = text.substr(begin, position - begin);
    }
    return found;
}

bool isValidPackageName(std::string_view name) {
    const auto alphanumeric = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    // Upper-case letters are refused, so a name has to be lower-cased before it is checked.
    if (name.empty() || !alphanumeric(name[0])) {
        return false;
    }
    return std::all_of(name.begin() + 1, name.end(), [&](char c) {
        return alphanumeric(c) || c == '+' || c == '-' || c == '.' || c == '_';
    });
}

void normaliseVersion(std::string& version) {
    const std::size_t colon = version.find(':');
    if (colon == std::string::npos) {
        return;
    }
    // The epoch as dpkg reads it (strtol up to the colon); one it refuses is left as written.
    std::size_t digits = version[0] == '+' || version[0] == '-' ? 1 : 0;
    // An epoch without digits, as in ":1" or "+:1", or a colon with nothing after it leaves the
    // version unchanged.
    if (colon == digits || colon + 1 == version.size()) {
        return;
    }
    unsigned long long epoch = 0;
    for (std::size_t i = digits; i < colon; ++i) {
        if (version[i] < '0' || version[i] > '9') {
            return;
        }
        // Clamping at each step keeps a long run of digits from overflowing; the clamped value is
        // still above INT32_MAX and so refused below.
        epoch = std::min<unsigned long long>(epoch * 10 + (version[i] - '0'), UINT32_MAX);
    }
    if (epoch > INT32_MAX || (version[0] == '-' && epoch != 0)) {
        return;
    }
    // A zero epoch is shown only where the rest has a colon of its own.
    if (epoch == 0 && version.find(':', colon + 1) == std::string::npos) {
        // "0:1.2" becomes "1.2", but "0:1:2" keeps its epoch, since "1:2" would read as epoch 1.
        // The other branch rewrites "007:1.2" as "7:1.2".
        version.erase(0, colon + 1);
    } else {
        version.replace(0, colon, std::to_string(epoch));
    }
}

void renderValue(std::string_view text, std::string& o_Bytes) {
    // Most values are one line: cut to size before it is copied.
    if (text.find('\n') == std::string_view::npos) {
        std::string_view line = withoutCarriageReturn(text);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        while (!line.empty() && isWhiteSpace(line.back())) {
            line.remove_suffix(1);
        }
        // The cut comes after the trimming, as in the path for several lines, so blanks just
        // before a NUL stay.
        o_Bytes += cutAtNul(line);
        return;
    }
    const std::size_t start = o_Bytes.size();
    std::size_t position = 0;
    bool first = true;
    while (position <= text.size()) {
        std::size_t feed = text.find('\n', position);
        if (feed == std::string_view::npos) {
            feed = text.size();
        }
        std::string_view line = withoutCarriageReturn(text.substr(position, feed - position));
        if (first) {
            // On a blank line find_first_not_of gives npos, and removing more than the line holds
            // is undefined, hence the min. Continuation lines keep their leading blanks.
            line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
            first = false;
        } else {
            o_Bytes += '\n';
        }
        o_Bytes += line;
        position = feed + 1;
    }
    // Trimming and the NUL search both stop at start, so bytes the caller had already put in
    // o_Bytes are never touched.
    std::size_t end = o_Bytes.size();
    while (end > start && isWhiteSpace(o_Bytes[end - 1])) {
        --end;
    }
    o_Bytes.resize(end);
    const std::size_t nul = o_Bytes.find('\0', start);
    if (nul != std::string::npos) {
        o_Bytes.resize(nul);
    }
}

}  // namespace Dpkg
