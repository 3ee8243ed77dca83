// Licence names as the License column carries them: a list separated by commas (or by SPDX's
// " AND "), each either an SPDX licence identifier or a name of the package's own.
#pragma once

#include <string_view>
#include <vector>

namespace Export {

// The distinct names of value in order, trimmed; empty ones dropped.
std::vector<std::string_view> splitLicenses(std::string_view value);
// True for an identifier of the SPDX licence list (deprecated ones included), exactly as listed.
bool isSpdxLicenseId(std::string_view name);

}  // namespace Export
