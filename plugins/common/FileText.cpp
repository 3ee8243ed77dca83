#include "FileText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace FileText {

Read readFile(const RootDir& root, std::string_view path, std::string& o_Text, int& o_Error,
              std::size_t limit) {
    o_Error = 0;
    o_Text.clear();
    const int descriptor = root.open(path, O_RDONLY | O_NONBLOCK);
    if (descriptor < 0) {
        o_Error = errno;
        return o_Error == ENOENT || o_Error == ENOTDIR ? Read::Absent : Read::Unreadable;
    }
    return readOpen(descriptor, o_Text, o_Error, limit);
}

Read readOpen(int descriptor, std::string& o_Text, int& o_Error, std::size_t limit) {
    o_Error = 0;
    o_Text.clear();
    struct stat status;
    if (::fstat(descriptor, &status) != 0) {
        o_Error = errno;
    } else if (S_ISDIR(status.st_mode)) {
        o_Error = EISDIR;
    } else if (!S_ISREG(status.st_mode)) {
        o_Error = ENOTSUP;
    } else if (static_cast<std::uint64_t>(status.st_size) > limit) {
        o_Error = EFBIG;
    }
    if (o_Error == 0) {
        // Grown by appends, the text would pass through copies of up to twice its size.
        o_Text.reserve(static_cast<std::size_t>(status.st_size));
    }
    char buffer[16384];
    while (o_Error == 0) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            // Files of /proc report no size: the bound holds while reading too.
            if (o_Text.size() + static_cast<std::size_t>(got) > limit) {
                o_Error = EFBIG;
                break;
            }
            o_Text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            o_Error = errno;
            break;
        }
    }
    ::close(descriptor);
    return o_Error == 0 ? Read::Done : Read::Unreadable;
}

std::string reason(int error, std::size_t limit) {
    if (error == EISDIR || error == ENOTSUP) {
        return "not a regular file";
    }
    if (error == EFBIG) {
        constexpr std::size_t MiB = std::size_t{1} << 20;
        return "larger than " + std::to_string((limit + MiB - 1) / MiB) + " MiB";
    }
    return std::strerror(error);
}

}  // namespace FileText
