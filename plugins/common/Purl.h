// Package URLs (purl): the one identifier of a package that scanners and SBOM consumers share.
// The plug-ins build them from their own fields; this encodes the parts.
#pragma once

#include <string>
#include <string_view>

namespace Purl {

// Appends the part percent-encoded: every byte except ASCII letters, digits and ".-_~" becomes
// %XX (upper-case hex), so ':' of an epoch is %3A and '+' is %2B.
void appendEncoded(std::string_view part, std::string& o_Purl);

}  // namespace Purl
