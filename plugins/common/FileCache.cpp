/*
 * Remembers values between runs in one text file, each under the identity of the file it came
 * from. A run calls find, then add for what was not found, then save; the first find loads the
 * file. Loading and saving both check the directory chain first, and the file itself is checked
 * again through its open descriptor. The used flags decide what survives: save drops entries that
 * were neither found nor added. A file with a wrong owner, header or record leaves the cache
 * empty, so the caller only has to read its files afresh.
 */
#include "FileCache.h"

#include <qor/Descriptor.h>
#include <qor/FileRead.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

namespace {

// A cache of a million files stays far below this; a larger file is not one of ours.
constexpr std::size_t MaxCacheBytes = std::size_t{256} * 1024 * 1024;

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

bool writable(const struct stat& status) {
    return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// write may take only part of the bytes, so the loop cuts off what was taken and goes on with the
// rest.
bool writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A result of zero counts as failure, since retrying it could loop for ever.
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The whole of the file at path when it is a regular file of user's that no one else may
// write; empty otherwise.
std::string readOwnFile(const std::string& path, uid_t user) {
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps a FIFO there
    // from blocking the open.
    Descriptor descriptor(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status;
    std::string text;
    int error = 0;
    // The checks use the descriptor and not the path, so the file that is checked is the file that
    // is read. Their order matters: release gives the descriptor away only after the owner and the
    // mode have passed.
    if (descriptor.isOpen() && ::fstat(descriptor.get(), &status) == 0 && status.st_uid == user &&
        !writable(status) &&
        FileRead::readOpen(descriptor.release(), text, error, MaxCacheBytes) !=
            FileRead::Read::Done) {
        text.clear();
    }
    return text;
}

}  // namespace

// The effective user is taken once; later ownership checks compare with it.
FileCache::FileCache(std::string directory, std::string name, std::string stamp)
    : m_Directory(std::move(directory)),
      m_Name(std::move(name)),
      m_Stamp(std::move(stamp)),
      m_User(::geteuid()) {}

std::string FileCache::defaultDirectory() {
    if (::geteuid() == 0) {
        return "/var/cache/ravlon";
    }
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored and HOME is tried next. The empty result at the end
    // turns the cache off, because trustedDirectory refuses it.
    if (cache != nullptr && cache[0] == '/') {
        return std::string(cache) + "/ravlon";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.cache/ravlon";
    }
    return {};
}

std::string FileCache::buildStamp() {
    Dl_info info{};
    struct stat status;
    // dladdr finds the library or program that contains this very function, so installing another
    // build of it changes the stamp.
    if (::dladdr(reinterpret_cast<void*>(&FileCache::buildStamp), &info) == 0 ||
        info.dli_fname == nullptr || ::stat(info.dli_fname, &status) != 0) {
        return {};
    }
    // The nanoseconds are not padded: 5 ns after second 100 gives "100.5". That is enough, because
    // stamps are only compared for equality.
    return std::to_string(status.st_dev) + " " + std::to_string(status.st_ino) + " " +
           std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec);
}

// The order here is also the order of the fields on disk, as load and save both run through the
// array.
FileCache::Key FileCache::keyOf(const FileIdentity& identity) {
    return {static_cast<long long>(identity.device),
            static_cast<long long>(identity.inode),
            static_cast<long long>(identity.size),
            static_cast<long long>(identity.modified.tv_sec),
            static_cast<long long>(identity.modified.tv_nsec),
            static_cast<long long>(identity.changed.tv_sec),
            static_cast<long long>(identity.changed.tv_nsec)};
}

std::size_t FileCache::KeyHash::operator()(const Key& key) const {
    std::size_t hash = 0;
    for (const long long field : key) {
        // The multiplication binds before the xor, so the position of a field counts. Where
        // std::hash returns the number itself, fields 1, 2 begin with 1000003 ^ 2 = 1000001, and
        // 2, 1 with 2000006 ^ 1 = 2000007.
        hash = hash * 1000003u ^ std::hash<long long>()(field);
    }
    return hash;
}

// Every directory from the cache's up to "/", links resolved, is owned by root or the user
// and writable by no one else unless sticky (where no one else can replace what is ours).
bool FileCache::trustedDirectory(bool create) const {
    // An empty stamp could not tell one build from another, so it is refused like a relative
    // directory.
    if (m_Directory.empty() || m_Directory[0] != '/' || m_Stamp.empty()) {
        return false;
    }
    if (create) {
        // Makes the missing parents from the top down: for /var/cache/ravlon it tries /var,
        // /var/cache and then the whole path, where slash is npos. EEXIST is accepted even for
        // something that is no directory, as the loop below tests that.
        for (std::size_t slash = m_Directory.find('/', 1);;
             slash = m_Directory.find('/', slash + 1)) {
            const std::string prefix = m_Directory.substr(0, slash);
            if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
                return false;
            }
            if (slash == std::string::npos) {
                break;
            }
        }
    }
    const std::unique_ptr<char, FreeDeleter> real(::realpath(m_Directory.c_str(), nullptr));
    if (!real) {
        return false;
    }
    std::string path = real.get();
    for (;;) {
        struct stat status;
        // With the sticky bit, mode 1777 passes; 0777 does not.
        if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
            (status.st_uid != 0 && status.st_uid != m_User) ||
            (writable(status) && (status.st_mode & S_ISVTX) == 0)) {
            return false;
        }
        if (path == "/") {
            return true;
        }
        const std::size_t slash = path.rfind('/');
        // Goes up one level: /var/cache becomes /var, and then "/", whose only slash at 0 must be
        // kept.
        path.resize(slash == 0 ? 1 : slash);
    }
}

void FileCache::load() {
    // Set before anything can fail, so a cache that was refused is not tried again at each find.
    m_Loaded = true;
    if (!trustedDirectory(false)) {
        return;
    }
    const std::string text = readOwnFile(m_Directory + "/" + m_Name, m_User);
    const std::string header = "ravlon " + m_Name + " 1 " + m_Stamp + "\n";
    if (text.compare(0, header.size(), header) != 0) {
        return;
    }
    m_Entries.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    const char* at = text.data() + header.size();
    const char* const end = text.data() + text.size();
    while (at < end) {
        // A last line without a line feed gives null here and counts as torn.
        const char* const feed = static_cast<const char*>(std::memchr(at, '\n', end - at));
        Key key{};
        bool whole = feed != nullptr;
        for (std::size_t field = 0; whole && field < key.size(); ++field) {
            // Each number must end in a space before the line feed, and next < feed is tested
            // before it is read. "2049 7 10 1 2 3 4 MIT" gives those seven numbers as the key and
            // "MIT" as the value; the value may hold spaces or be empty.
            const auto [next, error] = std::from_chars(at, feed, key[field]);
            whole = error == std::errc() && next < feed && *next == ' ';
            at = next + 1;
        }
        // A torn or foreign file is not used at all.
        if (!whole) {
            m_Entries.clear();
            return;
        }
        // The entry stays unused until find asks for it. If a key comes twice, the later line
        // wins.
        m_Entries[key].value.assign(at, feed);
        at = feed + 1;
    }
}

const std::string* FileCache::find(const FileIdentity& identity) {
    if (!m_Loaded) {
        load();
    }
    const auto found = m_Entries.find(keyOf(identity));
    if (found == m_Entries.end()) {
        return nullptr;
    }
    // Marks the entry to be kept by save. The pointer returned stays valid while other entries are
    // added, since a rehash of the map moves no element.
    found->second.used = true;
    return &found->second.value;
}

void FileCache::add(const FileIdentity& identity, std::string value) {
    // A line feed would split the record in two, so such a value is not remembered.
    if (value.find('\n') != std::string::npos) {
        return;
    }
    // Nothing is loaded here. Without an earlier find, save would replace the file with the added
    // entries alone.
    Entry& entry = m_Entries[keyOf(identity)];
    entry.value = std::move(value);
    entry.used = true;
    m_Changed = true;
}

bool FileCache::save() {
    bool changed = m_Changed;
    // An unused entry also calls for a rewrite: if three were loaded and two found, the file is
    // written again with two.
    for (const auto& entry : m_Entries) {
        changed = changed || !entry.second.used;
    }
    if (!changed) {
        return true;
    }
    if (!trustedDirectory(true)) {
        return false;
    }
    for (auto entry = m_Entries.begin(); entry != m_Entries.end();) {
        entry = entry->second.used ? std::next(entry) : m_Entries.erase(entry);
    }
    std::string text = "ravlon " + m_Name + " 1 " + m_Stamp + "\n";
    for (const auto& [key, entry] : m_Entries) {
        // The space after the last number matters too: load expects it before the value.
        for (const long long field : key) {
            text.append(std::to_string(field)).append(" ");
        }
        text.append(entry.value).append("\n");
    }
    const std::string path = m_Directory + "/" + m_Name;
    // The temporary file lies in the same directory, because rename can't cross file systems.
    // mkostemp creates it with mode 0600, which readOwnFile accepts.
    std::string temporary = path + ".XXXXXX";
    const int descriptor = ::mkostemp(&temporary[0], O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool written = writeAll(descriptor, text);
    // Closed even when the writing failed, and the result is kept, because some file systems
    // report a failed write only at close.
    const bool closed = ::close(descriptor) == 0;
    // The rename comes only after a complete write, so on any failure here the previous cache file
    // stays in place.
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    m_Changed = false;
    return true;
}
