// Where an rpm database is and whether there is one, told without rpm's library: the
// directory looked at inside the root for one of the files that rpm's database formats keep
// their packages in, and rpm's default directory read from its macro files (MacroFiles.h); and
// whether that database is one without packages.
// The plug-in asks this before it loads the half that maps rpm's library.
#pragma once

#include "MacroFiles.h"
#include "PackageDatabase.h"
#include "RootDir.h"

#include <string>

namespace Rpm {

// <root><dbpath> as rpm joins them; the dbpath is absolute.
std::string joinedLocation(const std::string& root, const std::string& dbpath);

// Missing when there is no database in the directory (found at dbpath inside image), Failed
// when there is one that cannot be read (then o_Error says why), Loaded otherwise.
PackageDatabase::LoadResult probe(const RootDir& image, const std::string& dbpath,
                                  const RootDir& database, std::string& o_Error);

// True when <root><dbpath> (an empty dbpath: every directory rpm's configuration names, and
// the shipped locations /var/lib/rpm and /usr/lib/sysimage/rpm) is known to hold no database;
// then o_Location and o_Error say so as PackageDatabase::load would. False when only rpm
// can tell, or the paths are refused.
bool knownMissing(const std::string& root, const std::string& dbpath, std::string& o_Location,
                  std::string& o_Error);

// What is told of <root><dbpath> without rpm's library: Missing as knownMissing() tells it,
// Empty when the directory rpm would read holds a database that passes probe() and has no
// package (SqliteFile.h), then o_Location is that directory; Unknown when only rpm can tell.
enum class Known { Unknown, Missing, Empty };
Known knownWithoutRpm(const std::string& root, const std::string& dbpath, std::string& o_Location,
                      std::string& o_Error);

// The dbpath to read below root when none is set. This machine's configuration speaks for this
// machine (Debian's rpm keeps its database in the caller's home): inside an image where none of
// the directories it names holds a database but a shipped location does, that location, as the
// image's own rpm reads it. Otherwise dbpath as given, and on / always.
std::string imageDbpath(const std::string& root, const std::string& dbpath,
                        const MacroSources& sources);

}  // namespace Rpm
