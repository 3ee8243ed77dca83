// A directory that paths are opened inside as if it were "/": absolute links and ".." never
// leave it, exactly as a chroot would see the tree. A plug-in that reads a scanned image opens
// every path through the image's RootDir, so that no link in the image can show a file of the
// host. The root "/" is this machine, where the same calls behave as plain open(2).
//
//     const RootDir root("/mnt/image");
//     const int file = root.open("/etc/os-release", O_RDONLY);  // never the host's file
//
// The kernel resolves the path (openat2 with RESOLVE_IN_ROOT); where it lacks that call, the
// same walk is done here, one component at a time.
#pragma once

#include <sys/stat.h>

#include <dirent.h>

#include <string>
#include <string_view>

class RootDir {
public:
    // Refused: no link is followed at all, in the root's own path from its parent nor inside
    // it (ELOOP), for a tree that another user owns, whose links could name what that user
    // cannot reach.
    enum class Links { Followed, Refused };

    // Opens the root. "" means "/". When it fails, every call fails with error().
    explicit RootDir(const std::string& path);
    // A directory inside parent, as parent resolves it, taken as a root of its own.
    RootDir(const RootDir& parent, std::string_view path, Links links = Links::Followed);
    ~RootDir();
    RootDir(RootDir&& other) noexcept;
    RootDir& operator=(RootDir&&) = delete;
    RootDir(const RootDir&) = delete;
    RootDir& operator=(const RootDir&) = delete;

    // The errno of opening the root, else 0.
    int error() const { return m_Descriptor < 0 ? m_Error : 0; }
    // The root as given, without a trailing '/': "" for "/".
    const std::string& prefix() const { return m_Prefix; }
    // The name to show in records: the root's prefix and path, absolute.
    std::string show(std::string_view path) const;
    // The root directory's own descriptor (O_PATH), or -1.
    int descriptor() const { return m_Descriptor; }

    // open(2) of path inside the root (absolute or not, both from the root), with O_CLOEXEC
    // and O_NOCTTY added; the last component is followed unless flags hold O_NOFOLLOW. -1
    // with errno set on failure.
    int open(std::string_view path, int flags) const;
    // stat(2) of path inside the root; lstat(2) when follow is false. False with errno set.
    bool stat(std::string_view path, struct stat& o_Status, bool follow = true) const;
    // A listing of the directory at path inside the root, or null with errno set.
    DIR* openDirectory(std::string_view path) const;
    // The text of the link at path inside the root (the link itself is not followed); false
    // with errno set.
    bool readLink(std::string_view path, std::string& o_Target) const;

    // open(2) of the entry name of folder, a descriptor of a folder inside a root, never
    // through a link: the walks below a root's start folders open each entry so, whatever the
    // tree holds. name is one component, neither "." nor ".." (else EINVAL); O_NOFOLLOW,
    // O_CLOEXEC and O_NOCTTY are added (a link gives ELOOP, or ENOTDIR with O_DIRECTORY). -1
    // with errno set on failure.
    static int openEntry(int folder, const std::string& name, int flags);

    // The walk done where the kernel cannot resolve in a root; open() uses it then. Public so
    // that both ways can be checked against each other.
    static int openWalking(int root, std::string_view path, int flags, Links links);

private:
    int openWith(std::string_view path, int flags, Links links) const;

    int m_Descriptor = -1;
    int m_Error = 0;
    Links m_Links = Links::Followed;
    std::string m_Prefix;
};
