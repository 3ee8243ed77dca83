/*
 * Reads whole regular files into memory under a size limit. readAt opens the name and hands the
 * descriptor to readOpen, which checks it with checkRegular, reads it with readStream and closes
 * it. Errors travel as errno values, which reason turns into text.
 */
#include <qor/FileRead.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace FileRead {

// Checks the open descriptor rather than a name, so the file judged is the one then read.
int checkRegular(int descriptor, std::size_t limit, std::size_t& o_Size) {
    o_Size = 0;
    struct stat status;
    if (::fstat(descriptor, &status) != 0) {
        return errno;
    }
    if (S_ISDIR(status.st_mode)) {
        return EISDIR;
    }
    if (!S_ISREG(status.st_mode)) {
        return ENOTSUP;
    }
    if (static_cast<std::uint64_t>(status.st_size) > limit) {
        return EFBIG;
    }
    o_Size = static_cast<std::size_t>(status.st_size);
    return 0;
}

Read readOpen(int descriptor, std::string& o_Text, int& o_Error, std::size_t limit) {
    o_Text.clear();
    // errno must still be that of the failed open, so nothing may run between the two.
    if (descriptor < 0) {
        o_Error = errno;
        return o_Error == ENOENT || o_Error == ENOTDIR ? Read::Absent : Read::Unreadable;
    }
    std::size_t size = 0;
    o_Error = checkRegular(descriptor, limit, size);
    if (o_Error == 0) {
        // Grown by appends, the text would pass through copies of up to twice its size.
        o_Text.reserve(size);
        o_Error = readStream(descriptor, o_Text, limit);
    }
    ::close(descriptor);
    return o_Error == 0 ? Read::Done : Read::Unreadable;
}

int readStream(int descriptor, std::string& o_Text, std::size_t limit) {
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            // The size checked earlier does not bind a file that grows while it is read, so the
            // limit is applied again to each block, counting text already in o_Text.
            if (o_Text.size() + static_cast<std::size_t>(got) > limit) {
                return EFBIG;
            }
            o_Text.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return 0;
        } else if (errno != EINTR) {
            return errno;
        }
    }
}

Read readAt(int directory, const char* path, std::string& o_Text, int& o_Error, std::size_t limit,
            int flags) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; checkRegular then turns
    // it away.
    return readOpen(::openat(directory, path, flags | O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY),
                    o_Text, o_Error, limit);
}

std::string reason(int error, std::size_t limit) {
    if (error == EISDIR || error == ENOTSUP) {
        return "not a regular file";
    }
    if (error == EFBIG) {
        constexpr std::size_t MiB = std::size_t{1} << 20;
        // Rounds up: a limit of 1.5 MiB is reported as 2 MiB.
        return "larger than " + std::to_string((limit + MiB - 1) / MiB) + " MiB";
    }
    return std::strerror(error);
}

}  // namespace FileRead
