/*
 * Rebuilds the part of an image's file system that the scan reads, in a private temporary folder.
 * Tree::apply goes through one layer's tar and is called for the layers from the lowest up, since
 * each changes what those below left. It counts entries and bytes against the limits and hands
 * each path to applyEntry, which removes, links, probes or writes. Folders in the tree are reached
 * through openFolder, which resolves links as a chroot would. m_LayerPaths serves the current
 * layer's opaque markers; m_Skipped remembers files left out, for hard links that name them.
 */
#include "Unpack.h"

#include <qor/Descriptor.h>

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

namespace Image {

namespace {

// What the shipped plug-ins read under a root.
constexpr std::string_view Patterns[] = {
    "etc/os-release",
    "usr/lib/os-release",
    "etc/hostname",
    "etc/machine-id",
    "etc/debian_version",
    "etc/passwd",
    "var/lib/dpkg/status",
    "var/lib/dpkg/updates/*",
    "var/lib/dpkg/info/format",
    "var/lib/dpkg/info/*.list",
    "usr/share/doc/*/copyright",
    "var/lib/rpm/**",
    "usr/lib/sysimage/rpm/**",
    "usr/lib/python3*/*-packages/*.dist-info/*",
    "usr/lib/python3*/*-packages/*.egg-info",
    "usr/lib/python3*/*-packages/*.egg-info/*",
    "usr/local/lib/python3*/*-packages/*.dist-info/*",
    "usr/local/lib/python3*/*-packages/*.egg-info",
    "usr/local/lib/python3*/*-packages/*.egg-info/*",
    "var/lib/flatpak/*/*/*/*/active",
    "var/lib/flatpak/*/*/*/*/*/deploy",
    "var/lib/flatpak/*/*/*/*/*/metadata",
    "home/*/.local/share/flatpak/*/*/*/*/active",
    "home/*/.local/share/flatpak/*/*/*/*/*/deploy",
    "home/*/.local/share/flatpak/*/*/*/*/*/metadata",
    "var/lib/snapd/state.json",
    "snap/*/current",
    "snap/*/*/meta/snap.yaml",
    "var/lib/snapd/snap/*/current",
    "var/lib/snapd/snap/*/*/meta/snap.yaml",
    "usr/lib/node_modules/**/package.json",
    "usr/local/lib/node_modules/**/package.json",
    "usr/share/nodejs/**/package.json",
    "var/lib/gems/*/specifications/*.gemspec",
    "var/lib/gems/*/specifications/default/*.gemspec",
    "usr/local/lib/ruby/gems/*/specifications/*.gemspec",
    "usr/local/lib/ruby/gems/*/specifications/default/*.gemspec",
    "usr/lib/ruby/gems/*/specifications/*.gemspec",
    "usr/lib/ruby/gems/*/specifications/default/*.gemspec",
    "usr/share/rubygems-integration/*/specifications/*.gemspec",
    "usr/lib/*/ruby/gems/*/specifications/*.gemspec",
    "usr/lib/*/ruby/gems/*/specifications/default/*.gemspec",
    "usr/lib/*/rubygems-integration/*/specifications/*.gemspec",
    "opt/**/pyvenv.cfg",
    "opt/**/lib/python3*/site-packages/*.dist-info/*",
    "opt/**/lib/python3*/site-packages/*.egg-info",
    "opt/**/lib/python3*/site-packages/*.egg-info/*",
    "srv/**/pyvenv.cfg",
    "srv/**/lib/python3*/site-packages/*.dist-info/*",
    "usr/local/**/pyvenv.cfg",
    "usr/local/**/lib/python3*/site-packages/*.dist-info/*",
    "home/*/.local/lib/python3*/site-packages/*.dist-info/*",
};

// Where executables are looked at for Go's build information: each is kept only when it is
// an ELF file that holds it.
constexpr std::string_view ProbedPatterns[] = {
    "usr/bin/**", "usr/sbin/**", "usr/libexec/**", "usr/lib/**", "usr/local/**",
    "opt/**",     "srv/**",      "bin/**",         "sbin/**",
};
// The literal is in two parts because "E" is a hexadecimal digit and would be read as part of the
// \x escape.
constexpr std::string_view ElfSignature(
    "\x7f"
    "ELF",
    4);
constexpr std::string_view GoSignature("\xff Go buildinf:", 14);
constexpr std::string_view JavaSuffixes[] = {".jar", ".war", ".ear"};
// A zip file's first local header, or the end record of an empty one.
constexpr std::string_view ZipSignatures[] = {"PK\x03\x04", "PK\x05\x06"};

constexpr std::string_view WhiteoutPrefix = ".wh.";
// It begins with WhiteoutPrefix as well, so applyEntry has to test for it before it treats a name
// as a plain whiteout.
constexpr std::string_view OpaqueMarker = ".wh..wh..opq";
// The bytes of a possible Go binary held in memory before it is written anyway.
constexpr std::size_t MaxHeldBytes = std::size_t{16} << 20;
// Links followed while resolving one path, as the kernel allows.
constexpr int MaxLinks = 40;

// "*" within one name, as fnmatch without flags would but with no classes.
bool nameMatches(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            // A mismatch after a star lets the star take one character more and tries the rest of
            // the pattern again. "*.list" against "a.b.list" first tries the star as "a", fails at
            // "b", and ends with the star as "a.b". Going back to the latest star is enough, as an
            // earlier one could gain nothing by taking more.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

// The names are views into path, so path must outlive them. Empty names are dropped: "a//b/" gives
// "a" and "b", and "" gives nothing.
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            names.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

// Whether the names match the pattern's names; with prefix, whether they match its leading
// names (so that more names could still match the rest).
bool matches(const std::vector<std::string_view>& pattern, std::size_t p,
             const std::vector<std::string_view>& names, std::size_t n, bool prefix) {
    if (n == names.size()) {
        return prefix ? p < pattern.size()
                      : p == pattern.size() || (p + 1 == pattern.size() && pattern[p] == "**");
    }
    if (p == pattern.size()) {
        return false;
    }
    if (pattern[p] == "**") {
        return matches(pattern, p + 1, names, n, prefix) ||
               matches(pattern, p, names, n + 1, prefix);
    }
    return nameMatches(pattern[p], names[n]) && matches(pattern, p + 1, names, n + 1, prefix);
}

using Split = std::vector<std::vector<std::string_view>>;

template <std::size_t Count>
Split splitAll(const std::string_view (&patterns)[Count]) {
    Split all;
    for (const std::string_view pattern : patterns) {
        all.push_back(split(pattern));
    }
    return all;
}

// Every entry of every layer is matched: the patterns are split once.
bool anyPattern(const Split& patterns, std::string_view path, bool prefix) {
    const std::vector<std::string_view> names = split(path);
    for (const std::vector<std::string_view>& pattern : patterns) {
        if (matches(pattern, 0, names, 0, prefix)) {
            return true;
        }
    }
    return false;
}

const Split& wantedPatterns() {
    static const Split patterns = splitAll(Patterns);
    return patterns;
}

const Split& probedPatterns() {
    static const Split patterns = splitAll(ProbedPatterns);
    return patterns;
}

std::string parentOf(const std::string& path) {
    // A path without a slash has the parent "", which openFolder takes as the root of the tree.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes name in folder, a whole folder with what it holds; never follows a link.
bool removeAt(int folder, const char* name) {
    struct stat status {};
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        // A name that is not there counts as removed, so callers can clear a place without asking
        // first whether it is taken.
        return errno == ENOENT;
    }
    if (!S_ISDIR(status.st_mode)) {
        return ::unlinkat(folder, name, 0) == 0;
    }
    const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) {
        return false;
    }
    DIR* listing = ::fdopendir(inner);
    if (listing == nullptr) {
        ::close(inner);
        return false;
    }
    bool removed = true;
    // The names are collected before the first removal, so the listing is not changed while it is
    // read.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    for (const std::string& child : names) {
        // The call stands before "&& removed", so the other children are still removed after one
        // has failed.
        removed = removeAt(::dirfd(listing), child.c_str()) && removed;
    }
    ::closedir(listing);
    return removed && ::unlinkat(folder, name, AT_REMOVEDIR) == 0;
}

std::string systemError() {
    return std::strerror(errno);
}

}  // namespace

bool ExtractFilter::wanted(std::string_view path) const {
    return anyPattern(wantedPatterns(), path, false);
}

bool ExtractFilter::leadsToWanted(std::string_view path) const {
    // For folders and links on the way to a wanted file: "var/lib/dpkg" matches no pattern as a
    // whole, but "var/lib/dpkg/status" begins with its names.
    return anyPattern(wantedPatterns(), path, true);
}

bool ExtractFilter::probed(std::string_view path) const {
    return anyPattern(probedPatterns(), path, false);
}

bool ExtractFilter::javaArchive(std::string_view path) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is the name. A
    // file called just ".jar" does not count.
    const std::string_view name = path.substr(path.rfind('/') + 1);
    for (const std::string_view suffix : JavaSuffixes) {
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return true;
        }
    }
    return false;
}

std::string entryPath(std::string_view name) {
    if (!name.empty() && name.front() == '/') {
        throw Error("the entry " + std::string(name) + " is an absolute path");
    }
    std::string path;
    // "./usr//bin/." becomes "usr/bin", and "./" becomes "". Any ".." is refused, even in "a/../b"
    // where it would stay inside. Paths therefore have one spelling, on which the lookups in
    // m_Skipped and m_LayerPaths rely.
    for (const std::string_view part : split(name)) {
        if (part == "..") {
            throw Error("the entry " + std::string(name) + " climbs out with \"..\"");
        }
        if (part != ".") {
            path.append(path.empty() ? "" : "/").append(part);
        }
    }
    return path;
}

Tree::Tree(const std::string& parent, Limits limits) : m_Limits(limits) {
    std::string pattern = parent + "/ravlon-image-XXXXXX";
    // mkdtemp replaces the six X in place, so pattern holds the real name afterwards, and makes
    // the folder for its owner alone.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw Error("cannot make a private folder in " + parent + ": " + systemError());
    }
    m_Path = pattern;
    m_Root = ::open(m_Path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_Root < 0) {
        // The reason is taken first, because rmdir may change errno. The folder is removed here
        // since no destructor runs for an object whose constructor throws.
        const std::string why = systemError();
        ::rmdir(m_Path.c_str());
        m_Path.clear();
        throw Error("cannot open the private folder " + pattern + ": " + why);
    }
}

Tree::~Tree() {
    remove();
}

void Tree::remove() {
    // m_Root also tells whether the tree still exists, so the destructor does nothing after an
    // earlier call of remove.
    if (m_Root < 0) {
        return;
    }
    const std::string name = nameOf(m_Path);
    const int parent = ::open(parentOf(m_Path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(m_Root);
    m_Root = -1;
    if (parent >= 0) {
        removeAt(parent, name.c_str());
        ::close(parent);
    }
}

void Tree::fail(const std::string& path, const std::string& why) const {
    // Throws in every case, so the code after a call of fail can rely on the condition that was
    // tested.
    throw Error(m_Layer + ": " + path + ": " + why);
}

Tree::Folder Tree::openFolder(std::string_view path, bool create) {
    // opened and names grow and shrink together: the folders from the root down to the current
    // one, and what they are called. pending holds the names still to be walked, and a symbolic
    // link puts its target there. The kernel is never given more than one name at a time, so it
    // cannot follow a link by itself.
    std::vector<Descriptor> opened;
    std::vector<std::string> names;
    std::deque<std::string> pending;
    for (const std::string_view part : split(path)) {
        pending.emplace_back(part);
    }
    int links = 0;
    const auto top = [&]() { return opened.empty() ? m_Root : opened.back().get(); };
    while (!pending.empty()) {
        const std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            // As in a chroot: the root's parent is the root.
            if (!opened.empty()) {
                opened.pop_back();
                names.pop_back();
            }
            continue;
        }
        struct stat status {};
        if (::fstatat(top(), part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Without create a missing folder is an ordinary answer: the empty Folder, which
            // callers recognize by its negative fd.
            if (errno != ENOENT || !create) {
                return Folder{};
            }
            if (::mkdirat(top(), part.c_str(), 0755) != 0) {
                fail(std::string(path), "cannot make a folder: " + systemError());
            }
        } else if (S_ISLNK(status.st_mode)) {
            if (++links > MaxLinks) {
                fail(std::string(path), "too many levels of symbolic links");
            }
            // One byte more than the link's stated length: a result that fills the buffer may have
            // been cut off and is refused.
            std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
            const ssize_t length = ::readlinkat(top(), part.c_str(), target.data(), target.size());
            if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
                fail(std::string(path), "cannot read a symbolic link on the way");
            }
            target.resize(static_cast<std::size_t>(length));
            // An absolute target starts again at the root of the tree, not at that of the scanning
            // machine.
            if (!target.empty() && target.front() == '/') {
                opened.clear();
                names.clear();
            }
            const std::vector<std::string_view> parts = split(target);
            // Put in front in reverse, so that the target's first name comes out first. If "bin"
            // links to "usr/bin", the path "bin/x" goes on as "usr", "bin", "x".
            for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
                pending.emplace_front(*part);
            }
            continue;
        } else if (!S_ISDIR(status.st_mode)) {
            if (!create) {
                return Folder{};
            }
            // A later layer's folder replaces an earlier layer's file.
            if (::unlinkat(top(), part.c_str(), 0) != 0 ||
                ::mkdirat(top(), part.c_str(), 0755) != 0) {
                fail(std::string(path), "cannot replace a file by a folder: " + systemError());
            }
        }
        // Reached for a folder that was there and for one just made. O_NOFOLLOW makes the open
        // fail if the name has become a link since it was looked at.
        const int fd =
            ::openat(top(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            fail(std::string(path), "cannot open a folder: " + systemError());
        }
        opened.emplace_back(fd);
        names.push_back(part);
    }
    // The descriptors in opened close on return, so the caller gets a duplicate, which it has to
    // close; for an empty path it is one of m_Root. names tells where the folder really is, which
    // differs from path when a link was followed.
    const int fd = ::dup(top());
    if (fd < 0) {
        fail(std::string(path), "cannot open a folder: " + systemError());
    }
    return Folder{fd, std::move(names)};
}

void Tree::apply(archive* layer, const std::string& layerName) {
    // m_Layer and m_LayerPaths belong to one layer and start anew. The counts and m_Skipped carry
    // on, because the limits hold for the whole image and a hard link may name a file of a lower
    // layer.
    m_Layer = layerName;
    m_LayerPaths.clear();
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(layer, &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            fail("the layer", std::string("cannot be read: ") + archive_error_string(layer));
        }
        const char* name = archive_entry_pathname(entry);
        if (name == nullptr) {
            fail("an entry", "has no name");
        }
        // Each entry counts, also those that are not extracted, and both limits are tested before
        // the entry touches the tree.
        if (++m_Entries > m_Limits.maxEntries) {
            fail(name, "the image has more than " + std::to_string(m_Limits.maxEntries) +
                           " entries, the limit");
        }
        const la_int64_t size = archive_entry_size(entry);
        // The size stated in the header is counted, so a file too large for the limit is refused
        // before its content is read.
        m_Bytes += size > 0 ? static_cast<std::uint64_t>(size) : 0;
        if (m_Bytes > m_Limits.maxBytes) {
            fail(name, "the image holds more than " + std::to_string(m_Limits.maxBytes) +
                           " bytes, the limit");
        }
        std::string path;
        try {
            path = entryPath(name);
        } catch (const Error& error) {
            fail(name, error.what());
        }
        // The entry of the root itself, "./", has an empty path and nothing to make.
        if (!path.empty()) {
            applyEntry(layer, entry, path);
        }
    }
}

void Tree::applyEntry(archive* reader, archive_entry* entry, const std::string& path) {
    const std::string parent = parentOf(path);
    const std::string name = nameOf(path);
    // Markers come first, for they are stored as ordinary files and would otherwise be taken for
    // one. "etc/.wh.passwd" removes "passwd" from "etc" and leaves no file of its own.
    if (name.compare(0, WhiteoutPrefix.size(), WhiteoutPrefix) == 0) {
        if (name == OpaqueMarker) {
            makeOpaque(parent);
        } else {
            whiteOut(parent, std::string_view(name).substr(WhiteoutPrefix.size()));
        }
        return;
    }
    const char* hardLink = archive_entry_hardlink(entry);
    const mode_t type = archive_entry_filetype(entry);
    if (hardLink == nullptr && (type == AE_IFCHR || type == AE_IFBLK)) {
        fail(path, "is a device, which no image may hold");
    }
    const bool wanted = m_Filter.wanted(path);
    if (hardLink != nullptr) {
        std::string target;
        try {
            target = entryPath(hardLink);
        } catch (const Error&) {
            fail(path, std::string("the hard link to ") + hardLink + " leaves the image");
        }
        // A Go binary or a Java archive is linked when its target was kept for its content.
        linkHard(path, target, wanted || ExtractFilter::javaArchive(path) || m_Filter.probed(path));
        return;
    }
    if (type == AE_IFREG && !wanted) {
        // A Java archive is known by its ending, whatever its mode; any other file has to be
        // executable and in a probed folder. A path with neither is passed over without reading
        // its content and goes into m_Skipped.
        const Probe probe = ExtractFilter::javaArchive(path) ? Probe::JavaArchive
                            : (archive_entry_perm(entry) & 0111) != 0 && m_Filter.probed(path)
                                ? Probe::GoBinary
                                : Probe::None;
        if (probe == Probe::None || !probeFile(reader, entry, path, probe)) {
            m_Skipped.insert(path);
        }
        return;
    }
    // A regular file that gets here is wanted, so leadsToWanted decides for folders and symbolic
    // links. Those on the way are kept because a wanted path may run through them. Pipes and other
    // types are left out without an error.
    if ((type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) ||
        (!wanted && !m_Filter.leadsToWanted(path))) {
        return;
    }
    keepInLayer(path);
    Folder folder = openFolder(parent, true);
    const Descriptor guard(folder.fd);
    if (type == AE_IFDIR) {
        struct stat status {};
        // A folder that exists keeps its content, since layers merge folders. The type is read
        // without following links, so a link of that name is replaced by a real folder.
        if (::fstatat(folder.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(status.st_mode)) {
            return;
        }
        if (!removeAt(folder.fd, name.c_str()) || ::mkdirat(folder.fd, name.c_str(), 0755) != 0) {
            fail(path, "cannot make the folder: " + systemError());
        }
        return;
    }
    // Besides replacing what was there, this frees the name: symlinkat and the O_EXCL open in
    // writeFile both fail when it is taken.
    if (!removeAt(folder.fd, name.c_str())) {
        fail(path, "cannot replace what the layers below put there: " + systemError());
    }
    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        makeLink(folder, name, path, target == nullptr ? std::string() : target);
    } else {
        writeFile(reader, entry, folder.fd, name, path, Probe::None);
    }
}

bool Tree::probeFile(archive* reader, archive_entry* entry, const std::string& path, Probe probe) {
    // Whatever it is, it replaces what the layers below put there.
    const std::string name = nameOf(path);
    {
        // Opened without create, so that a file which turns out not to be kept leaves no new
        // folders behind.
        const Folder existing = openFolder(parentOf(path), false);
        const Descriptor guard(existing.fd);
        if (existing.fd >= 0 && !removeAt(existing.fd, name.c_str())) {
            fail(path, "cannot replace what the layers below put there: " + systemError());
        }
    }
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    // An empty file has no first block, and one that starts with a hole has no signature at its
    // start; neither can be what is looked for.
    if (status != ARCHIVE_OK || offset != 0) {
        return false;
    }
    const std::string_view start(static_cast<const char*>(block), size);
    const auto startsWith = [start](std::string_view signature) {
        return start.substr(0, signature.size()) == signature;
    };
    if (probe == Probe::GoBinary
            ? !startsWith(ElfSignature)
            : std::none_of(std::begin(ZipSignatures), std::end(ZipSignatures), startsWith)) {
        return false;
    }
    const Folder folder = openFolder(parentOf(path), true);
    const Descriptor guard(folder.fd);
    // The reader cannot give the first block a second time, so writeFile takes it from here. The
    // pointer refers to the reader's own buffer and holds only until the next read.
    m_Held = {block, size, offset};
    return writeFile(reader, entry, folder.fd, name, path, probe);
}

bool Tree::writeFile(archive* reader, archive_entry* entry, int folder, const std::string& name,
                     const std::string& path, Probe probe) {
    // Only whether the file is executable is kept; bits such as set-user-ID are not carried into
    // the tree.
    const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
    Descriptor file;
    // A possible Go binary is held in memory (up to a bound) until its build information
    // shows, so that the other executables are never written.
    std::vector<std::pair<la_int64_t, std::string>> held;
    std::size_t heldBytes = 0;
    const auto write = [&](std::string_view bytes, la_int64_t offset) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t count = ::pwrite(file.get(), bytes.data() + done, bytes.size() - done,
                                           offset + static_cast<la_int64_t>(done));
            if (count <= 0) {
                fail(path, "cannot be written: " + systemError());
            }
            done += static_cast<std::size_t>(count);
        }
    };
    const auto open = [&]() {
        file.reset(::openat(folder, name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!file.isOpen()) {
            fail(path, "cannot make the file: " + systemError());
        }
        // Blocks keep their offsets, so the held ones are written to their own places and the
        // holes of a sparse file stay holes.
        for (const auto& [offset, bytes] : held) {
            write(bytes, offset);
        }
        held.clear();
    };
    // Files that are wanted and Java archives are kept whatever they contain, so they are written
    // from the first block on.
    bool found = probe != Probe::GoBinary;
    if (found) {
        open();
    }
    // The bytes before the block, for a signature across two blocks.
    std::string window;
    std::uint64_t written = 0;
    for (;;) {
        const void* block = m_Held.block;
        std::size_t size = m_Held.size;
        la_int64_t offset = m_Held.offset;
        // The held block is used once. After that block is null and the reader is asked.
        m_Held = {};
        if (block == nullptr) {
            const int status = archive_read_data_block(reader, &block, &size, &offset);
            if (status == ARCHIVE_EOF) {
                break;
            }
            if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
                fail(path, std::string("cannot be read: ") + archive_error_string(reader));
            }
        }
        const std::string_view bytes(static_cast<const char*>(block), size);
        if (!found) {
            // window is the end of the last block and the start of this one, up to 14 bytes each,
            // the signature's length. If one block ends with its first 5 bytes and the next begins
            // with the other 9, neither holds it whole but window does.
            window.append(bytes.substr(0, GoSignature.size()));
            found = window.find(GoSignature) != std::string::npos ||
                    bytes.find(GoSignature) != std::string_view::npos;
            window.assign(bytes.substr(bytes.size() - std::min(bytes.size(), GoSignature.size())));
        }
        // The file is made when the signature shows, or when this block would take the held bytes
        // above 16 MiB. In the second case the search goes on while the file is written, and the
        // file is removed at the end if nothing was found.
        if (!file.isOpen() && (found || heldBytes + bytes.size() > MaxHeldBytes)) {
            open();
        }
        if (file.isOpen()) {
            write(bytes, offset);
        } else {
            held.emplace_back(offset, bytes);
            heldBytes += bytes.size();
        }
        written += bytes.size();
    }
    if (!found) {
        if (file.isOpen()) {
            ::unlinkat(folder, name.c_str(), 0);
        }
        return false;
    }
    // A sparse file's hole at its end.
    if (::ftruncate(file.get(), archive_entry_size(entry)) != 0) {
        fail(path, "cannot be written: " + systemError());
    }
    // The dpkg plug-in reports a list file's time as the package's.
    const struct timespec times[2] = {
        {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)},
        {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
    ::futimens(file.get(), times);
    m_ExtractedBytes += written;
    ++m_ExtractedFiles;
    return true;
}

void Tree::makeLink(const Folder& folder, const std::string& name, const std::string& path,
                    std::string target) {
    // An absolute target means the same inside the image from the link's own folder, and
    // read that way it cannot name the scanning machine's files.
    std::vector<std::string> at =
        target.empty() || target.front() != '/' ? folder.names : std::vector<std::string>();
    const std::size_t depth = folder.names.size();
    for (const std::string_view part : split(target)) {
        if (part == "..") {
            if (at.empty()) {
                fail(path, "the symbolic link to " + target + " leaves the image");
            }
            at.pop_back();
        } else if (part != ".") {
            at.emplace_back(part);
        }
    }
    if (!target.empty() && target.front() == '/') {
        // One ".." for each folder above the link: in "usr/lib" the target "/etc/x" becomes
        // "../../etc/x", and directly under the root it becomes "./etc/x". The depth is that of
        // the folder's real place, so it is right also when the entry's path ran through a link.
        std::string relative = depth == 0 ? std::string(".") : std::string();
        for (std::size_t up = 0; up < depth; ++up) {
            relative.append(up == 0 ? ".." : "/..");
        }
        for (const std::string_view part : split(target)) {
            relative.append("/").append(part);
        }
        target = relative;
    }
    if (::symlinkat(target.c_str(), folder.fd, name.c_str()) != 0) {
        fail(path, "cannot make the symbolic link: " + systemError());
    }
}

void Tree::keepInLayer(const std::string& path) {
    // Records the path and the folders above it: "etc/os-release" adds itself and "etc". It stops
    // at the first one already there, because that one's parents were recorded along with it.
    for (std::string at = path; !at.empty() && m_LayerPaths.insert(at).second; at = parentOf(at)) {
    }
}

void Tree::linkHard(const std::string& path, const std::string& target, bool wanted) {
    const Folder targetFolder = openFolder(parentOf(target), false);
    const Descriptor targetGuard(targetFolder.fd);
    struct stat status {};
    const bool extracted =
        targetFolder.fd >= 0 &&
        ::fstatat(targetFolder.fd, nameOf(target).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode);
    // A target must come before its link, either as a file in the tree or as one known to be left
    // out. Anything else is an error and not silently a missing file.
    if (!extracted && m_Skipped.count(target) == 0) {
        fail(path, "the hard link names " + target + ", which is no file of the image");
    }
    if (!wanted || !extracted) {
        // Its content was not extracted: a file the plug-ins do not read.
        m_Skipped.insert(path);
        return;
    }
    keepInLayer(path);
    const Folder folder = openFolder(parentOf(path), true);
    const Descriptor guard(folder.fd);
    const std::string name = nameOf(path);
    if (!removeAt(folder.fd, name.c_str()) ||
        ::linkat(targetFolder.fd, nameOf(target).c_str(), folder.fd, name.c_str(), 0) != 0) {
        fail(path, "cannot make the hard link: " + systemError());
    }
}

void Tree::whiteOut(const std::string& parent, std::string_view name) {
    // "." and ".." would make the removal act on the folder itself or its parent, and an empty
    // name stands for no file. A second prefix, as in ".wh..wh.x", names no file either.
    if (name.empty() || name == "." || name == ".." ||
        name.compare(0, WhiteoutPrefix.size(), WhiteoutPrefix) == 0) {
        fail(parent + "/" + std::string(WhiteoutPrefix) + std::string(name),
             "is no whiteout of a name");
    }
    const std::string path = parent.empty() ? std::string(name) : parent + "/" + std::string(name);
    // The file is gone from the image, so a later hard link that names it must not find it among
    // the files left out.
    m_Skipped.erase(path);
    const Folder folder = openFolder(parent, false);
    const Descriptor guard(folder.fd);
    if (folder.fd >= 0 && !removeAt(folder.fd, std::string(name).c_str())) {
        fail(path, "cannot be removed: " + systemError());
    }
}

void Tree::makeOpaque(const std::string& folderPath) {
    const Folder folder = openFolder(folderPath, false);
    const Descriptor guard(folder.fd);
    // If the folder is not in the tree, the layers below left nothing there to hide.
    if (folder.fd >= 0) {
        clearLower(folder.fd, folderPath);
    }
}

// Removes what the layers below put in the folder: everything this layer did not write.
void Tree::clearLower(int folder, const std::string& path) {
    const int listed = ::dup(folder);
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (listing == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        fail(path, "cannot be listed: " + systemError());
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        const std::string child = path.empty() ? name : path + "/" + name;
        // A child this layer has not recorded goes with all it holds; a recorded folder stays and
        // is cleared inside in the same way. If the layer wrote "etc/os-release" and then the
        // marker in "etc", a lower layer's "etc/passwd" is removed and "etc/os-release" stays.
        if (m_LayerPaths.count(child) == 0) {
            if (!removeAt(folder, name.c_str())) {
                fail(child, "cannot be removed: " + systemError());
            }
            continue;
        }
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(status.st_mode)) {
            const Descriptor inner(
                ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner.get() >= 0) {
                clearLower(inner.get(), child);
            }
        }
    }
}

}  // namespace Image
