#include "PluginManager/PluginSafety.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace PluginManager {

namespace {

const char* const WritableByOthers = "it is writable by group or others";

std::string ownerReason(const struct stat& status) {
    return "it is owned by uid " + std::to_string(status.st_uid) + ", not by root";
}

std::string unsafeOwnershipOrMode(const struct stat& status) {
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return WritableByOthers;
    }
    if (status.st_uid != 0) {
        return ownerReason(status);
    }
    return std::string();
}

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

}  // namespace

bool isRunningAsRoot() {
    return geteuid() == 0;
}

std::string checkPluginDirectorySafety(const struct stat& status, bool asRoot) {
    if (!asRoot) {
        return std::string();
    }
    if (!S_ISDIR(status.st_mode)) {
        return "it is not a directory";
    }
    return unsafeOwnershipOrMode(status);
}

std::string checkPluginFileSafety(const struct stat& status, bool asRoot) {
    if (!asRoot) {
        return std::string();
    }
    if (!S_ISREG(status.st_mode)) {
        return "it is not a regular file";
    }
    return unsafeOwnershipOrMode(status);
}

Descriptor::~Descriptor() {
    if (m_Descriptor >= 0) {
        close(m_Descriptor);
    }
}

Descriptor openPluginDirectory(const std::string& directory, std::string& o_Refusal,
                               std::string& o_Failure) {
    o_Refusal.clear();
    o_Failure.clear();
    Descriptor opened(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status;
    if (!opened.isOpen() || fstat(opened.get(), &status) != 0) {
        o_Failure = systemError(directory, errno);
        return Descriptor();
    }
    const std::string reason = checkPluginDirectorySafety(status, true);
    if (!reason.empty()) {
        o_Refusal = "plug-ins directory " + directory + " is not used: " + reason;
        return Descriptor();
    }
    return opened;
}

Descriptor openPluginFile(int directory, const std::string& name, const std::string& path,
                          std::string& o_Refusal, std::string& o_Failure) {
    o_Refusal.clear();
    o_Failure.clear();
    // O_NONBLOCK: a FIFO planted under a plug-in's name must not stall the run.
    Descriptor opened(
        openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (opened.isOpen()) {
        if (fstat(opened.get(), &status) != 0) {
            o_Failure = systemError(path, errno);
            return Descriptor();
        }
    } else {
        const int openError = errno;
        // A link (ELOOP) is judged by its own status, never by its target's.
        if (openError != ELOOP ||
            fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            o_Failure = systemError(path, openError);
            return Descriptor();
        }
    }
    const std::string reason = checkPluginFileSafety(status, true);
    if (!reason.empty()) {
        o_Refusal = "plug-in " + path + " is not loaded: " + reason;
        return Descriptor();
    }
    if (!opened.isOpen()) {
        o_Failure = systemError(path, ELOOP);
    }
    return opened;
}

}  // namespace PluginManager
