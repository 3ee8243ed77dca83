// The half of the Flatpak plug-in that maps GLib (Backend.h): the installations read into a
// catalogue. The plug-in loads it from backends/libflatpakapps-reader.so only when there is an
// installation to read.
#pragma once

#include "Catalogue.h"

#include <functional>
#include <memory>
#include <string>

namespace Flatpak {

// The deployments under root (a prefix: "" for this machine) of the system installation and
// of the users named as the "users" property names them, with the records of a reading; no
// catalogue when interrupted.
using ReadEntry = void (*)(const std::string& root, const std::string& users,
                           const std::function<bool()>& interrupted,
                           std::unique_ptr<Catalogue::Catalogue>& o_Catalogue);

constexpr const char* ReaderFile = "libflatpakapps-reader.so";
constexpr const char* ReadSymbol = "ravlonFlatpakRead";

}  // namespace Flatpak
