// The half of the java plug-in that maps libzip, nettle and their libraries (Backend.h): one
// file on disk read as Archives.h reads it. The plug-in loads it from
// backends/libjavaarchives-reader.so only for a file that its cache does not know as it is.
#pragma once

#include "Identity.h"

#include <string>

namespace Java {

// Java::readFile of the file open at descriptor.
using ReadEntry = bool (*)(int descriptor, const std::string& path, const Limits& limits,
                           Reading& o_Reading);

constexpr const char* ReaderFile = "libjavaarchives-reader.so";
constexpr const char* ReadSymbol = "ravlonJavaRead";

}  // namespace Java
