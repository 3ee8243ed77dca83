// FileRead: reading a whole file that describes something (a properties file, a package's
// metadata, a line of /proc) into memory, bounded, without ever blocking on what is not a
// regular file, and telling a file that is not there (nothing to report) from one that is there
// but cannot be read (worth a record).
#pragma once

#include <qor/Export.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace FileRead {

enum class Read { Done, Absent, Unreadable };

// Larger files are refused by default: these are descriptions, never data.
constexpr std::size_t MaxFileBytes = 16 * 1024 * 1024;

// 0 when descriptor is a regular file of at most limit bytes (its size then in o_Size), else
// the errno that says why not: EISDIR for a directory, ENOTSUP for anything else that is not a
// regular file (a device such as /dev/zero would never end), EFBIG past limit bytes.
QOR_EXPORT int checkRegular(int descriptor, std::size_t limit, std::size_t& o_Size);

// Reads the whole of descriptor (opened with O_NONBLOCK, so that a FIFO never stalls) into
// o_Text and closes it. o_Error holds checkRegular's errno, or a failed read's; the bound holds
// while reading too, for files that report no size (those of /proc) or grow. A descriptor of -1
// is the open's failure, told by errno: Absent for nothing at the path or a path through a file
// (ENOENT, ENOTDIR), else Unreadable.
QOR_EXPORT Read readOpen(int descriptor, std::string& o_Text, int& o_Error,
                         std::size_t limit = MaxFileBytes);

// Reads descriptor to its end into o_Text, waiting for what is not there yet (a pipe), and
// leaves it open; fails with EFBIG past limit bytes, else with the failed read's errno. For a
// stream that is meant to be waited for; readOpen for a file.
QOR_EXPORT int readStream(int descriptor, std::string& o_Text, std::size_t limit = MaxFileBytes);

// readOpen of path, opened relative to the directory descriptor directory (AT_FDCWD: the
// working directory) with O_NONBLOCK, O_CLOEXEC and O_NOCTTY added to flags.
QOR_EXPORT Read readAt(int directory, const char* path, std::string& o_Text, int& o_Error,
                       std::size_t limit = MaxFileBytes, int flags = 0);

// A failure in words, as a record tells it: "not a regular file", "larger than N MiB" (limit
// rounded up), else the system's text of the errno.
QOR_EXPORT std::string reason(int error, std::size_t limit);

}  // namespace FileRead
