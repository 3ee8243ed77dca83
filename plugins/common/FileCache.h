// What was read from files (the licences of copyright files, the digests of Java archives)
// remembered between runs, each under the identity of the file it was read from (device,
// inode, size, modification and change times to the nanosecond), so that an unchanged file is
// not read again.
//
// The cache is one file in a directory that only root and the user running can change: every
// directory from it up to "/" is owned by root or the user and writable by no one else unless
// sticky, and the file is the user's and writable by no one else. Where that does not hold,
// nothing is read from it or written to it. It is replaced whole, by a new file renamed over
// it, so two runs that share it each read a whole one; it keeps the entries of the last run.
// Its first line names the build of the reader that wrote it: another build starts afresh.
#pragma once

#include "FileIdentity.h"

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

class FileCache {
public:
    // The cache file name in directory, for the reader build that stamp names. Nothing is
    // read yet.
    FileCache(std::string directory, std::string name, std::string stamp);

    // Where the cache of a run is kept: /var/cache/ravlon for root, else
    // $XDG_CACHE_HOME/ravlon (when absolute) or $HOME/.cache/ravlon; empty when neither is
    // known.
    static std::string defaultDirectory();
    // The identity of the file this code is linked into, the plug-in that calls it (device,
    // inode, size and modification time): a stamp that names its build. Empty when it cannot
    // be told.
    static std::string buildStamp();

    // The value remembered for the file with that identity, or null. The first call reads
    // the cache when it can be trusted.
    const std::string* find(const FileIdentity& identity);
    // Remembers the value (one line) of the file with that identity.
    void add(const FileIdentity& identity, std::string value);
    // Writes the entries found or added in this run, when they differ from what was read;
    // false when the cache cannot be trusted or written.
    bool save();

private:
    // Device, inode, size, then the modification and change times in seconds and nanoseconds.
    using Key = std::array<long long, 7>;
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Entry {
        std::string value;
        bool used = false;
    };
    static Key keyOf(const FileIdentity& identity);
    void load();
    bool trustedDirectory(bool create) const;

    std::string m_Directory;
    std::string m_Name;
    std::string m_Stamp;
    uid_t m_User;
    bool m_Loaded = false;
    bool m_Changed = false;
    std::unordered_map<Key, Entry, KeyHash> m_Entries;
};
