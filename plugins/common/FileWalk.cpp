/*
 * Walks folder trees below a root and hands the chosen files, open and with their first bytes, to
 * a visitor. settingsFrom turns properties into starts and limits; walk runs a Walker, which goes
 * from each start through folder, subfolder and entry, opening each name relative to its parent's
 * descriptor. One Budget and one set of visited folders serve all starts, so time, file count and
 * duplicates are judged over the whole walk. A folder or file that can't be opened is passed over,
 * and only an interruption makes walk return false.
 */
#include "FileWalk.h"

#include "FileText.h"
#include "RootDir.h"
#include "ScanRoot.h"

#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

namespace FileWalk {

namespace {

// O_DIRECTORY makes the open fail when the entry is no longer a folder.
constexpr int FolderFlags = O_RDONLY | O_DIRECTORY;
constexpr std::size_t HeadBytes = 8;

// Kernel and network file systems: their files describe no installed software, and reading
// them can hang (a dead server) or never end.
bool isPseudoOrNetwork(int descriptor) {
    struct statfs system;
    // When the type can't be told, the folder is treated as an ordinary one and walked.
    if (::fstatfs(descriptor, &system) != 0) {
        return false;
    }
    // The type of f_type differs between platforms; the cast makes it unsigned like the constants,
    // of which 0xff534d42 would be negative in a signed 32-bit field.
    switch (static_cast<unsigned long>(system.f_type)) {
        case 0x9fa0UL:      // proc
        case 0x62656572UL:  // sysfs
        case 0x1cd1UL:      // devpts
        case 0x27e0ebUL:    // cgroup
        case 0x63677270UL:  // cgroup2
        case 0x64626720UL:  // debugfs
        case 0x74726163UL:  // tracefs
        case 0x73636673UL:  // securityfs
        case 0xcafe4a11UL:  // bpf
        case 0x6165676cUL:  // pstore
        case 0x62656570UL:  // configfs
        case 0x42494e4dUL:  // binfmt_misc
        case 0xde5e81e4UL:  // efivarfs
        case 0x6e736673UL:  // nsfs
        case 0x19800202UL:  // mqueue
        case 0x0187UL:      // autofs
        case 0x6969UL:      // nfs
        case 0x517bUL:      // smb
        case 0xff534d42UL:  // cifs
        case 0xfe534d42UL:  // smb2
        case 0x65735546UL:  // fuse
        case 0x47504653UL:  // gpfs
        case 0x564cUL:      // ncp
        case 0x6b414653UL:  // afs
        case 0x00c36400UL:  // ceph
            return true;
        default:
            return false;
    }
}

// The state of one walk. It refers to the settings and the visitor, which must outlive it. Whoever
// opens a folder closes it or passes it to folder, which closes it on every way out.
class Walker {
public:
    // The time limit runs from here, as the budget sets its deadline when it is constructed.
    Walker(const Settings& settings, const Visitor& visitor)
        : m_Settings(settings),
          m_Visitor(visitor),
          m_Budget(settings.limits, visitor.interrupted, visitor.report) {}

    bool run() {
        for (const std::string& start : m_Settings.paths) {
            if (m_Budget.stop(start)) {
                break;
            }
            const int descriptor = openStart(m_Settings.root, start, m_Visitor.report);
            if (descriptor < 0) {
                continue;
            }
            struct stat status;
            // The start itself is tested here because subfolder sees only what lies below it. A
            // network file system is refused as a start even when otherMounts is set.
            if (::fstat(descriptor, &status) != 0 || excluded(start) ||
                isPseudoOrNetwork(descriptor)) {
                ::close(descriptor);
                continue;
            }
            // The device of the start goes down unchanged through the whole tree, so subfolder
            // compares with the start and not with the parent.
            folder(descriptor, status, status.st_dev, withoutTrailingSlash(start), 0);
        }
        return !m_Budget.interrupted();
    }

private:
    // The pseudo file systems' usual places, also when they are not mounted (an image).
    static bool excluded(const std::string& path) {
        for (const char* place : {"/proc", "/sys", "/dev"}) {
            const std::size_t length = std::strlen(place);
            // Matches whole names only: /proc and /proc/1 are excluded, but /process is not, as
            // its character at 5 is 'e'.
            if (path.compare(0, length, place) == 0 &&
                (path.size() == length || path[length] == '/')) {
                return true;
            }
        }
        return false;
    }

    // The caller passes the flag of its own limit, so each is reported once, with the first path
    // that met it.
    void limit(bool& reported, const std::string& path, std::string reason) {
        if (!reported) {
            reported = true;
            m_Visitor.report({Problem::Limit, path, std::move(reason)});
        }
    }

    // Walks the open folder (closed here) of status own at path, on device mount of its start.
    void folder(int descriptor, const struct stat& own, dev_t mount, const std::string& path,
                unsigned depth) {
        // The same folder can be met twice, through a bind mount or through starts such as /usr
        // and /usr/lib. The first visit counts; a later one only closes its descriptor.
        if (!m_Visited.emplace(own.st_dev, own.st_ino).second) {
            ::close(descriptor);
            return;
        }
        Entries entries;
        if (!listFolder(descriptor, entries)) {
            // errno is read before close, which could change it.
            m_Visitor.report({Problem::Unreadable, path, std::strerror(errno)});
            ::close(descriptor);
            return;
        }
        // Without this, names directly below "/" would begin with two slashes.
        const std::string prefix = path == "/" ? std::string() : path;
        // The visitor is asked once, with the full listing. If it declines, the files of this
        // folder are still looked at and only its subfolders are left out.
        const bool descend = !m_Visitor.descend || m_Visitor.descend(path, entries);
        for (const auto& [name, type] : entries) {
            if (m_Budget.stop(path)) {
                break;
            }
            // Links are not followed, so they can lead neither out of the tree nor into a loop; a
            // target inside the tree is met at its own place.
            if (type == DT_LNK) {
                continue;
            }
            if (type == DT_DIR) {
                if (descend) {
                    // This folder stays open while its subfolders are walked, so a branch holds
                    // one descriptor for each level, and the depth limit bounds them as well.
                    subfolder(descriptor, mount, name, prefix + "/" + name, depth);
                }
            } else if (type == DT_UNKNOWN || (type == DT_REG && m_Visitor.selectName(name))) {
                // Names are judged before any status is read, which spares a system call for each
                // file not wanted. Some file systems give no type; entry then has to find it out.
                entry(descriptor, mount, name, prefix + "/" + name, depth, type == DT_UNKNOWN,
                      descend);
            }
        }
        ::close(descriptor);
    }

    void subfolder(int parent, dev_t mount, const std::string& name, const std::string& path,
                   unsigned depth) {
        // The tests that need only the path come before the open, so a folder left out is not
        // touched.
        if (name == "__pycache__" || excluded(path) ||
            (m_Visitor.enter && !m_Visitor.enter(path, name))) {
            return;
        }
        // The start has depth 0. With a limit of 2 and the start "/", /a/b is still walked and
        // /a/b/c is reported.
        if (depth + 1 > m_Settings.limits.depth) {
            limit(m_DepthReported, path,
                  "folders nested deeper than " + std::to_string(m_Settings.limits.depth) +
                      " are not read");
            return;
        }
        const int descriptor = RootDir::openEntry(parent, name, FolderFlags);
        if (descriptor < 0) {
            // The tree may change during the walk: ENOENT means that the folder went away after
            // the listing, and ELOOP is the answer of an open that refuses links. Neither is
            // reported.
            if (errno != ELOOP && errno != ENOENT) {
                m_Visitor.report({Problem::Unreadable, path, std::strerror(errno)});
            }
            return;
        }
        struct stat status;
        // The file system type is looked up only when the device differs from that of the start,
        // which run has already tested.
        if (::fstat(descriptor, &status) != 0 ||
            (status.st_dev != mount &&
             (!m_Settings.otherMounts || isPseudoOrNetwork(descriptor)))) {
            ::close(descriptor);
            return;
        }
        folder(descriptor, status, mount, path, depth + 1);
    }

    // A file whose name was chosen, or an entry of unknown type (untyped): that one is told
    // by its status first, so that a folder named like a file left out is still walked when
    // descend says so, and its name is judged only once it is a file.
    void entry(int parent, dev_t mount, const std::string& name, const std::string& path,
               unsigned depth, bool untyped, bool descend) {
        struct stat status;
        // The status is that of the entry itself, so a link shows as a link and is dropped below
        // as no regular file.
        if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return;
        }
        if (S_ISDIR(status.st_mode)) {
            // An entry listed as a file that is now a folder has changed since the listing and is
            // skipped.
            if (untyped && descend) {
                subfolder(parent, mount, name, path, depth);
            }
            return;
        }
        // For an entry listed as a file, folder has already judged the name. select comes last and
        // can rely on the status of a regular file.
        if (!S_ISREG(status.st_mode) || (untyped && !m_Visitor.selectName(name)) ||
            !m_Visitor.select(name, status)) {
            return;
        }
        // Files count once they are chosen, so those too large or already known use up the limit
        // too. With a limit of 2, the third one is reported and not opened.
        if (++m_Files > m_Settings.limits.files) {
            limit(m_FilesReported, path,
                  "more than " + std::to_string(m_Settings.limits.files) +
                      " files chosen: the rest is not read");
            // Tells the budget, which folder and run ask before each further step.
            m_Budget.exhaust();
            return;
        }
        if (static_cast<std::uint64_t>(status.st_size) > m_Settings.limits.fileBytes) {
            m_Visitor.report({Problem::Limit, path,
                              "larger than " + std::to_string(m_Settings.limits.fileBytes) +
                                  " bytes: not read"});
            return;
        }
        // Asked before the open, so a file whose result is already known costs no more than its
        // status.
        if (m_Visitor.known && m_Visitor.known(path, status)) {
            return;
        }
        // O_NONBLOCK matters because the name may have become a FIFO since its status was read.
        const int descriptor = RootDir::openEntry(parent, name, O_RDONLY | O_NONBLOCK);
        if (descriptor < 0) {
            m_Visitor.report({Problem::Unreadable, path, std::strerror(errno)});
            return;
        }
        struct stat opened;
        char head[HeadBytes];
        // pread leaves the file offset at 0, so the visitor can read the file from its beginning.
        const ssize_t got = ::pread(descriptor, head, sizeof head, 0);
        // The inode must be the one that was chosen; a file replaced in between is dropped. An
        // empty file gives 0 bytes and is still handed over, with an empty head.
        if (::fstat(descriptor, &opened) == 0 && S_ISREG(opened.st_mode) &&
            opened.st_ino == status.st_ino && got >= 0) {
            // The descriptor is closed as soon as found returns, and the head points into a local
            // array: a visitor that needs either for longer must duplicate or copy it. The status
            // passed on is that of the open file, not the earlier one.
            m_Visitor.found({path, name, descriptor, opened,
                             std::string_view(head, static_cast<std::size_t>(got))});
        }
        ::close(descriptor);
    }

    const Settings& m_Settings;
    const Visitor& m_Visitor;
    Budget m_Budget;
    // Holds the device with the inode, since inode numbers repeat from one file system to another.
    std::set<std::pair<dev_t, ino_t>> m_Visited;
    std::uint64_t m_Files = 0;
    bool m_FilesReported = false;
    bool m_DepthReported = false;
};

}  // namespace

// The steady clock is used so that setting the system time neither shortens nor extends the limit.
Budget::Budget(const Limits& limits, const std::function<bool()>& interrupted,
               const std::function<void(const Problem&)>& report)
    : m_Seconds(limits.seconds),
      m_Interrupt(interrupted),
      m_Report(report),
      m_Deadline(std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(limits.seconds))) {}

// Once true, it stays true and asks nothing more, so the time limit is reported only once while
// every open level of the walk unwinds.
bool Budget::stop(const std::string& path) {
    if (m_Stopped) {
        return true;
    }
    if (m_Interrupt && m_Interrupt()) {
        // An interruption sets both flags and is not reported as a problem. Running out of time
        // sets only m_Stopped, so the walk still counts as finished.
        m_Interrupted = m_Stopped = true;
    } else if (std::chrono::steady_clock::now() > m_Deadline) {
        std::string seconds = std::to_string(m_Seconds);
        // std::to_string writes six decimals: "2.500000" becomes "2.5", and "30.000000" becomes
        // "30." and then loses its point.
        seconds.erase(seconds.find_last_not_of('0') + 1);
        if (seconds.back() == '.') {
            seconds.pop_back();
        }
        m_Report({Problem::Limit, path,
                  "reading took longer than " + seconds + " seconds: the rest is not read"});
        m_Stopped = true;
    }
    return m_Stopped;
}

int openStart(const std::string& root, const std::string& start,
              const std::function<void(const Problem&)>& report) {
    const int descriptor = openFolder(root, start);
    if (descriptor < 0) {
        // Saved at once, since building the problem or reporting it could change errno.
        const int error = errno;
        // ENOTDIR counts as missing too: the start, or a part of its path, is something other than
        // a folder.
        if (error == ENOENT || error == ENOTDIR) {
            report({Problem::Missing, start, std::strerror(error)});
        } else {
            report({Problem::Unreadable, start, std::strerror(error)});
        }
    }
    return descriptor;
}

// Lends each start's open folder to the callback and closes it afterwards. The budget is asked
// only after a callback, so the first start that opens is handled even when the budget has already
// stopped. Mounts and excluded places are not tested here.
void forEachStart(const Settings& settings, const std::function<void(const Problem&)>& report,
                  Budget& budget, const std::function<void(int, const std::string&)>& each) {
    for (const std::string& start : settings.paths) {
        const int descriptor = openStart(settings.root, start, report);
        if (descriptor < 0) {
            continue;
        }
        const std::string path = withoutTrailingSlash(start);
        each(descriptor, path);
        ::close(descriptor);
        if (budget.stop(path)) {
            break;
        }
    }
}

std::string withoutTrailingSlash(std::string path) {
    // The size test keeps "/" whole, while "/opt//" becomes "/opt".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The system call itself: a directory stream would check the descriptor again.
bool listFolder(int descriptor, Entries& o_Entries) {
    // The records begin with 64-bit fields, hence the alignment.
    alignas(8) char buffer[32768];
    for (;;) {
        // Each call goes on from the descriptor's current position, and 0 marks the end. Listing
        // the same descriptor again would therefore need a rewind first.
        const long got = ::syscall(SYS_getdents64, descriptor, buffer, sizeof buffer);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            // Names are unique in a folder: the type never decides.
            std::sort(o_Entries.begin(), o_Entries.end(),
                      [](const Entries::value_type& a, const Entries::value_type& b) {
                          return a.first < b.first;
                      });
            return true;
        }
        for (long at = 0; at < got;) {
            // linux_dirent64: inode, offset, record length, type, name.
            unsigned short length = 0;
            // The length lies at 16, after two 8-byte fields, the type at 18 and the name at 19.
            // memcpy reads it without treating the char buffer as another type.
            std::memcpy(&length, buffer + at + 16, sizeof length);
            const auto type = static_cast<unsigned char>(buffer[at + 18]);
            // The name ends at its null byte, so the padding behind it is left out.
            const std::string_view name(buffer + at + 19);
            if (name != "." && name != "..") {
                o_Entries.emplace_back(name, type);
            }
            // The record length includes the padding: the name "lib" needs 19 + 3 + 1 = 23 bytes,
            // and its record takes 24.
            at += length;
        }
    }
}

bool walk(const Settings& settings, const Visitor& visitor) {
    return Walker(settings, visitor).run();
}

int openFolder(const std::string& root, const std::string& path) {
    const RootDir tree(root);
    if (tree.error() != 0) {
        // Passed on through errno, so that openStart handles a bad root and a bad start alike.
        errno = tree.error();
        return -1;
    }
    return tree.open(path, O_RDONLY | O_DIRECTORY);
}

// Keeps the order and drops empty parts and repeats: "/usr::/opt:/usr" gives /usr and /opt. "/usr"
// and "/usr/" count as different here; the walk recognises them as one folder.
std::vector<std::string> splitPaths(std::string_view list) {
    std::vector<std::string> paths;
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(':', start);
        end = end == std::string_view::npos ? list.size() : end;
        std::string path(list.substr(start, end - start));
        if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end()) {
            paths.push_back(std::move(path));
        }
        start = end + 1;
    }
    return paths;
}

std::vector<std::string> homes(const std::string& root, std::string_view users) {
    std::vector<std::string> found;
    // Without users the password file is not even opened. If it can't be read, the result is empty
    // and nothing is reported.
    if (users.empty()) {
        return found;
    }
    std::string passwd;
    int error = 0;
    if (FileText::readFile(RootDir(root), "/etc/passwd", passwd, error) != FileText::Read::Done) {
        return found;
    }
    std::vector<std::string> names;
    for (std::size_t start = 0; start <= users.size();) {
        std::size_t end = users.find(',', start);
        end = end == std::string_view::npos ? users.size() : end;
        names.emplace_back(users.substr(start, end - start));
        start = end + 1;
    }
    // The star works only on its own; in a list it is taken as a user name.
    const bool everyone = users == "*";
    for (std::size_t start = 0; start < passwd.size();) {
        std::size_t end = passwd.find('\n', start);
        end = end == std::string::npos ? passwd.size() : end;
        const std::string line = passwd.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> fields;
        // The <= keeps an empty last field: "web:x:33:33::/srv/web:" has seven fields, the last
        // one empty. Lines with fewer are skipped.
        for (std::size_t at = 0; at <= line.size();) {
            std::size_t colon = line.find(':', at);
            colon = colon == std::string::npos ? line.size() : colon;
            fields.push_back(line.substr(at, colon - at));
            at = colon + 1;
        }
        if (fields.size() < 7) {
            continue;
        }
        const std::string& home = fields[5];
        // Limits only the star, which would otherwise bring in the homes of system accounts such
        // as /usr/sbin. A user given by name may have any absolute home.
        const bool usual = home == "/root" || home.compare(0, 6, "/home/") == 0;
        const bool named = std::find(names.begin(), names.end(), fields[0]) != names.end();
        // A home of "/" is left out, as it would make the whole root a start.
        if (home.size() > 1 && home.front() == '/' && ((everyone && usual) || named) &&
            std::find(found.begin(), found.end(), home) == found.end()) {
            found.push_back(home);
        }
    }
    return found;
}

namespace {

// A positive number of a property, or false.
bool positive(const std::string& text, double& o_Value) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // *end refuses trailing text such as "10MB", errno a number out of range, and the negated
    // comparison also NaN, which compares false with everything.
    if (text.empty() || *end != '\0' || errno != 0 || !(value > 0)) {
        return false;
    }
    o_Value = value;
    return true;
}

}  // namespace

// False means that o_Value is untouched and the caller's default holds. An absent property is
// silent; one that can't be used gives a warning.
bool readLimit(const std::function<std::string(const wchar_t*, std::string_view)>& property,
               const wchar_t* name, double& o_Value, Trace& trace) {
    const std::string text = property(name, "");
    if (text.empty()) {
        return false;
    }
    if (!positive(text, o_Value)) {
        TRACE_WARNING(trace) << "not a positive number, the default is used: " << name << "="
                             << toWide(text).c_str();
        return false;
    }
    return true;
}

Settings settingsFrom(const std::function<std::string(const wchar_t*, std::string_view)>& property,
                      std::string_view defaultPaths, const Limits& defaultLimits, Trace& trace) {
    Settings settings;
    settings.limits = defaultLimits;
    settings.root = ScanRoot::resolve(property(L"root", ""));
    // "/mnt/" becomes "/mnt", and "/" becomes the empty string.
    while (!settings.root.empty() && settings.root.back() == '/') {
        settings.root.pop_back();
    }
    settings.paths = splitPaths(property(L"paths", defaultPaths));
    // Homes come after the configured paths, and one already listed is not added again.
    for (std::string& home : homes(settings.root, property(L"users", ""))) {
        if (std::find(settings.paths.begin(), settings.paths.end(), home) == settings.paths.end()) {
            settings.paths.push_back(std::move(home));
        }
    }
    settings.otherMounts = property(L"otherMounts", "false") == "true";
    // Converts to the type of the limit it is given, so an integer limit loses its fraction: 2.9
    // becomes 2.
    const auto limit = [&](const wchar_t* name, auto& o_Limit) {
        double value = 0;
        if (readLimit(property, name, value, trace)) {
            o_Limit = static_cast<std::remove_reference_t<decltype(o_Limit)>>(value);
        }
    };
    limit(L"maxFileSize", settings.limits.fileBytes);
    limit(L"maxFiles", settings.limits.files);
    limit(L"maxSeconds", settings.limits.seconds);
    limit(L"maxDepth", settings.limits.depth);
    return settings;
}

void record(Trace& trace, const Problem& problem) {
    // The wide strings are named so that the pointers from c_str stay valid while the message is
    // written.
    const std::wstring path = toWide(problem.path);
    const std::wstring reason = toWide(problem.reason);
    switch (problem.kind) {
        case Problem::Missing:
            TRACE_INFO(trace) << "not read: " << path.c_str() << ": " << reason.c_str();
            break;
        case Problem::Unreadable:
            TRACE_WARNING(trace) << "unable to read " << path.c_str() << ": " << reason.c_str();
            break;
        case Problem::Limit:
            TRACE_WARNING(trace) << "limit reached at " << path.c_str() << ": " << reason.c_str();
            break;
    }
}

}  // namespace FileWalk
