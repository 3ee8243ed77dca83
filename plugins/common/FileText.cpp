#include "FileText.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace FileText {

Read readFile(const std::string& path, std::string& o_Text, int& o_Error) {
    o_Error = 0;
    o_Text.clear();
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return Read::Absent;
        }
        o_Error = errno;
        return Read::Unreadable;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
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

std::string underRoot(const std::string& root, const std::string& path) {
    std::string full = root;
    while (!full.empty() && full.back() == '/') {
        full.pop_back();
    }
    if (path.empty() || path.front() != '/') {
        full += '/';
    }
    full += path;
    return full;
}

}  // namespace FileText
