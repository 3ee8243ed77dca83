/*
 * Decides whether a plug-ins directory and a plug-in file may be used, and opens them. Both open
 * functions answer in the same way: an open descriptor on success, otherwise a closed one with
 * either a refusal (a rule was broken) or a failure (the system call did not succeed). The
 * directory comes first, since the file is opened relative to its descriptor.
 */
#include "PluginManager/PluginSafety.h"

#include <qor/Trust.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace PluginManager {

namespace {

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

}  // namespace

// The first broken rule gives the reason. As root, mode 0775 is refused because of its group write
// bit, while 0755 owned by uid 0 passes.
std::string checkPluginFileSafety(const struct stat& status, bool asRoot) {
    if (!S_ISREG(status.st_mode)) {
        return "it is not a regular file";
    }
    if (!asRoot) {
        return std::string();
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "it is writable by group or others";
    }
    if (status.st_uid != 0) {
        return "it is owned by uid " + std::to_string(status.st_uid) + ", not by root";
    }
    return std::string();
}

Descriptor openPluginDirectory(const std::string& directory, std::string& o_Directory,
                               std::string& o_Refusal, std::string& o_Failure) {
    o_Directory = directory;
    o_Refusal.clear();
    o_Failure.clear();
    // What is no directory at all fails as before, whoever runs.
    Descriptor opened(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.isOpen()) {
        o_Failure = systemError(directory, errno);
        return opened;
    }
    if (!Trust::isRoot()) {
        return opened;
    }
    const std::string reason = Trust::check(directory, o_Directory);
    if (!reason.empty()) {
        o_Refusal = "plug-ins directory " + directory + " is not used: " + reason;
        return Descriptor();
    }
    // Opened anew under the resolved path, so the descriptor belongs to the path that was checked.
    Descriptor checked(open(o_Directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!checked.isOpen()) {
        o_Failure = systemError(directory, errno);
    }
    return checked;
}

Descriptor openPluginFile(int directory, const std::string& name, const std::string& path,
                          bool asRoot, std::string& o_Refusal, std::string& o_Failure) {
    o_Refusal.clear();
    o_Failure.clear();
    // O_NONBLOCK: a FIFO planted under a plug-in's name must not stall the run.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (asRoot ? O_NOFOLLOW : 0);
    Descriptor opened(openat(directory, name.c_str(), flags));
    struct stat status;
    if (opened.isOpen()) {
        if (fstat(opened.get(), &status) != 0) {
            o_Failure = systemError(path, errno);
            return Descriptor();
        }
    } else {
        // Saved at once, because fstatat may overwrite errno.
        const int openError = errno;
        // A link (ELOOP) is judged by its own status, never by its target's.
        if (openError != ELOOP ||
            fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            o_Failure = systemError(path, openError);
            return Descriptor();
        }
    }
    const std::string reason = checkPluginFileSafety(status, asRoot);
    if (!reason.empty()) {
        o_Refusal = "plug-in " + path + " is not loaded: " + reason;
        return Descriptor();
    }
    // Reached when the open met a link but fstatat then found a file that passes: the name changed
    // in between, and nothing was opened.
    if (!opened.isOpen()) {
        o_Failure = systemError(path, ELOOP);
    }
    return opened;
}

}  // namespace PluginManager
