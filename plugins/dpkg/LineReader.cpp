#include "LineReader.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace Dpkg {

namespace {

constexpr std::size_t ReadChunk = 256 * 1024;

std::string describe(const char* what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

bool isBefore(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Opens the regular file at name inside dir for reading without blocking; its identity in
// o_Identity, and in o_Opened the clock's tick before it was taken.
ReadResult openRegular(const RootDir& dir, std::string_view name, int& o_Descriptor,
                       FileIdentity& o_Identity, timespec& o_Opened, std::string& o_Error) {
    ::clock_gettime(CLOCK_REALTIME_COARSE, &o_Opened);
    o_Descriptor = dir.open(name, O_RDONLY | O_NONBLOCK);
    if (o_Descriptor < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return ReadResult::Absent;
        }
        o_Error = describe("cannot open", dir.show(name), error);
        return ReadResult::Failed;
    }
    const std::string path = dir.show(name);
    struct stat status;
    if (::fstat(o_Descriptor, &status) != 0) {
        o_Error = describe("cannot read", path, errno);
        return ReadResult::Failed;
    }
    if (!S_ISREG(status.st_mode)) {
        o_Error = path + " is not a regular file";
        return ReadResult::Failed;
    }
    o_Identity = FileIdentity(status);
    return ReadResult::Read;
}

bool hasIdentity(int descriptor, const FileIdentity& identity) {
    struct stat status;
    return ::fstat(descriptor, &status) == 0 && FileIdentity(status) == identity;
}

// Seeking to data waits on the lock that a write holds while it copies on these file systems.
bool writesHoldTheSeekLock(int descriptor) {
    struct statfs system;
    if (::fstatfs(descriptor, &system) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(system.f_type)) {
        case 0xef53UL:      // ext2, ext3, ext4
        case 0x01021994UL:  // tmpfs
        case 0x9123683eUL:  // btrfs
        case 0x794c7630UL:  // overlay
            return true;
        default:
            return false;
    }
}

void waitForWriteUnderWay(int descriptor) {
    const off_t position = ::lseek(descriptor, 0, SEEK_CUR);
    ::lseek(descriptor, 0, SEEK_DATA);
    ::lseek(descriptor, position, SEEK_SET);
}

}  // namespace

OpenFile::~OpenFile() {
    if (m_Descriptor >= 0) {
        ::close(m_Descriptor);
    }
    if (m_Watch >= 0) {
        ::close(m_Watch);
    }
}

ReadResult OpenFile::open(const RootDir& dir, std::string_view path, std::string& o_Error) {
    m_Path = dir.show(path);
    const ReadResult result = openRegular(dir, path, m_Descriptor, m_Identity, m_Opened, o_Error);
    if (result != ReadResult::Read && m_Descriptor >= 0) {
        ::close(m_Descriptor);
        m_Descriptor = -1;
    }
    return result;
}

long OpenFile::read(char* o_Bytes, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(m_Descriptor, o_Bytes, size);
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

long OpenFile::readAt(std::uint64_t offset, char* o_Bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(m_Descriptor, o_Bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
}

// A file's times only move at the clock's tick, so a write in the tick that the identity
// shows, after it was taken, changes nothing of it: a file last written between the opening
// and now may have changed unseen.
bool OpenFile::settled() const {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto recent = [&](const timespec& time) {
        return !isBefore(time, m_Opened) && !isBefore(now, time);
    };
    return !recent(m_Identity.modified) && !recent(m_Identity.changed);
}

bool OpenFile::unchanged() const {
    return hasIdentity(m_Descriptor, m_Identity) && settled() && !writeEnded();
}

// A write under way at the opening moved the file's times before it. Where the file system
// lets a reader wait for it, it ends here, and every later write moves the times into the
// opening's tick or past it, which settled() tells. Elsewhere the kernel tells a write to a
// watch when it ends; a watch makes its close wait for the kernel's reaper (milliseconds), so
// it is only taken where waiting cannot stand in for it.
void OpenFile::watchWrites() {
    assert(m_Descriptor >= 0 && m_Watch < 0);
    if (writesHoldTheSeekLock(m_Descriptor)) {
        waitForWriteUnderWay(m_Descriptor);
        return;
    }
    m_Watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_Watch < 0) {
        return;
    }
    // The descriptor names the very file opened, wherever its root is.
    const std::string self = "/proc/self/fd/" + std::to_string(m_Descriptor);
    if (::inotify_add_watch(m_Watch, self.c_str(), IN_MODIFY) < 0) {
        ::close(m_Watch);
        m_Watch = -1;
    }
}

// Waiting first, where the file system allows it, lets a write under way end and show.
bool OpenFile::writeEnded() const {
    if (m_Watch >= 0 && !m_WriteEnded) {
        waitForWriteUnderWay(m_Descriptor);
        alignas(inotify_event) char events[sizeof(inotify_event) + NAME_MAX + 1];
        m_WriteEnded = ::read(m_Watch, events, sizeof events) > 0;
    }
    return m_WriteEnded;
}

ReadResult OpenFile::readAll(std::size_t maxLine, FileBytes& o_Text, std::string& o_Error,
                             StateCheck check) {
    o_Text.clear();
    // The size is a hint: the file is read to its end, whatever it has become. The room is
    // one byte more than the size, so that a file that did not change ends with a read of
    // nothing; past it, the room grows by half. No read asks for much more than a line's
    // bound, so that a line past it ends the read soon.
    constexpr std::size_t MaxReserve = std::size_t{1} << 30;
    const std::size_t expected =
        std::min(static_cast<std::size_t>(m_Identity.size), MaxReserve) + 1;
    o_Text.reserve(expected);
    std::size_t lineStart = 0;
    for (;;) {
        const std::size_t kept = o_Text.size();
        if (kept == o_Text.capacity()) {
            o_Text.reserve(kept + std::max(kept / 2, ReadChunk));
        }
        const std::size_t chunk = std::min(o_Text.capacity() - kept, std::max(maxLine, ReadChunk));
        const long got = read(o_Text.data() + kept, chunk);
        if (got < 0) {
            o_Error = describe("cannot read", m_Path, errno);
            return ReadResult::Failed;
        }
        o_Text.resize(kept + static_cast<std::size_t>(got));
        const void* feed = ::memrchr(o_Text.data() + kept, '\n', static_cast<std::size_t>(got));
        if (feed != nullptr) {
            lineStart =
                static_cast<std::size_t>(static_cast<const char*>(feed) - o_Text.data()) + 1;
        }
        if (o_Text.size() - lineStart > maxLine) {
            o_Error = m_Path + " holds a line longer than " + std::to_string(maxLine) + " bytes";
            return ReadResult::Failed;
        }
        if (got == 0) {
            const bool same =
                check == StateCheck::Settled ? unchanged() : hasIdentity(m_Descriptor, m_Identity);
            return same ? ReadResult::Read : ReadResult::Changed;
        }
    }
}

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

ReadResult readFile(const RootDir& dir, std::string_view path, std::size_t maxLine,
                    FileBytes& o_Text, std::string& o_Error, StateCheck check) {
    OpenFile file;
    const ReadResult opened = file.open(dir, path, o_Error);
    if (opened != ReadResult::Read) {
        o_Text.clear();
        return opened;
    }
    return file.readAll(maxLine, o_Text, o_Error, check);
}

}  // namespace Dpkg
