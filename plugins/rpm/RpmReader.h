// The half of the rpm plug-in that maps rpm's library (Backend.h): the database read into a
// catalogue. The plug-in loads it from backends/librpmdb-reader.so only when there is a
// database to read (DatabaseLocation.h), since rpm's library and the ten it needs cost more
// to map than all other plug-ins together.
#pragma once

#include "Catalogue.h"
#include "PackageDatabase.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Rpm {

struct Reading {
    PackageDatabase::LoadResult result = PackageDatabase::LoadResult::Failed;
    std::string location;
    std::string error;
    std::vector<std::string> warnings;
    // When Loaded.
    std::unique_ptr<Catalogue::Catalogue> catalogue;
};

// PackageDatabase::load of <root><dbpath> into o_Reading.
using ReadEntry = void (*)(const std::string& root, const std::string& dbpath,
                           PackageDatabase::Keeping keeping,
                           const PackageDatabase::InterruptQuery& interrupted, Reading& o_Reading);

constexpr const char* ReaderFile = "librpmdb-reader.so";
constexpr const char* ReadSymbol = "ravlonRpmRead";

}  // namespace Rpm
