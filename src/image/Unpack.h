// Applying the layers of a container image, in order, into a private tree: the rules of
// image layers (a ".wh.<name>" entry removes <name> of the layers below, ".wh..wh..opq" empties
// its folder of them, a later entry replaces an earlier one, hard links name entries of the
// image), keeping only the files the shipped plug-ins read (ExtractFilter): their databases and
// metadata by path, Go binaries and Java archives by path and content. Every entry is
// written through folders resolved inside the tree as in a chroot, so no entry and no link of
// the image can make anything be written outside it.
//
// Refused, with a clear error (Error): an absolute or ".." entry name, a hard link whose
// target is not in the image, a symbolic link that climbs above the root, a character or block
// device, more entries or bytes than the limits allow.
#pragma once

#include "Error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct archive;
struct archive_entry;

namespace Image {

struct Limits {
    std::uint64_t maxBytes = std::uint64_t{8} << 30;  // declared sizes of every layer's entries
    std::uint64_t maxEntries = 1000000;               // entries of every layer
};

// Which paths of the image (relative, no leading "/") are extracted: those that match one of
// the patterns, where "*" matches within one name and "**" any run of names.
class ExtractFilter {
public:
    bool wanted(std::string_view path) const;
    // True when a folder or link at path may lead to a wanted path (it matches a leading part
    // of a pattern), so that folders and links such as usr/share/doc/x -> y are kept.
    bool leadsToWanted(std::string_view path) const;
    // True for an executable whose content decides: a Go binary, which the go plug-in reads.
    bool probed(std::string_view path) const;
    // True for a Java archive by its name (.jar, .war, .ear), anywhere in the image; it is kept
    // when its content starts as a zip file does.
    static bool javaArchive(std::string_view path);
};

class Tree {
public:
    // Makes the tree: a new private folder under parent; throws Error when it cannot.
    Tree(const std::string& parent, Limits limits);
    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const std::string& path() const { return m_Path; }
    // Applies one layer read from layer (an open libarchive reader of its tar stream). layerName
    // names it in errors.
    void apply(archive* layer, const std::string& layerName);
    // Bytes of the files written so far.
    std::uint64_t extractedBytes() const { return m_ExtractedBytes; }
    std::uint64_t extractedFiles() const { return m_ExtractedFiles; }
    // Removes the tree and everything in it; the destructor does it too.
    void remove();

private:
    struct Folder {
        int fd = -1;
        // The folder's real place in the tree, link targets resolved.
        std::vector<std::string> names;
    };
    void applyEntry(archive* reader, archive_entry* entry, const std::string& path);
    Folder openFolder(std::string_view path, bool create);
    // What a file's content must show for it to be kept.
    enum class Probe { None, GoBinary, JavaArchive };
    // Writes the entry's data as name in folder. A Go binary is kept only when it holds Go's
    // build information; false when it is not kept.
    bool writeFile(archive* reader, archive_entry* entry, int folder, const std::string& name,
                   const std::string& path, Probe probe);
    bool probeFile(archive* reader, archive_entry* entry, const std::string& path, Probe probe);
    void makeLink(const Folder& folder, const std::string& name, const std::string& path,
                  std::string target);
    void linkHard(const std::string& path, const std::string& target, bool wanted);
    void keepInLayer(const std::string& path);
    void whiteOut(const std::string& parent, std::string_view name);
    void makeOpaque(const std::string& folderPath);
    void clearLower(int folder, const std::string& path);
    [[noreturn]] void fail(const std::string& path, const std::string& why) const;

    // A block of data read ahead by probeFile, which writeFile takes first.
    struct Held {
        const void* block = nullptr;
        std::size_t size = 0;
        std::int64_t offset = 0;
    };

    std::string m_Path;
    Limits m_Limits;
    Held m_Held;
    ExtractFilter m_Filter;
    int m_Root = -1;
    std::string m_Layer;
    // Entry paths of the layer being applied, which its opaque folders keep.
    std::unordered_set<std::string> m_LayerPaths;
    // Regular files of the image that were not extracted, which hard links may name.
    std::unordered_set<std::string> m_Skipped;
    std::uint64_t m_Bytes = 0;
    std::uint64_t m_Entries = 0;
    std::uint64_t m_ExtractedBytes = 0;
    std::uint64_t m_ExtractedFiles = 0;
};

// The entry name as a path inside the image: "." parts and "/" runs folded; throws Error
// for an absolute name or one with a ".." part. "" for the root itself.
std::string entryPath(std::string_view name);

}  // namespace Image
