#include "Licenses.h"

#include <algorithm>
#include <cstring>

namespace Export {

namespace {

enum class SpdxKind { Licence, Exception };

struct SpdxId {
    std::string_view id;
    SpdxKind kind;
};

// Sorted without regard to case.
const SpdxId SpdxIds[] = {
#include "SpdxIds.inc"
};

// Folds ASCII letters alone and ignores the locale, so the search order cannot change with the
// environment.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// <0, 0, >0 as a sorts before, with or after b, without regard to ASCII case.
int compareFolded(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const char x = lowerAscii(a[i]);
        const char y = lowerAscii(b[i]);
        if (x != y) {
            // Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not char is
            // signed.
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        }
    }
    // When one is a prefix of the other the shorter sorts first, which keeps a name directly ahead
    // of its longer variants.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool equalsFolded(std::string_view a, std::string_view b) {
    return compareFolded(a, b) == 0;
}

// The first entry that sorts at or after name, or the end of the table; callers must test for the
// end before they read it.
const SpdxId* firstNotBefore(std::string_view name) {
    return std::lower_bound(std::begin(SpdxIds), std::end(SpdxIds), name,
                            [](const SpdxId& entry, std::string_view wanted) {
                                return compareFolded(entry.id, wanted) < 0;
                            });
}

std::string_view spdxId(std::string_view name, SpdxKind kind) {
    const SpdxId* found = firstNotBefore(name);
    if (found != std::end(SpdxIds) && found->kind == kind && equalsFolded(found->id, name)) {
        // Returns the table's text, not the caller's: it has the listed case and stays valid when
        // the buffer behind name is reused.
        return found->id;
    }
    return {};
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWithFolded(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equalsFolded(text.substr(text.size() - suffix.size()), suffix);
}

// Joins the three parts in scratch and looks the result up. The result does not point into
// scratch, so the next call may overwrite it, but base must not view scratch.
std::string_view licenceWithSuffix(std::string_view base, std::string_view version,
                                   std::string_view suffix, std::string& scratch) {
    scratch.assign(base).append(version).append(suffix);
    return spdxLicenceId(scratch);
}

// A short name of a machine-readable copyright file as an SPDX licence, "+" kept where the
// licence has no "-or-later" identifier; empty when it names none exactly.
std::string dep5Licence(std::string_view name) {
    std::string scratch;
    // The "+" is cut off here and comes back either as "-or-later" or as a literal "+". For
    // "GPL-2+" the base is "GPL-2": "GPL-2-or-later" is not listed, then "GPL-2.0-or-later" is.
    const bool orLater = !name.empty() && name.back() == '+';
    const std::string_view base = orLater ? name.substr(0, name.size() - 1) : name;
    // The current "-only" and "-or-later" identifiers before the deprecated bare ones
    // (GPL-2.0, GPL-2.0+); a major version alone is its ".0" (GPL-2, Apache-2).
    for (const char* version : {"", ".0"}) {
        const std::string_view id =
            licenceWithSuffix(base, version, orLater ? "-or-later" : "-only", scratch);
        if (!id.empty()) {
            return std::string(id);
        }
    }
    if (!orLater && equalsFolded(name, "Expat")) {
        return "MIT";
    }
    // Reached when no suffixed identifier exists: "Apache-2" becomes "Apache-2.0", and "MPL-1.1+"
    // finds "MPL-1.1" and gets its "+" back.
    for (const char* version : {"", ".0"}) {
        const std::string_view id = licenceWithSuffix(base, version, "", scratch);
        if (!id.empty()) {
            return std::string(id) + (orLater ? "+" : "");
        }
    }
    return {};
}

// "Bison" of "Bison exception" as the one SPDX exception of that family, or the exception
// named exactly; empty when there is none or more than one.
std::string_view dep5Exception(std::string_view name) {
    const std::string_view exact = spdxExceptionId(name);
    if (!exact.empty()) {
        return exact;
    }
    if (endsWithFolded(name, " exception")) {
        name = trim(name.substr(0, name.size() - std::strlen(" exception")));
        // The rest may itself be a full identifier, as in "Bison-exception-2.2 exception".
        const std::string_view stripped = spdxExceptionId(name);
        if (!stripped.empty()) {
            return stripped;
        }
    }
    // Entries that share a prefix are neighbours in the sorted table, so the scan starts at the
    // first one and stops at the first that differs. "Bison" gives the prefix "Bison-exception",
    // which finds "Bison-exception-2.2".
    const std::string family = std::string(name) + "-exception";
    std::string_view only;
    for (const SpdxId* entry = firstNotBefore(family);
         entry != std::end(SpdxIds) &&
         compareFolded(entry->id.substr(0, family.size()), family) == 0;
         ++entry) {
        const std::string_view rest = entry->id.substr(family.size());
        // What follows the prefix must be nothing or a "-" part, so a longer word that merely
        // begins the same way does not count.
        if (entry->kind == SpdxKind::Exception && (rest.empty() || rest.front() == '-')) {
            // A second match makes the family ambiguous. With both GCC-exception-2.0 and
            // GCC-exception-3.1 listed, "GCC exception" names neither, and no version is guessed.
            if (!only.empty()) {
                return {};
            }
            only = entry->id;
        }
    }
    return only;
}

// A licence operand of an expression: an identifier as listed, or one with "+".
std::string_view expressionOperand(std::string_view word, bool& o_Plus) {
    o_Plus = false;
    const std::string_view id = spdxLicenceId(word);
    // The whole word is tried first because some listed identifiers end in "+" themselves; those
    // leave o_Plus false. A lone "+" is no operand.
    if (!id.empty() || word.size() < 2 || word.back() != '+') {
        return id;
    }
    o_Plus = true;
    return spdxLicenceId(word.substr(0, word.size() - 1));
}

// Operands and operators alternate; parentheses open where an operand may start and close
// after one; WITH follows an operand. Precedence does not matter for validity, so no tree is
// built (and no recursion). Writes the expression with the identifiers as listed.
bool canonicalExpression(std::string_view value, std::string& o_Text, bool& o_LoneId) {
    enum class Want { Operand, Operator, Exception };
    Want want = Want::Operand;
    // True just after a licence identifier. It makes WITH fail after a closing parenthesis or
    // after another exception.
    bool afterLicence = false;
    std::size_t depth = 0;
    std::size_t words = 0;
    bool plain = true;
    // Puts one space between tokens, but none after "(" or before ")". "(mit  OR isc)AND zlib"
    // comes out as "(MIT OR ISC) AND Zlib".
    auto append = [&o_Text](std::string_view token) {
        if (!o_Text.empty() && o_Text.back() != '(' && token != ")") {
            o_Text += ' ';
        }
        o_Text += token;
    };
    std::size_t at = 0;
    while (at < value.size()) {
        const char c = value[at];
        if (isBlank(c)) {
            ++at;
            continue;
        }
        if (c == '(' || c == ')') {
            if ((c == '(') != (want == Want::Operand) || (c == ')' && depth == 0)) {
                return false;
            }
            // The -1 converts to the largest std::size_t and the sum wraps to depth - 1; the test
            // above has ruled out a ")" at depth 0.
            depth += c == '(' ? 1 : -1;
            afterLicence = false;
            plain = false;
            append(c == '(' ? "(" : ")");
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < value.size() && !isBlank(value[end]) && value[end] != '(' &&
               value[end] != ')') {
            ++end;
        }
        const std::string_view word = value.substr(at, end - at);
        at = end;
        ++words;
        if (want == Want::Operand) {
            bool plus = false;
            const std::string_view id = expressionOperand(word, plus);
            if (id.empty()) {
                return false;
            }
            plain = plain && !plus;
            append(id);
            if (plus) {
                // Added directly, since append would put a space before it.
                o_Text += '+';
            }
            want = Want::Operator;
            afterLicence = true;
        } else if (want == Want::Exception) {
            const std::string_view id = spdxExceptionId(word);
            if (id.empty()) {
                return false;
            }
            append(id);
            want = Want::Operator;
        } else if (word == "AND" || word == "OR") {
            append(word);
            want = Want::Operand;
        } else if (word == "WITH" && afterLicence) {
            append(word);
            want = Want::Exception;
            afterLicence = false;
        } else {
            return false;
        }
    }
    // Parentheses or an added "+" make even a single identifier an expression: "(MIT)" is not a
    // lone one.
    o_LoneId = plain && words == 1;
    // An empty value or a trailing operator leaves an operand wanted and fails. On failure o_Text
    // may hold part of the expression, so callers must discard it.
    return want == Want::Operator && depth == 0;
}

// Finds " with " without regard to case.
std::size_t findWith(std::string_view name) {
    // Six characters are needed: a blank, "with" and a blank. Adding to at, rather than
    // subtracting from the size, keeps short names from wrapping.
    for (std::size_t at = 0; at + 6 <= name.size(); ++at) {
        if (isBlank(name[at]) && equalsFolded(name.substr(at + 1, 4), "with") &&
            isBlank(name[at + 5])) {
            return at;
        }
    }
    return std::string_view::npos;
}

// Entries are compared after they are resolved, so "GPL-2+" and "GPL-2.0-or-later" in one list
// leave a single entry.
void addOnce(Licence licence, std::vector<Licence>& o_Entries) {
    if (std::find(o_Entries.begin(), o_Entries.end(), licence) == o_Entries.end()) {
        o_Entries.push_back(std::move(licence));
    }
}

}  // namespace

Licenses licensesOf(std::string_view purl, std::string_view license,
                    std::string_view licenseExpression, bool hasExpressionColumn) {
    Licenses licenses;
    // A LicenseExpression of blanks counts as empty and falls back to License.
    const bool useExpression = !trim(licenseExpression).empty();
    licenses.column = useExpression ? "LicenseExpression" : "License";
    const std::string_view value = trim(useExpression ? licenseExpression : license);
    if (value.empty()) {
        licenses.column = {};
        return licenses;
    }
    // The column's mere presence is enough: with an empty LicenseExpression, the License value is
    // still read as one string.
    const bool oneString =
        hasExpressionColumn || startsWith(purl, "pkg:rpm/") || startsWith(purl, "pkg:pypi/");
    if (oneString) {
        licenses.entries.push_back(expressionOf(value));
    } else {
        for (std::string_view name : splitLicenses(value)) {
            addOnce(licenceOf(name), licenses.entries);
        }
    }
    return licenses;
}

// The names are views into value, whose text must outlive the result.
std::vector<std::string_view> splitLicenses(std::string_view value) {
    std::vector<std::string_view> names;
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::size_t conjunction = value.find(" AND ");
        // npos is the largest value, so the minimum is the nearer separator, or npos when neither
        // is left. "MIT, BSD AND MIT" is cut at 3, then at 4 of what remains, and the repeated MIT
        // is dropped.
        const std::size_t end = std::min(comma, conjunction);
        const std::string_view name = trim(value.substr(0, end));
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
        if (end == std::string_view::npos) {
            break;
        }
        value.remove_prefix(end + (end == comma ? 1 : 5));
    }
    return names;
}

Licence licenceOf(std::string_view name) {
    name = trim(name);
    const std::size_t with = findWith(name);
    if (with != std::string_view::npos) {
        const std::string licence = dep5Licence(trim(name.substr(0, with)));
        const std::string_view exception = dep5Exception(trim(name.substr(with + 6)));
        // Both halves must resolve; otherwise the entry stays a name with its "with" part intact.
        if (licence.empty() || exception.empty()) {
            return {Licence::Form::Name, std::string(name)};
        }
        return {Licence::Form::Expression, licence + " WITH " + std::string(exception)};
    }
    std::string licence = dep5Licence(name);
    if (licence.empty()) {
        return {Licence::Form::Name, std::string(name)};
    }
    // A result such as "MPL-1.1+" is not itself in the list, so it has to be an expression.
    const bool isId = !spdxLicenceId(licence).empty();
    return {isId ? Licence::Form::Id : Licence::Form::Expression, std::move(licence)};
}

Licence expressionOf(std::string_view value) {
    value = trim(value);
    Licence licence;
    bool loneId = false;
    if (canonicalExpression(value, licence.text, loneId)) {
        licence.form = loneId ? Licence::Form::Id : Licence::Form::Expression;
    } else {
        // Also replaces the partial text a failed parse left behind.
        licence = {Licence::Form::Name, std::string(value)};
    }
    return licence;
}

std::string_view spdxLicenceId(std::string_view name) {
    return spdxId(name, SpdxKind::Licence);
}

std::string_view spdxExceptionId(std::string_view name) {
    return spdxId(name, SpdxKind::Exception);
}

}  // namespace Export
