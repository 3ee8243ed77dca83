/*
 * Reads a regular file in pieces of up to 64 KiB and gives up as soon as the limit would be
 * passed.
 */
#include "SmallFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace PluginFile {

bool readSmallFile(const std::string& path, std::size_t limit, std::string& o_Content,
                   std::string& o_Error) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before fstat could refuse
    // it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        o_Error = std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        o_Error = "not a regular file";
        ::close(fd);
        return false;
    }
    o_Content.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            if (got < 0) {
                o_Error = std::strerror(errno);
            }
            ::close(fd);
            return got == 0;
        }
        // Checked before appending, so o_Content never grows past limit.
        if (o_Content.size() + static_cast<std::size_t>(got) > limit) {
            // Rounded up to whole MiB: a limit of 1 byte reads as 1, one of 1,500,000 bytes as 2.
            o_Error = "larger than " + std::to_string((limit + (1 << 20) - 1) >> 20) + " MiB";
            ::close(fd);
            return false;
        }
        o_Content.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace PluginFile
