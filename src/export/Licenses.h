// How a package row's licences go into a BOM. The one rule, by the source that wrote the row:
// - a LicenseExpression column (core metadata's License-Expression) that is not empty is the
//   licence; otherwise the License column;
// - rows from sources whose licence is one string (a pkg:rpm or pkg:pypi purl, or a row with a
//   LicenseExpression column): a valid SPDX expression becomes an expression (a lone identifier
//   an id); anything else, old-style rpm strings and free text, is one name, whole;
// - every other row (dpkg's Software table): a list separated by commas (or " AND "), each
//   entry as SPDX knows it: an identifier, the short names of machine-readable copyright files
//   ("GPL-2+" is GPL-2.0-or-later, "LGPL-2.1" LGPL-2.1-only, "Expat" MIT, "MPL-1.1+" the
//   expression MPL-1.1+, "GPL-2+ with Bison exception" GPL-2.0-or-later WITH
//   Bison-exception-2.2), else a name.
// Identifiers are those of the SPDX list that CycloneDX validates against (SpdxIds.inc, made
// by make_spdx_ids.py), matched without regard to case and written as listed. A valid
// expression is identifiers, each optionally with "+" and "WITH <exception>", joined by AND
// and OR, with parentheses; a name that is no exact identifier (Artistic) stays a name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Export {

struct Licence {
    enum class Form { Id, Expression, Name };
    Form form = Form::Name;
    std::string text;
    bool operator==(const Licence& other) const { return form == other.form && text == other.text; }
};

struct Licenses {
    // The column the licences came from; empty when the row has none.
    std::string_view column;
    // Each licence once, in order.
    std::vector<Licence> entries;
};

// purl, license and licenseExpression are the row's columns (empty when missing);
// hasExpressionColumn tells whether the row has a LicenseExpression column at all.
Licenses licensesOf(std::string_view purl, std::string_view license,
                    std::string_view licenseExpression, bool hasExpressionColumn);
// The distinct names of value in order, trimmed; empty ones dropped.
std::vector<std::string_view> splitLicenses(std::string_view value);
// One entry of a list: an identifier, expression or name as the rule above says.
Licence licenceOf(std::string_view name);
// One string: a valid SPDX expression in canonical case (a lone identifier an Id), else one
// Name.
Licence expressionOf(std::string_view value);
// The identifier of the SPDX list that name matches without regard to case, as listed; empty
// for none. Exceptions are apart from licences.
std::string_view spdxLicenceId(std::string_view name);
std::string_view spdxExceptionId(std::string_view name);

}  // namespace Export
