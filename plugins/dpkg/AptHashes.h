// The SHA256 that apt's package lists give each package file, for installed packages that
// came from a repository: the indexes var/lib/apt/lists/*_Packages under the root, as apt
// keeps them (plain, or compressed with lz4 or gzip), matched by Package, Version and
// Architecture. Nothing is computed: a package no list names (installed from a file, or the
// lists gone after apt-get clean of lists) has none.
//
// Only entries whose Package the caller wants are kept, and an index is read in pieces, so a
// full archive's index costs the reading, not the memory. An index that cannot be read or
// decompressed is left out and told in problems(); entries of it read before the failure are not
// kept.
//
// Reading the indexes is most of a scan's work (a full archive's is 100 MB), so with a cache
// the entries kept of each index are remembered under its identity, with the names they were
// kept for: an unchanged index is not read again while every wanted name is among those.
#pragma once

#include "FileCache.h"
#include "RootDir.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Dpkg {

class AptHashes {
public:
    // wanted(name): true when entries of that package are worth keeping.
    using Wanted = std::function<bool(std::string_view name)>;
    using Names = std::unordered_set<std::string_view>;

    // Reads every index of the lists folder under root, keeping the entries of names; an
    // index that cache holds for them is taken from it instead.
    void load(const RootDir& root, const Names& names, FileCache* cache = nullptr);
    // Reads one index's text (uncompressed), keeping the wanted entries.
    void addIndex(std::string_view text, const Wanted& wanted);

    // The SHA256 in lower-case hex, or empty when no index lists the package.
    std::string_view sha256(std::string_view name, std::string_view version,
                            std::string_view architecture) const;
    // "<file>: <reason>" per index that was left out.
    const std::vector<std::string>& problems() const { return m_Problems; }
    std::size_t indexCount() const { return m_Indexes; }

    // No index is larger, compressed or not: the biggest archive's is about 100 MB.
    static constexpr std::size_t MaxIndexBytes = 1024UL * 1024 * 1024;

private:
    // Each entry's key (name, version and architecture, NUL between them) and SHA256.
    using Entries = std::vector<std::pair<std::string, std::string>>;

    // An index read piece by piece: its wanted entries, kept once the whole index was read.
    class Index {
    public:
        explicit Index(const Wanted& wanted) : m_Wanted(wanted) {}
        void feed(std::string_view bytes);
        void finish();
        Entries& entries() { return m_Entries; }

    private:
        void line(std::string_view text);
        void endOfEntry();

        const Wanted& m_Wanted;
        std::string m_Partial;
        std::string m_Name;
        std::string m_Version;
        std::string m_Architecture;
        std::string m_Sha256;
        Entries m_Entries;
    };

    void keep(Entries& entries);
    static bool encode(const Names& names, Entries entries, std::string& o_Value);
    static bool decode(std::string_view value, const Names& names, Entries& o_Entries);

    std::unordered_map<std::string, std::string> m_Hashes;
    std::vector<std::string> m_Problems;
    std::size_t m_Indexes = 0;
};

}  // namespace Dpkg
