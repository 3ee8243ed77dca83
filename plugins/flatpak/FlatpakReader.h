// The half of the Flatpak plug-in that maps GLib (Backend.h): the installations read into a
// catalogue. The plug-in loads it from backends/libflatpakapps-reader.so only when an
// installation may hold a deployment (Installations.h).
#pragma once

#include "Catalogue.h"
#include "Installations.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Flatpak {

// The deployments of the installations, in their order, with the warnings of a reading; no
// catalogue when interrupted.
using ReadEntry = void (*)(const std::vector<Installation>& installations,
                           const std::function<bool()>& interrupted,
                           std::unique_ptr<Catalogue::Catalogue>& o_Catalogue);

constexpr const char* ReaderFile = "libflatpakapps-reader.so";
constexpr const char* ReadSymbol = "ravlonFlatpakRead";

}  // namespace Flatpak
