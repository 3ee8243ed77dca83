// What tells one state of a file from the next: a rewrite in place changes its times (to the
// nanosecond) and mostly its size, a replacement its inode. Readers that must notice a file
// changing under them, and caches of what a file held, compare it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    explicit FileIdentity(const struct stat& status);
    FileIdentity() = default;
    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
