// How a package row of a report becomes a component of a BOM, whatever the BOM's format: the
// rows of every table with a Purl column are packages.
#pragma once

#include "Report.h"

#include <string>
#include <string_view>

namespace Export {

// The column's value, empty when the row has no such column.
std::string_view valueOf(const Row& row, std::string_view column);

// The package name without the ":<architecture>" that multi-arch names carry.
std::string_view componentName(const Row& row);

// The version as the package manager prints it: a row with a Release column (rpm's) is
// [epoch:]version-release, built in scratch; any other row its Version.
std::string_view componentVersion(const Row& row, std::string& scratch);

}  // namespace Export
