// The half of the snap plug-in that maps libyaml (Backend.h): snapd's files read into a
// catalogue. The plug-in loads it from backends/libsnapapps-reader.so only when snapd's state
// or mount folder is there.
#pragma once

#include "Catalogue.h"

#include <memory>
#include <string>

namespace Snap {

// The snaps under root (a prefix: "" for this machine), with the records of a reading.
using ReadEntry = void (*)(const std::string& root,
                           std::unique_ptr<Catalogue::Catalogue>& o_Catalogue);

constexpr const char* ReaderFile = "libsnapapps-reader.so";
constexpr const char* ReadSymbol = "ravlonSnapRead";

}  // namespace Snap
