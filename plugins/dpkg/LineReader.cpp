#include "LineReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Dpkg {

namespace {

constexpr std::size_t ReadChunk = 256 * 1024;

std::string describe(const char* what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

class Descriptor {
public:
    explicit Descriptor(int descriptor) : m_Descriptor(descriptor) {}
    ~Descriptor() {
        if (m_Descriptor >= 0) {
            ::close(m_Descriptor);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_Descriptor; }

private:
    int m_Descriptor;
};

}  // namespace

ReadResult readFile(const std::string& path, std::size_t maxLine, std::string& o_Text,
                    std::string& o_Error) {
    o_Text.clear();
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return ReadResult::Absent;
        }
        o_Error = describe("cannot open", path, errno);
        return ReadResult::Failed;
    }
    struct stat status;
    if (::fstat(file.get(), &status) != 0) {
        o_Error = describe("cannot read", path, errno);
        return ReadResult::Failed;
    }
    if (!S_ISREG(status.st_mode)) {
        o_Error = path + " is not a regular file";
        return ReadResult::Failed;
    }
    // The size is a hint: the file is read to its end, whatever it has become. Reads ask for
    // one byte more than the size, so that a file that did not change takes two reads; each
    // read clears only the room it asks for.
    constexpr std::size_t MaxReserve = std::size_t{1} << 30;
    const std::size_t expected = std::min(static_cast<std::size_t>(status.st_size), MaxReserve) + 1;
    o_Text.reserve(expected + ReadChunk);
    std::size_t lineStart = 0;
    for (;;) {
        const std::size_t kept = o_Text.size();
        const std::size_t chunk =
            kept < expected ? std::min(expected - kept, ReadChunk) : ReadChunk;
        o_Text.resize(kept + chunk);
        const ssize_t got = ::read(file.get(), &o_Text[kept], chunk);
        if (got < 0) {
            const int error = errno;
            o_Text.resize(kept);
            if (error == EINTR) {
                continue;
            }
            o_Error = describe("cannot read", path, error);
            return ReadResult::Failed;
        }
        o_Text.resize(kept + static_cast<std::size_t>(got));
        const void* feed = ::memrchr(o_Text.data() + kept, '\n', static_cast<std::size_t>(got));
        if (feed != nullptr) {
            lineStart =
                static_cast<std::size_t>(static_cast<const char*>(feed) - o_Text.data()) + 1;
        }
        if (o_Text.size() - lineStart > maxLine) {
            o_Error = path + " holds a line longer than " + std::to_string(maxLine) + " bytes";
            return ReadResult::Failed;
        }
        if (got == 0) {
            return ReadResult::Read;
        }
    }
}

}  // namespace Dpkg
