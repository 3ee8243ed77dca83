/*
 * Resolves paths below a directory descriptor that stands in for "/". The member lookups meet in
 * openWith, which asks the kernel first and turns to openWalking for the rest of the process once
 * openat2 reports ENOSYS. Both ways get the same relative path and flags. A root that failed to
 * open stays usable as an object, and its stored errno is given again by later lookups. The
 * descriptors and listings returned belong to the caller.
 */
#include "RootDir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace {

// As the kernel bounds the links of one lookup.
constexpr int MaxLinks = 40;

std::string_view withoutLeadingSlashes(std::string_view path) {
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    return path;
}

// The directories walked so far, the root first; each is closed with the walk.
class Trail {
public:
    // The root descriptor is borrowed and never enters the list, so no step closes it; an entered
    // directory belongs to the trail.
    explicit Trail(int root) : m_Root(root) {}
    ~Trail() { backToRoot(); }
    Trail(const Trail&) = delete;
    Trail& operator=(const Trail&) = delete;

    int current() const { return m_Directories.empty() ? m_Root : m_Directories.back(); }
    void enter(int directory) { m_Directories.push_back(directory); }
    // ".." of the root is the root.
    void leave() {
        if (!m_Directories.empty()) {
            ::close(m_Directories.back());
            m_Directories.pop_back();
        }
    }
    void backToRoot() {
        while (!m_Directories.empty()) {
            leave();
        }
    }

private:
    int m_Root;
    std::vector<int> m_Directories;
};

// The next component of the path left to walk, taken off its front; empty at its end.
std::string nextComponent(std::string& left) {
    // The '/' after the component stays in front of what is left, so that the caller can tell
    // "lib" from "lib/": "usr//lib/" gives "usr" and leaves "//lib/", then gives "lib" and leaves
    // "/".
    std::size_t start = 0;
    while (start < left.size() && left[start] == '/') {
        ++start;
    }
    std::size_t end = left.find('/', start);
    if (end == std::string::npos) {
        end = left.size();
    }
    std::string component = left.substr(start, end - start);
    left.erase(0, end);
    return component;
}

bool onlySlashes(const std::string& text) {
    return text.find_first_not_of('/') == std::string::npos;
}

}  // namespace

RootDir::RootDir(const std::string& path) : m_Prefix(path) {
    while (!m_Prefix.empty() && m_Prefix.back() == '/') {
        m_Prefix.pop_back();
    }
    // Opened as given, since m_Prefix is already "" for "/". O_PATH is enough to start lookups
    // from.
    m_Descriptor = ::open(path.empty() ? "/" : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    m_Error = m_Descriptor < 0 ? errno : 0;
}

RootDir::RootDir(const RootDir& parent, std::string_view path, Links links)
    : m_Links(links), m_Prefix(parent.show(path)) {
    while (!m_Prefix.empty() && m_Prefix.back() == '/') {
        m_Prefix.pop_back();
    }
    m_Descriptor = parent.openWith(path, O_PATH | O_DIRECTORY, links);
    m_Error = m_Descriptor < 0 ? errno : 0;
}

RootDir::~RootDir() {
    if (m_Descriptor >= 0) {
        ::close(m_Descriptor);
    }
}

RootDir::RootDir(RootDir&& other) noexcept
    : m_Descriptor(other.m_Descriptor),
      m_Error(other.m_Error),
      m_Links(other.m_Links),
      m_Prefix(std::move(other.m_Prefix)) {
    other.m_Descriptor = -1;
}

std::string RootDir::show(std::string_view path) const {
    std::string shown = m_Prefix;
    if (path.empty() || path.front() != '/') {
        shown += '/';
    }
    shown.append(path);
    return shown;
}

int RootDir::open(std::string_view path, int flags) const {
    return openWith(path, flags, m_Links);
}

int RootDir::openWith(std::string_view path, int flags, Links links) const {
    // Creating files is no business of a reader.
    assert((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE);
    if (m_Descriptor < 0) {
        errno = m_Error;
        return -1;
    }
    // openat2 refuses any flag that O_PATH has no use for.
    flags |= (flags & O_PATH) != 0 ? O_CLOEXEC : O_CLOEXEC | O_NOCTTY;
    std::string relative(withoutLeadingSlashes(path));
    if (relative.empty()) {
        relative = ".";
    }
    // Shared by all roots of the process. Relaxed order is enough because no other data hangs on
    // the flag; a thread that still sees true merely asks the kernel once more.
    static std::atomic<bool> kernelResolves{true};
    if (kernelResolves.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<unsigned long long>(flags);
        // Magic links, as under /proc/self/fd, jump straight to an object instead of naming a
        // path, so they are refused even where links are followed.
        how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS |
                      (links == Links::Refused ? RESOLVE_NO_SYMLINKS : 0);
        // EAGAIN: a rename elsewhere raced the lookup, which the kernel will not risk.
        for (int attempt = 0; attempt < 16; ++attempt) {
            const long opened =
                ::syscall(SYS_openat2, m_Descriptor, relative.c_str(), &how, sizeof how);
            if (opened >= 0) {
                return static_cast<int>(opened);
            }
            if (errno != EAGAIN && errno != EINTR) {
                break;
            }
        }
        // Only a missing system call leads to the walk. Another errno is the answer, EAGAIN after
        // the sixteenth try included.
        if (errno != ENOSYS) {
            return -1;
        }
        kernelResolves.store(false, std::memory_order_relaxed);
    }
    return openWalking(m_Descriptor, relative, flags, links);
}

int RootDir::openEntry(int folder, const std::string& name, int flags) {
    assert((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE);
    // O_NOFOLLOW covers the last component alone, so a '/' in name would let an earlier component
    // be a link.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    return ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
}

// Each round takes one component off left, opens it without following it, then enters it, returns
// it or puts its link text in front of what remains. With /var/run a link to "/run", "var/run/x"
// enters var, goes back to the root and goes on with "/run//x".
int RootDir::openWalking(int root, std::string_view path, int flags, Links links) {
    Trail trail(root);
    std::string left(path);
    int linksFollowed = 0;
    for (;;) {
        std::string component = nextComponent(left);
        const bool last = onlySlashes(left);
        // A trailing '/' asks for a directory, as the kernel reads it.
        const bool wantsDirectory = last && !left.empty();
        // The component is empty when nothing but slashes was left, as after a last link to "/";
        // the directory reached is then the result.
        if (component.empty() || component == ".") {
            if (last) {
                return ::openat(trail.current(), ".", flags);
            }
            continue;
        }
        if (component == "..") {
            trail.leave();
            if (last) {
                return ::openat(trail.current(), ".", flags);
            }
            continue;
        }
        // O_PATH finds the entry without opening it for use, so a FIFO cannot block here and a
        // device is not touched.
        const int entry =
            ::openat(trail.current(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (entry < 0) {
            return -1;
        }
        struct stat status;
        if (::fstat(entry, &status) != 0) {
            const int error = errno;
            ::close(entry);
            errno = error;
            return -1;
        }
        // O_NOFOLLOW spares only a link that ends the path: links on the way are followed, and so
        // is a last one written with a trailing '/'.
        if (S_ISLNK(status.st_mode) && (!last || (flags & O_NOFOLLOW) == 0 || wantsDirectory)) {
            if (links == Links::Refused) {
                ::close(entry);
                errno = ELOOP;
                return -1;
            }
            char target[PATH_MAX];
            // The empty path reads the link that entry holds, the same one fstat saw, even if the
            // name was replaced since.
            const ssize_t length = ::readlinkat(entry, "", target, sizeof target);
            ::close(entry);
            if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
                errno = length < 0 ? errno : length == 0 ? ENOENT : ENAMETOOLONG;
                return -1;
            }
            // Forty links pass and the next gives ELOOP, which also ends links that point at each
            // other.
            if (++linksFollowed > MaxLinks) {
                errno = ELOOP;
                return -1;
            }
            // A relative target goes on from the link's own directory, which is still the current
            // one.
            if (target[0] == '/') {
                trail.backToRoot();
            }
            left.insert(0, std::string(target, static_cast<std::size_t>(length)) + "/");
            if (!wantsDirectory && last) {
                // The link's target is the last component now: no '/' asks for a directory.
                left.pop_back();
            }
            continue;
        }
        // Being O_PATH, entry cannot be read from, so the component is opened again by name with
        // the caller's flags.
        if (last && !wantsDirectory) {
            ::close(entry);
            // O_NOFOLLOW: should the entry have become a link since, it is not followed.
            return ::openat(trail.current(), component.c_str(), flags | O_NOFOLLOW);
        }
        if (!S_ISDIR(status.st_mode)) {
            ::close(entry);
            errno = ENOTDIR;
            return -1;
        }
        if (last) {
            const int opened = ::openat(entry, ".", flags);
            const int error = errno;
            ::close(entry);
            errno = error;
            return opened;
        }
        trail.enter(entry);
    }
}

bool RootDir::stat(std::string_view path, struct stat& o_Status, bool follow) const {
    const int entry = open(path, O_PATH | (follow ? 0 : O_NOFOLLOW));
    if (entry < 0) {
        return false;
    }
    const bool done = ::fstat(entry, &o_Status) == 0;
    const int error = errno;
    ::close(entry);
    errno = error;
    return done;
}

bool RootDir::readLink(std::string_view path, std::string& o_Target) const {
    const int entry = open(path, O_PATH | O_NOFOLLOW);
    if (entry < 0) {
        return false;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(entry, "", target, sizeof target);
    const int error = errno;
    ::close(entry);
    // readlinkat cuts a longer text without notice, so a filled buffer counts as an error and
    // o_Target stays as it was.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof target) {
        errno = length < 0 ? error : ENAMETOOLONG;
        return false;
    }
    o_Target.assign(target, static_cast<std::size_t>(length));
    return true;
}

DIR* RootDir::openDirectory(std::string_view path) const {
    const int directory = open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    if (directory < 0) {
        return nullptr;
    }
    // On success the listing owns the descriptor and the caller's closedir closes both; on failure
    // it is closed here.
    DIR* listing = ::fdopendir(directory);
    if (listing == nullptr) {
        const int error = errno;
        ::close(directory);
        errno = error;
    }
    return listing;
}
