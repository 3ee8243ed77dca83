#include <qor/Trust.h>

#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The kernel's own bound on links followed in one lookup.
constexpr int MaxLinks = 40;

bool writableByOthers(const struct stat& status) {
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::string ownerReason(const std::string& who, const struct stat& status) {
    return who + " owned by uid " + std::to_string(status.st_uid) + ", not by root";
}

// Why the object itself (the end of the walk) may not be relied on, or empty. Its type is
// its reader's business.
std::string objectReason(const struct stat& status) {
    if (writableByOthers(status)) {
        return "it is writable by group or others";
    }
    if (status.st_uid != 0) {
        return ownerReason("it is", status);
    }
    return std::string();
}

// Why the entry of directory may be changed by others than root, or empty.
std::string entryReason(const std::string& directory, const struct stat& directoryStatus,
                        const struct stat& entryStatus) {
    if (directoryStatus.st_uid != 0) {
        return ownerReason(directory + " is", directoryStatus);
    }
    const bool sticky = (directoryStatus.st_mode & S_ISVTX) != 0;
    if (writableByOthers(directoryStatus) && !(sticky && entryStatus.st_uid == 0)) {
        return directory + " is writable by group or others";
    }
    return std::string();
}

std::string systemError(const std::string& path, int error) {
    return path + ": " + std::strerror(error);
}

// The names of path, last first, so that the next one is at the back.
void pushComponents(const std::string& path, std::vector<std::string>& pending) {
    std::size_t end = path.size();
    while (end > 0) {
        const std::size_t slash = path.rfind('/', end - 1);
        const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
        if (end > begin) {
            pending.push_back(path.substr(begin, end - begin));
        }
        if (slash == std::string::npos) {
            break;
        }
        end = slash;
    }
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string joined(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// Walks path as a lookup does, judging every entry in the directory that holds it. Where the
// lookup fails (a name that is not there, a file used as a directory), nothing is refused and
// o_Resolved is path itself, so that the caller's own open fails as it would for anyone; but
// a missing name in a directory that others may write is refused, since they could make it.
std::string walk(const std::string& path, std::string& o_Resolved) {
    o_Resolved = path;
    std::vector<std::string> pending;
    pushComponents(path, pending);
    if (path.empty() || path[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (cwd == nullptr) {
            return systemError(".", errno);
        }
        pushComponents(cwd, pending);
        std::free(cwd);
    }
    std::string current = "/";
    struct stat currentStatus;
    if (lstat("/", &currentStatus) != 0) {
        return systemError("/", errno);
    }
    int links = 0;
    while (!pending.empty()) {
        const std::string name = pending.back();
        pending.pop_back();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            // Every directory above current was judged on the way down to it.
            current = parentOf(current);
            if (lstat(current.c_str(), &currentStatus) != 0) {
                return systemError(current, errno);
            }
            continue;
        }
        const std::string next = joined(current, name);
        struct stat status;
        if (lstat(next.c_str(), &status) != 0) {
            if (errno != ENOENT) {
                return std::string();
            }
            if (currentStatus.st_uid != 0) {
                return ownerReason(current + " is", currentStatus);
            }
            return writableByOthers(currentStatus) ? current + " is writable by group or others"
                                                   : std::string();
        }
        const std::string reason = entryReason(current, currentStatus, status);
        if (!reason.empty()) {
            return reason;
        }
        if (S_ISLNK(status.st_mode)) {
            std::string target(PATH_MAX, '\0');
            const ssize_t size = readlink(next.c_str(), target.data(), target.size());
            if (++links > MaxLinks || size < 0) {
                return std::string();
            }
            target.resize(static_cast<std::size_t>(size));
            pushComponents(target, pending);
            if (!target.empty() && target[0] == '/') {
                current = "/";
                if (lstat("/", &currentStatus) != 0) {
                    return systemError("/", errno);
                }
            }
            continue;
        }
        if (!pending.empty() && !S_ISDIR(status.st_mode)) {
            return std::string();
        }
        current = next;
        currentStatus = status;
    }
    const std::string reason = objectReason(currentStatus);
    if (reason.empty()) {
        o_Resolved = current;
    }
    return reason;
}

}  // namespace

bool Trust::isRoot() {
    return geteuid() == 0;
}

std::string Trust::check(const std::string& path, std::string& o_Resolved) {
    return walk(path, o_Resolved);
}

std::string Trust::checkLoadedLibraries() {
    std::vector<std::string> libraries;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            // The executable and the kernel's vDSO have no file name of their own here.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/') {
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            }
            return 0;
        },
        &libraries);
    for (const std::string& library : libraries) {
        std::string resolved;
        const std::string reason = walk(library, resolved);
        if (!reason.empty()) {
            return "library " + library + ": " + reason;
        }
    }
    return std::string();
}
