// Reading the small files plug-ins take their values from: whole, bounded, regular files only,
// so that a device or a FIFO put in a file's place is refused instead of read without end.
#pragma once

#include <cstddef>
#include <string>

namespace PluginFile {

// The whole file into o_Content; false with the system's reason (or "not a regular file",
// "larger than N MiB") in o_Error.
bool readSmallFile(const std::string& path, std::size_t limit, std::string& o_Content,
                   std::string& o_Error);

}  // namespace PluginFile
