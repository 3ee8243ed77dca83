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

FileBytes::FileBytes(std::string_view text) {
    if (text.empty()) {
        return;
    }
    reserve(text.size());
    std::memcpy(m_Data.get(), text.data(), text.size());
    m_Size = text.size();
}

void FileBytes::reserve(std::size_t capacity) {
    if (capacity <= m_Capacity) {
        return;
    }
    // new char[] leaves the bytes uninitialised, as wanted.
    std::unique_ptr<char[]> data(new char[capacity]);
    if (m_Size > 0) {
        std::memcpy(data.get(), m_Data.get(), m_Size);
    }
    m_Data = std::move(data);
    m_Capacity = capacity;
}

ReadResult readFile(const RootDir& dir, std::string_view name, std::size_t maxLine,
                    FileBytes& o_Text, std::string& o_Error) {
    o_Text.clear();
    const Descriptor file(dir.open(name, O_RDONLY | O_NONBLOCK));
    if (file.get() < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return ReadResult::Absent;
        }
        o_Error = describe("cannot open", dir.show(name), error);
        return ReadResult::Failed;
    }
    const std::string path = dir.show(name);
    struct stat status;
    if (::fstat(file.get(), &status) != 0) {
        o_Error = describe("cannot read", path, errno);
        return ReadResult::Failed;
    }
    if (!S_ISREG(status.st_mode)) {
        o_Error = path + " is not a regular file";
        return ReadResult::Failed;
    }
    // The size is a hint: the file is read to its end, whatever it has become. The room is
    // one byte more than the size, so that a file that did not change ends with a read of
    // nothing; past it, the room grows by half. No read asks for much more than a line's
    // bound, so that a line past it ends the read soon.
    constexpr std::size_t MaxReserve = std::size_t{1} << 30;
    const std::size_t expected = std::min(static_cast<std::size_t>(status.st_size), MaxReserve) + 1;
    o_Text.reserve(expected);
    std::size_t lineStart = 0;
    for (;;) {
        const std::size_t kept = o_Text.size();
        if (kept == o_Text.capacity()) {
            o_Text.reserve(kept + std::max(kept / 2, ReadChunk));
        }
        const std::size_t chunk = std::min(o_Text.capacity() - kept, std::max(maxLine, ReadChunk));
        const ssize_t got = ::read(file.get(), o_Text.data() + kept, chunk);
        if (got < 0) {
            const int error = errno;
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
