// Whether an rpm database of the sqlite format holds no package, told from its files without
// sqlite's or rpm's library: the plug-in asks it before it maps them (DatabaseLocation.h).
//
// Only a plain case is told: the directory holds rpmdb.sqlite and no file of another format,
// no rollback journal and no write-ahead log with anything in it; the file is an SQLite 3
// database in UTF-8 of at most MaxSqliteBytes (one without packages is a few hundred KiB) whose
// schema names a table Packages, and that table's root is a leaf without rows. Anything else
// (rows, a page that cannot be followed, a file that changes meanwhile) is left to rpm.
#pragma once

#include "RootDir.h"

#include <cstddef>
#include <string_view>

namespace Rpm {

constexpr std::size_t MaxSqliteBytes = 4UL * 1024 * 1024;

// True when the database directory holds an sqlite database whose Packages table is empty.
bool sqliteHoldsNoPackage(const RootDir& database);

// The same for the bytes of a database file.
bool sqlitePackagesEmpty(std::string_view file);

}  // namespace Rpm
