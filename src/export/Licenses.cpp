#include "Licenses.h"

#include <algorithm>

namespace Export {

namespace {

// Sorted; generated at build time from the SPDX licence list that Debian packages.
const std::string_view SpdxIds[] = {
#include "SpdxIds.inc"
};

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

}  // namespace

Licenses licensesOf(std::string_view purl, std::string_view license,
                    std::string_view licenseExpression, bool hasExpressionColumn) {
    Licenses licenses;
    const bool useExpression = !trim(licenseExpression).empty();
    licenses.column = useExpression ? "LicenseExpression" : "License";
    const std::string_view value = trim(useExpression ? licenseExpression : license);
    if (value.empty()) {
        licenses.column = {};
        return licenses;
    }
    const bool oneString =
        hasExpressionColumn || startsWith(purl, "pkg:rpm/") || startsWith(purl, "pkg:pypi/");
    if (!oneString) {
        licenses.names = splitLicenses(value);
    } else if (isSpdxLicenseId(value) || !isSpdxExpression(value)) {
        licenses.names.push_back(value);
    } else {
        licenses.expression = value;
    }
    return licenses;
}

std::vector<std::string_view> splitLicenses(std::string_view value) {
    std::vector<std::string_view> names;
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::size_t conjunction = value.find(" AND ");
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

bool isSpdxLicenseId(std::string_view name) {
    return std::binary_search(std::begin(SpdxIds), std::end(SpdxIds), name);
}

// Operands and operators alternate; parentheses open where an operand may start and close
// after one. Precedence does not matter for validity, so no tree is built (and no recursion).
bool isSpdxExpression(std::string_view value) {
    bool wantOperand = true;
    std::size_t depth = 0;
    std::size_t at = 0;
    while (at < value.size()) {
        const char c = value[at];
        if (isBlank(c)) {
            ++at;
        } else if (c == '(') {
            if (!wantOperand) {
                return false;
            }
            ++depth;
            ++at;
        } else if (c == ')') {
            if (wantOperand || depth == 0) {
                return false;
            }
            --depth;
            ++at;
        } else {
            std::size_t end = at;
            while (end < value.size() && !isBlank(value[end]) && value[end] != '(' &&
                   value[end] != ')') {
                ++end;
            }
            const std::string_view word = value.substr(at, end - at);
            if (wantOperand != isSpdxLicenseId(word)) {
                return false;
            }
            if (!wantOperand && word != "AND" && word != "OR") {
                return false;
            }
            wantOperand = !wantOperand;
            at = end;
        }
    }
    return !wantOperand && depth == 0;
}

}  // namespace Export
