// How a package row's licences go into a BOM. The one rule, by the source that wrote the row:
// - a LicenseExpression column (core metadata's License-Expression) that is not empty is the
//   licence; otherwise the License column;
// - rows from sources whose licence is one string (a pkg:rpm or pkg:pypi purl, or a row with a
//   LicenseExpression column): a valid SPDX expression becomes an expression (a lone identifier
//   an id); anything else, old-style rpm strings and free text, is one name, whole;
// - every other row (dpkg's Software table): a list separated by commas (or " AND "), each
//   entry an SPDX id when it is one, else a name.
// Valid means conservative: identifiers of the SPDX list only, joined by AND and OR, with
// parentheses; WITH, "+" and LicenseRef- make it a name, since exceptions cannot be checked.
#pragma once

#include <string_view>
#include <vector>

namespace Export {

struct Licenses {
    // The column the licences came from; empty when the row has none.
    std::string_view column;
    // A valid SPDX expression of more than one identifier; when set, names is empty.
    std::string_view expression;
    // Otherwise each licence: an SPDX identifier when isSpdxLicenseId(), else a name.
    std::vector<std::string_view> names;
};

// purl, license and licenseExpression are the row's columns (empty when missing);
// hasExpressionColumn tells whether the row has a LicenseExpression column at all.
Licenses licensesOf(std::string_view purl, std::string_view license,
                    std::string_view licenseExpression, bool hasExpressionColumn);
// The distinct names of value in order, trimmed; empty ones dropped.
std::vector<std::string_view> splitLicenses(std::string_view value);
// True for an identifier of the SPDX licence list (deprecated ones included), exactly as listed.
bool isSpdxLicenseId(std::string_view name);
// True when value is SPDX identifiers joined by AND / OR with balanced parentheses.
bool isSpdxExpression(std::string_view value);

}  // namespace Export
