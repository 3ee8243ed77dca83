// Reading the small text files that describe installed software, telling a file that is not
// there (nothing to report) from one that is there but cannot be read (worth a record).
#pragma once

#include "RootDir.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace FileText {

enum class Read { Done, Absent, Unreadable };

// Larger files are refused: these are descriptions, never data.
constexpr std::size_t MaxFileBytes = 16 * 1024 * 1024;

// Reads the whole file at path inside root into o_Text. Absent: nothing at the path, or a path
// through a file. Unreadable: the open or a read failed otherwise (permission, an I/O error).
// o_Error then holds the errno: ENOENT or ENOTDIR when absent, EISDIR for a directory, ENOTSUP for
// anything else that is not a regular file (a device such as /dev/zero in a scanned image
// would never end), EFBIG past limit bytes. A FIFO does not block the call.
Read readFile(const RootDir& root, std::string_view path, std::string& o_Text, int& o_Error,
              std::size_t limit = MaxFileBytes);
// readFile of a file already opened (with O_NONBLOCK), which it closes.
Read readOpen(int descriptor, std::string& o_Text, int& o_Error, std::size_t limit = MaxFileBytes);

// readFile's failure in words, as a record tells it: "not a regular file", "larger than N MiB"
// (limit rounded up), else the system's text of the errno.
std::string reason(int error, std::size_t limit);

}  // namespace FileText
