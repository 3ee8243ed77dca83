#include <qor/AtomicFile.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char TemporaryMarker[] = ".ravlon-";
const char TemporaryPattern[] = "XXXXXX";
// Each attempt is lost only to another run's clean-up in the moment between creation and lock.
const int MaxCreateAttempts = 100;

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes what a killed run left behind for the same name: our own regular files only, and only
// those that no running writer holds locked.
void removeStaleTemporaries(const std::string& directory, const std::string& prefix) {
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) {
        return;
    }
    const std::size_t nameLength = prefix.size() + sizeof(TemporaryPattern) - 1;
    while (const dirent* entry = readdir(dir)) {
        if (std::strlen(entry->d_name) != nameLength ||
            std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) {
            continue;
        }
        struct stat status;
        if (fstatat(dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
            continue;
        }
        const int fd =
            openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Locked means a writer is running. Once locked here, the name must still be the file
        // that was locked: a writer renames its file away before it lets go of the lock.
        struct stat locked;
        struct stat named;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &locked) == 0 &&
            fstatat(dirfd(dir), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(locked, named)) {
            unlinkat(dirfd(dir), entry->d_name, 0);
        }
        ::close(fd);
    }
    closedir(dir);
}

// Where a symbolic link at the name leads: the path of what it names, found by the system's
// own resolution (so the kernel's rules for links in shared directories hold) and read back
// from /proc. False for a link that leads nowhere, and where /proc names no path that leads to
// the same file (a file without a name, such as an in-memory one, or no /proc).
bool resolveLink(const std::string& link, std::string& o_Target, struct stat& o_Status) {
    const int fd = ::open(link.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool resolved = false;
    if (fstat(fd, &o_Status) == 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t length = readlink(self.c_str(), buffer.data(), buffer.size());
        struct stat named;
        if (length > 0 && static_cast<std::size_t>(length) < buffer.size()) {
            o_Target.assign(buffer.data(), static_cast<std::size_t>(length));
            resolved = lstat(o_Target.c_str(), &named) == 0 && sameFile(o_Status, named);
        }
    }
    ::close(fd);
    return resolved;
}

// The descriptor that a name of the process's own descriptors stands for (/dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N), or -1 for any other name.
int standingDescriptor(const std::string& path) {
    if (path == "/dev/stdout") {
        return STDOUT_FILENO;
    }
    if (path == "/dev/stderr") {
        return STDERR_FILENO;
    }
    for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.size() > folder.size() && path.size() <= folder.size() + 9 &&
            path.compare(0, folder.size(), folder) == 0 &&
            path.find_first_not_of("0123456789", folder.size()) == std::string::npos) {
            return std::atoi(path.c_str() + folder.size());
        }
    }
    return -1;
}

// Why the link at name may not be followed by a run as root, or "": root must own it, or its
// owner what it finally names, so that no user makes root write where that user could not
// (the kernel's rule for links in shared folders, in every folder).
std::string refusedLink(const std::string& name, const struct stat& link) {
    if (link.st_uid == 0) {
        return std::string();
    }
    struct stat named;
    if (stat(name.c_str(), &named) != 0) {
        return "the link " + name + " is owned by uid " + std::to_string(link.st_uid) +
               " and names nothing: a run as root does not follow it";
    }
    if (named.st_uid != link.st_uid) {
        return "the link " + name + " is owned by uid " + std::to_string(link.st_uid) +
               ", what it names by uid " + std::to_string(named.st_uid) +
               ": a run as root does not follow it";
    }
    return std::string();
}

// In a run as root, why a link on the way to path may not be followed, or "". The path is
// resolved here one component at a time, so that every link is judged: the one at the name,
// those in the folders above, and each link that another link's text leads through.
std::string refusedLinkOnTheWay(const std::string& path) {
    if (geteuid() != 0) {
        return std::string();
    }
    // The part resolved so far holds no link: ".." goes up in its text.
    std::string resolved = path.compare(0, 1, "/") == 0 ? "/" : "";
    std::string rest = path;
    // As many links as the kernel follows in one path; a longer chain fails at open().
    int links = 40;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string component = rest.substr(0, slash);
        rest.erase(0, slash == std::string::npos ? rest.size() : slash + 1);
        if (component.empty() || component == ".") {
            continue;
        }
        const std::size_t last = resolved.rfind('/');
        const std::string lastComponent =
            last == std::string::npos ? resolved : resolved.substr(last + 1);
        if (component == ".." && !resolved.empty() && lastComponent != "..") {
            resolved.erase(last == std::string::npos ? 0 : std::max<std::size_t>(last, 1));
            continue;
        }
        const std::string name = resolved.empty()         ? component
                                 : resolved.back() == '/' ? resolved + component
                                                          : resolved + "/" + component;
        struct stat status;
        if (component == ".." || lstat(name.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            // What does not exist yet is made by open(), which also reports what fails.
            resolved = name;
            continue;
        }
        std::string refusal = refusedLink(name, status);
        if (!refusal.empty() || --links < 0) {
            return refusal;
        }
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t length = readlink(name.c_str(), buffer.data(), buffer.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
            return std::string();
        }
        const std::string target(buffer.data(), static_cast<std::size_t>(length));
        if (target.front() == '/') {
            resolved = "/";
        }
        rest = rest.empty() ? target : target + "/" + rest;
    }
    return std::string();
}

// Makes a rename in directory survive a power cut. A file system that cannot sync a
// directory (EINVAL) has nothing to sync.
int syncDirectory(const std::string& directory) {
    const int fd =
        ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

}  // namespace

AtomicFile::~AtomicFile() {
    close();
}

bool AtomicFile::open(const std::string& path) {
    m_Failure.clear();
    if (path.empty()) {
        m_Stream = stdout;
        m_OwnsStream = false;
        clearerr(stdout);
        return true;
    }
    m_TargetPath = path;
    const int standing = standingDescriptor(m_TargetPath);
    if (standing >= 0) {
        return openStanding(standing) == 0;
    }
    m_Failure = refusedLinkOnTheWay(m_TargetPath);
    if (!m_Failure.empty()) {
        return false;
    }
    struct stat status;
    bool exists = lstat(m_TargetPath.c_str(), &status) == 0;
    bool replaceable = exists ? S_ISREG(status.st_mode) : errno == ENOENT;
    // A link's target is replaced in its own directory, like a report at the name itself.
    std::string target;
    if (exists && S_ISLNK(status.st_mode) && resolveLink(m_TargetPath, target, status) &&
        S_ISREG(status.st_mode)) {
        m_TargetPath = target;
        replaceable = true;
    }
    const std::size_t slash = m_TargetPath.rfind('/');
    m_Directory = slash == std::string::npos ? std::string() : m_TargetPath.substr(0, slash + 1);
    const std::string baseName =
        slash == std::string::npos ? m_TargetPath : m_TargetPath.substr(slash + 1);

    int error = replaceable && !baseName.empty()
                    ? openTemporary(baseName, exists ? &status : nullptr)
                    : ENOTSUP;
    // Where no temporary file can be made beside the name, the name itself is written, but
    // never over a previous report: a failed run must leave that unchanged.
    if (error != 0 && !(replaceable && exists)) {
        const int direct = openDirectly();
        error = direct == 0 || !replaceable ? direct : error;
    }
    if (error != 0) {
        m_Failure = std::strerror(error);
        return false;
    }
    // Buffering is the caller's; the stream passes whole buffers on.
    setvbuf(m_Stream, nullptr, _IONBF, 0);
    m_OwnsStream = true;
    return true;
}

int AtomicFile::openTemporary(const std::string& baseName, const struct stat* previous) {
    // A long name is cut in the temporary's name, so that it still fits the file system's
    // limit on the length of a name.
    const std::size_t room =
        NAME_MAX - 1 - (sizeof(TemporaryMarker) - 1) - (sizeof(TemporaryPattern) - 1);
    const std::string prefix = "." + baseName.substr(0, room) + TemporaryMarker;
    removeStaleTemporaries(m_Directory, prefix);
    // The lock, held until the file has been renamed, keeps every other run's clean-up away.
    // A clean-up can still take the file in the moment before it is locked: then it is gone
    // from its name, and another one is made.
    int fd = -1;
    std::string path;
    for (int attempt = 0; fd < 0; ++attempt) {
        path = m_Directory + prefix + TemporaryPattern;
        fd = mkostemp(&path[0], O_CLOEXEC);
        if (fd < 0) {
            return errno;
        }
        struct stat created;
        struct stat named;
        errno = 0;
        if (flock(fd, LOCK_EX) != 0 || fstat(fd, &created) != 0 ||
            lstat(path.c_str(), &named) != 0 || !sameFile(created, named)) {
            const int error = errno;
            ::close(fd);
            fd = -1;
            if (attempt == MaxCreateAttempts) {
                return error != 0 ? error : EEXIST;
            }
        }
    }
    // What the report itself would have: a replaced report keeps its owner and mode, a new one
    // gets 0666 less the umask.
    mode_t mode = 0666 & ~currentUmask();
    if (previous != nullptr) {
        mode = previous->st_mode & 0777;
        if (geteuid() == 0 && fchown(fd, previous->st_uid, previous->st_gid) != 0) {
            mode &= 0700;
        }
    }
    if (fchmod(fd, mode) != 0 || (m_Stream = fdopen(fd, "w")) == nullptr) {
        const int error = errno;
        unlink(path.c_str());
        ::close(fd);
        return error;
    }
    m_TemporaryPath = path;
    return 0;
}

int AtomicFile::openStanding(int descriptor) {
    // The caller's own descriptor, written where it stands: a file opened for appending is
    // appended to, nothing is truncated or replaced.
    const int flags = fcntl(descriptor, F_GETFL);
    const int fd = flags < 0 || (flags & O_ACCMODE) == O_RDONLY
                       ? -1
                       : fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    m_Stream = fd < 0 ? nullptr : fdopen(fd, "w");
    if (m_Stream == nullptr) {
        const int error = fd < 0 ? EBADF : errno;
        m_Failure = std::strerror(error);
        if (fd >= 0) {
            ::close(fd);
        }
        return error;
    }
    setvbuf(m_Stream, nullptr, _IONBF, 0);
    m_OwnsStream = true;
    return 0;
}

int AtomicFile::openDirectly() {
    const int fd = ::open(m_TargetPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    m_Stream = fdopen(fd, "w");
    if (m_Stream == nullptr) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    return 0;
}

void AtomicFile::write(const char* data, std::size_t size) {
    if (m_Stream != nullptr && m_Failure.empty() && size != 0 &&
        std::fwrite(data, 1, size, m_Stream) != size) {
        fail(errno);
    }
}

void AtomicFile::fail(int error) {
    if (m_Failure.empty()) {
        m_Failure = std::strerror(error != 0 ? error : EIO);
    }
}

// Passes everything written on to the system, recording what fails.
void AtomicFile::flushStream() {
    if (std::fflush(m_Stream) != 0) {
        fail(errno);
    }
    if (std::ferror(m_Stream)) {
        fail(EIO);
    }
}

// Closes a file stream (standard output stays open) and forgets the stream.
void AtomicFile::closeStream() {
    if (m_OwnsStream && std::fclose(m_Stream) != 0) {
        fail(errno);
    }
    m_Stream = nullptr;
}

bool AtomicFile::commit() {
    if (m_Stream != nullptr) {
        flushStream();
        // On disk before it takes the name: a power cut leaves the old report or the new one.
        struct stat status;
        if (m_OwnsStream && m_Failure.empty() && fstat(fileno(m_Stream), &status) == 0 &&
            S_ISREG(status.st_mode) && fsync(fileno(m_Stream)) != 0) {
            fail(errno);
        }
        if (!m_TemporaryPath.empty()) {
            if (!m_Failure.empty()) {
                unlink(m_TemporaryPath.c_str());
            } else if (std::rename(m_TemporaryPath.c_str(), m_TargetPath.c_str()) != 0) {
                fail(errno);
                unlink(m_TemporaryPath.c_str());
            } else if (const int error = syncDirectory(m_Directory)) {
                fail(error);
            }
            m_TemporaryPath.clear();
        }
        closeStream();
    }
    return m_Failure.empty();
}

void AtomicFile::close() {
    if (m_Stream != nullptr) {
        flushStream();
    }
    // Removed while still locked, so that no clean-up takes it for a stale one meanwhile.
    if (!m_TemporaryPath.empty()) {
        unlink(m_TemporaryPath.c_str());
        m_TemporaryPath.clear();
    }
    if (m_Stream != nullptr) {
        closeStream();
    }
}
