// Walking the folders where software lies loose on disk (binaries, archives, package folders),
// on this machine or in a mounted image, at a bounded cost and without leaving the tree.
//
//   - Each start folder is opened inside the root as a chroot would see it (RootDir), so that
//     no link or ".." of a scanned image leads to the host.
//   - Below it only real folders are entered (opened relative to their parent, never through a
//     link); symbolic links are never followed, neither to folders nor to files.
//   - "/proc", "/sys" and "/dev" of the root are never entered, nor a folder on a pseudo or
//     network file system (recognised by its type), nor one on another mount unless asked.
//   - A folder reached twice (overlapping start folders, a bind mount) is walked once.
//   - Python's bytecode caches ("__pycache__") are not entered: they hold nothing else, and
//     are a third of the folders below /usr/lib.
//   - Entries are visited in name order, so that rows come out the same on every run.
//   - Limits: files larger than fileBytes are skipped, the walk stops after files regular files
//     or seconds of time, and folders deeper than depth are not entered; each limit reached
//     is reported once.
#pragma once

#include "FileText.h"

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class Trace;

namespace FileWalk {

// A folder's entries: name and type (DT_DIR, DT_LNK, ...; DT_UNKNOWN where the file system does
// not tell).
using Entries = std::vector<std::pair<std::string, unsigned char>>;

struct Limits {
    std::uint64_t fileBytes = 512ULL * 1024 * 1024;
    std::uint64_t files = 2000000;
    double seconds = 120;
    unsigned depth = 40;
};

struct Settings {
    // The root put in front of every path ("" or "/" for this machine).
    std::string root;
    // Absolute folders under the root, as the scanned system names them.
    std::vector<std::string> paths;
    bool otherMounts = false;
    Limits limits;
};

// A file the selection chose: descriptor is open for reading and closed after the call.
struct File {
    const std::string& path;  // as the scanned system names it
    std::string_view name;
    int descriptor;
    const struct stat& status;
    // Its first bytes (fewer for a shorter file): the signature that tells its kind.
    std::string_view head;
};

struct Problem {
    enum Kind { Missing, Unreadable, Limit } kind;
    std::string path;  // as the scanned system names it
    std::string reason;
};

struct Visitor {
    // From a folder's path and name: whether to enter it (unset: every folder).
    std::function<bool(const std::string& path, std::string_view name)> enter;
    // From a folder's path and its entries in name order (listFolder): whether to enter the
    // folders in it (unset: yes). Its files are looked at either way.
    std::function<bool(const std::string& path, const Entries& entries)> descend;
    // From a file's name alone: whether to look at it further (before any system call).
    std::function<bool(std::string_view name)> selectName;
    // From a regular file's name and status: whether to open it.
    std::function<bool(std::string_view name, const struct stat& status)> select;
    // From a chosen file's path and status: whether the caller knows already what it holds (a
    // cache of what files held, by their identity), so that it is not opened (unset: never).
    std::function<bool(const std::string& path, const struct stat& status)> known;
    std::function<void(const File& file)> found;
    std::function<void(const Problem& problem)> report;
    std::function<bool()> interrupted;
};

// The time a reading may take and its interruption: stop() is true from the first call that
// finds it interrupted or past limits.seconds (which it reports once, at path), or after
// exhaust() (a count reached, reported by the caller).
class Budget {
public:
    Budget(const Limits& limits, const std::function<bool()>& interrupted,
           const std::function<void(const Problem&)>& report);
    bool stop(const std::string& path);
    void exhaust() { m_Stopped = true; }
    bool interrupted() const { return m_Interrupted; }

private:
    double m_Seconds;
    const std::function<bool()>& m_Interrupt;
    const std::function<void(const Problem&)>& m_Report;
    std::chrono::steady_clock::time_point m_Deadline;
    bool m_Stopped = false;
    bool m_Interrupted = false;
};

// Opens a start folder inside the root as walk() does (openFolder); when it cannot, reports
// why (a missing folder as Missing) and gives -1.
int openStart(const std::string& root, const std::string& start,
              const std::function<void(const Problem&)>& report);

// Calls each(descriptor, path) for every start folder of settings that opens (openStart), path
// without its trailing '/', closing descriptor after; stops once budget does.
void forEachStart(const Settings& settings, const std::function<void(const Problem&)>& report,
                  Budget& budget, const std::function<void(int, const std::string&)>& each);

// The path without its trailing '/' ("/" stays).
std::string withoutTrailingSlash(std::string path);

// Walks every start folder; false when interrupted.
bool walk(const Settings& settings, const Visitor& visitor);

// The entries of the open folder but "." and "..", in name order; false with errno set.
bool listFolder(int descriptor, Entries& o_Entries);

// Opens a folder (absolute, as the scanned system names it) inside the root as walk() opens
// its start folders: -1 with errno set when it cannot.
int openFolder(const std::string& root, const std::string& path);

// The folders of a list separated by ':', empty ones dropped, each once, in order.
std::vector<std::string> splitPaths(std::string_view list);

// The walk's settings from a plug-in's properties, read through property(name, fallback):
//   root         the tree (default: the run's root, ScanRoot.h)
//   paths        start folders separated by ':' (default defaultPaths)
//   users        whose home folders are walked too, as homes() takes it (default none)
//   otherMounts  "true": enter folders on other mounts (default: stay on each start's own)
//   maxFileSize, maxFiles, maxSeconds, maxDepth  the limits (defaults: defaultLimits)
// A limit that is no positive number keeps its default, with a warning record in trace.
Settings settingsFrom(const std::function<std::string(const wchar_t*, std::string_view)>& property,
                      std::string_view defaultPaths, const Limits& defaultLimits, Trace& trace);

// A limit property read through property(name, ""): true with o_Value when it is a positive
// number; false when it is not set, or (with a warning record in trace) no positive number.
bool readLimit(const std::function<std::string(const wchar_t*, std::string_view)>& property,
               const wchar_t* name, double& o_Value, Trace& trace);

// Writes a problem as the trace record its kind calls for: a missing folder is information,
// the rest warnings.
void record(Trace& trace, const Problem& problem);

// The home folders of the users of <root>/etc/passwd that the list names ("*": all of them
// with a home below /home or /root; else names separated by ','; empty: none), in passwd
// order, each once.
std::vector<std::string> homes(const std::string& root, std::string_view users);

}  // namespace FileWalk
