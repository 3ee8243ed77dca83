/*
 * Builds a table from package name, version and architecture to the SHA-256 that apt's downloaded
 * indexes give. load() picks the index files and, for each, either decodes what the cache
 * remembers or streams the file through a decompressor into an Index, which cuts the bytes into
 * lines and the lines into entries. keep() then merges the entries into the one table that
 * sha256() searches, so loading comes first. An index that cannot be read adds a problem and the
 * others are still loaded.
 */
#include "AptHashes.h"
#include "LineReader.h"

#include <lz4frame.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

namespace Dpkg {

namespace {

const char ListsFolder[] = "/var/lib/apt/lists";
const std::string_view IndexSuffix = "_Packages";

enum class Compression { None, Lz4, Gzip };

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The index's compression by its name; false for a file that is no index.
bool indexKind(std::string_view name, Compression& o_Kind) {
    // The extension is taken off before the suffix is compared: "x_Packages.lz4" fails the first
    // pair, as it does not end in "_Packages", and matches the second once ".lz4" is gone.
    const std::pair<std::string_view, Compression> kinds[] = {
        {"", Compression::None}, {".lz4", Compression::Lz4}, {".gz", Compression::Gzip}};
    for (const auto& [extension, kind] : kinds) {
        if (endsWith(name, extension) &&
            endsWith(name.substr(0, name.size() - extension.size()), IndexSuffix)) {
            o_Kind = kind;
            return true;
        }
    }
    return false;
}

// The NULs keep the parts apart, so that "ab" with "c" and "a" with "bc" make different keys;
// encode() also splits keys at them. The result refers to o_Key and changes when that buffer is
// used again.
const std::string& keyOf(std::string_view name, std::string_view version,
                         std::string_view architecture, std::string& o_Key) {
    o_Key.assign(name).append(1, '\0').append(version).append(1, '\0').append(architecture);
    return o_Key;
}

// Upper-case hex digits are refused, so the hashes kept have one spelling.
bool isSha256(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

using Sink = std::function<void(std::string_view)>;

// Hands the file's bytes to sink in pieces; false with the reason.
bool readPieces(OpenFile& file, const Sink& sink, std::string& o_Why) {
    char buffer[1 << 16];
    std::size_t total = 0;
    for (;;) {
        const long count = file.read(buffer, sizeof buffer);
        if (count < 0) {
            o_Why = std::strerror(errno);
            return false;
        }
        if (count == 0) {
            return true;
        }
        // Counts the bytes as stored in the file; handOn() bounds what they unpack to. The piece
        // that passes the bound is not handed on.
        total += static_cast<std::size_t>(count);
        if (total > AptHashes::MaxIndexBytes) {
            o_Why = "larger than 1 GiB";
            return false;
        }
        sink(std::string_view(buffer, static_cast<std::size_t>(count)));
    }
}

// Hands decompressed bytes on while the index stays within its bound.
bool handOn(const Sink& sink, std::string_view bytes, std::size_t& io_Total, std::string& o_Why) {
    // A small packed file can unpack to far more than its own size, so the output needs a bound of
    // its own. io_Total runs over the whole index, not one piece.
    io_Total += bytes.size();
    if (io_Total > AptHashes::MaxIndexBytes) {
        o_Why = "larger than 1 GiB uncompressed";
        return false;
    }
    sink(bytes);
    return true;
}

// A decompressor fed piece by piece; each hands what it makes to its sink.
class Lz4Pieces {
public:
    // A constructor cannot return the failure, so a null context marks it and feed() reports it.
    // The sink is held by reference and must outlive this object.
    explicit Lz4Pieces(const Sink& sink) : m_Sink(sink) {
        if (LZ4F_isError(LZ4F_createDecompressionContext(&m_Context, LZ4F_VERSION))) {
            m_Context = nullptr;
        }
    }
    ~Lz4Pieces() { LZ4F_freeDecompressionContext(m_Context); }
    Lz4Pieces(const Lz4Pieces&) = delete;
    Lz4Pieces& operator=(const Lz4Pieces&) = delete;

    bool feed(std::string_view packed, std::string& o_Why) {
        if (m_Context == nullptr) {
            o_Why = "no lz4 decompression context";
            return false;
        }
        while (!packed.empty()) {
            // Both sizes go in as room or bytes available and come back as bytes written or used.
            // One call may use only part of the input when the buffer fills, hence the loop.
            std::size_t produced = sizeof m_Buffer;
            std::size_t consumed = packed.size();
            m_Hint =
                LZ4F_decompress(m_Context, m_Buffer, &produced, packed.data(), &consumed, nullptr);
            if (LZ4F_isError(m_Hint)) {
                o_Why = std::string("lz4: ") + LZ4F_getErrorName(m_Hint);
                return false;
            }
            packed.remove_prefix(consumed);
            if (!emit(produced, o_Why)) {
                return false;
            }
        }
        return true;
    }
    bool finish(std::string& o_Why) {
        // LZ4F_decompress returns 0 only when a frame is fully decoded; another value hints at how
        // much input it still expects.
        if (m_Hint != 0) {
            o_Why = "lz4: the frame is cut short";
            return false;
        }
        return true;
    }

private:
    bool emit(std::size_t produced, std::string& o_Why) {
        return handOn(m_Sink, std::string_view(m_Buffer, produced), m_Total, o_Why);
    }

    const Sink& m_Sink;
    LZ4F_dctx* m_Context = nullptr;
    // Starts at 1 so that a file without a single byte, for which feed() never runs, is reported
    // as cut short.
    std::size_t m_Hint = 1;
    std::size_t m_Total = 0;
    char m_Buffer[1 << 16];
};

class GzipPieces {
public:
    explicit GzipPieces(const Sink& sink) : m_Sink(sink) {
        // 16: a gzip header, not a raw zlib one.
        m_Ready = inflateInit2(&m_Stream, 16 + MAX_WBITS) == Z_OK;
    }
    ~GzipPieces() {
        if (m_Ready) {
            inflateEnd(&m_Stream);
        }
    }
    GzipPieces(const GzipPieces&) = delete;
    GzipPieces& operator=(const GzipPieces&) = delete;

    bool feed(std::string_view packed, std::string& o_Why) {
        if (!m_Ready) {
            o_Why = "no gzip decompression context";
            return false;
        }
        // zlib's next_in is not const by default, but inflate does not write to its input. The
        // pieces from readPieces() hold at most 64 KiB, so the length fits uInt.
        m_Stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
        m_Stream.avail_in = static_cast<uInt>(packed.size());
        while (m_Stream.avail_in > 0 && m_Result != Z_STREAM_END) {
            m_Stream.next_out = reinterpret_cast<Bytef*>(m_Buffer);
            // The whole buffer is offered anew each round, so what is no longer available
            // afterwards is what this call produced.
            m_Stream.avail_out = sizeof m_Buffer;
            m_Result = inflate(&m_Stream, Z_NO_FLUSH);
            if (m_Result != Z_OK && m_Result != Z_STREAM_END) {
                o_Why = "gzip: the data is damaged";
                return false;
            }
            const std::size_t produced = sizeof m_Buffer - m_Stream.avail_out;
            if (!handOn(m_Sink, std::string_view(m_Buffer, produced), m_Total, o_Why)) {
                return false;
            }
        }
        return true;
    }
    bool finish(std::string& o_Why) {
        // inflate gives Z_STREAM_END only after the checksum and length at the end of the gzip
        // data have matched, so a file cut inside that trailer fails too.
        if (m_Result != Z_STREAM_END) {
            o_Why = "gzip: the data is cut short";
            return false;
        }
        return true;
    }

private:
    const Sink& m_Sink;
    z_stream m_Stream{};
    bool m_Ready = false;
    int m_Result = Z_OK;
    std::size_t m_Total = 0;
    char m_Buffer[1 << 16];
};

template <typename Decompressor>
bool readCompressed(OpenFile& file, const Sink& sink, std::string& o_Why) {
    // Works with a type that is built from a Sink and has feed() and finish().
    Decompressor decompressor(sink);
    bool fed = true;
    const bool read = readPieces(
        file,
        [&](std::string_view packed) {
            // A sink cannot stop readPieces(), so after a failed feed the remaining pieces are
            // read and dropped instead of reaching a broken decompressor.
            if (fed) {
                fed = decompressor.feed(packed, o_Why);
            }
        },
        o_Why);
    // finish() is asked only when the rest went well, so that its "cut short" does not replace the
    // real reason.
    return read && fed && decompressor.finish(o_Why);
}

// A name, version or architecture that the cache's tokens can hold.
bool isToken(std::string_view text) {
    return !text.empty() && text.find_first_of(" =\n") == std::string_view::npos;
}

}  // namespace

void AptHashes::load(const RootDir& root, const Names& names, FileCache* cache) {
    DIR* listing = root.openDirectory(ListsFolder);
    if (listing == nullptr) {
        // No lists (removed, or apt never updated): no hashes, which is no problem.
        return;
    }
    std::vector<std::pair<std::string, Compression>> indexes;
    while (const dirent* entry = ::readdir(listing)) {
        Compression kind = Compression::None;
        if (indexKind(entry->d_name, kind)) {
            indexes.emplace_back(entry->d_name, kind);
        }
    }
    ::closedir(listing);
    // readdir promises no order; sorting by name merges the indexes in the same order on each run
    // over the same files.
    std::sort(indexes.begin(), indexes.end());
    const Wanted wanted = [&names](std::string_view name) { return names.count(name) != 0; };
    for (const auto& [name, kind] : indexes) {
        const std::string path = std::string(ListsFolder) + "/" + name;
        std::string why;
        OpenFile file;
        const ReadResult opened = file.open(root, path, why);
        // A file that was listed but is gone by now gets the text of ENOENT as its reason; for
        // other failures open() has filled why.
        if (opened != ReadResult::Read) {
            m_Problems.push_back(opened == ReadResult::Absent
                                     ? root.show(path) + ": " + std::strerror(ENOENT)
                                     : why);
            continue;
        }
        Entries known;
        const std::string* remembered = cache != nullptr ? cache->find(file.identity()) : nullptr;
        // A value written for other names may not cover these, and then the index is read anew.
        // Whatever a failed decode left in known is dropped.
        if (remembered != nullptr && decode(*remembered, names, known)) {
            keep(known);
            continue;
        }
        Index index(wanted);
        const Sink sink = [&index](std::string_view text) { index.feed(text); };
        bool read = false;
        if (kind == Compression::Lz4) {
            read = readCompressed<Lz4Pieces>(file, sink, why);
        } else if (kind == Compression::Gzip) {
            read = readCompressed<GzipPieces>(file, sink, why);
        } else {
            read = readPieces(file, sink, why);
        }
        if (!read) {
            m_Problems.push_back(root.show(path) + ": " + why);
            continue;
        }
        // Needed before entries() is used: the last entry may have no blank line after it.
        index.finish();
        // Only what a file that kept its identity throughout held is remembered.
        std::string value;
        // Must come before keep(), which moves the strings out of the entries; encode() sorts a
        // copy of its own.
        if (cache != nullptr && file.unchanged() && encode(names, index.entries(), value)) {
            cache->add(file.identity(), std::move(value));
        }
        keep(index.entries());
    }
}

// For text that is already uncompressed; neither the cache nor the size bound takes part.
void AptHashes::addIndex(std::string_view text, const Wanted& wanted) {
    Index index(wanted);
    index.feed(text);
    index.finish();
    keep(index.entries());
}

void AptHashes::keep(Entries& entries) {
    ++m_Indexes;
    // Keys and hashes are moved into the table, so the caller must not use the entries afterwards.
    for (auto& [key, sha256] : entries) {
        m_Hashes.emplace(std::move(key), std::move(sha256));
    }
}

// Each name in order, followed by "=<version>=<architecture>=<sha256>" per entry of it, space
// between; false when an entry has what the tokens cannot hold.
bool AptHashes::encode(const Names& names, Entries entries, std::string& o_Value) {
    // Sorted so that the entries of one name stand together and lower_bound can find the first of
    // them.
    std::sort(entries.begin(), entries.end());
    std::vector<std::string_view> sorted(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    std::string prefix;
    for (const std::string_view name : sorted) {
        if (!isToken(name) || name.front() == '=') {
            return false;
        }
        // A name is written even when the index has no entry for it, so that decode() can tell
        // "not in this index" from "not asked for". With bash and zsh wanted and only bash found,
        // the value is "bash =5.2-1=amd64=<sha256> zsh".
        o_Value.append(o_Value.empty() ? "" : " ").append(name);
        // The NUL ends the name, so that "bash" does not take in the entries of "bash-doc".
        prefix.assign(name).append(1, '\0');
        for (auto entry = std::lower_bound(entries.begin(), entries.end(),
                                           std::make_pair(prefix, std::string()));
             entry != entries.end() && entry->first.compare(0, prefix.size(), prefix) == 0;
             ++entry) {
            const std::string_view rest = std::string_view(entry->first).substr(prefix.size());
            const std::size_t gap = rest.find('\0');
            const std::string_view version = rest.substr(0, gap);
            const std::string_view architecture =
                gap == std::string_view::npos ? std::string_view() : rest.substr(gap + 1);
            // Refusing here only keeps the index out of the cache; load() still uses the entries.
            if (!isToken(version) || !isToken(architecture)) {
                return false;
            }
            o_Value.append(" =").append(version).append("=").append(architecture);
            o_Value.append("=").append(entry->second);
        }
    }
    return true;
}

// The entries of names that encode wrote; false when value is not its form or was written
// for names that lack one of these.
bool AptHashes::decode(std::string_view value, const Names& names, Entries& o_Entries) {
    // The names come in order, each once, so counting the wanted ones tells whether all are.
    std::size_t wantedNames = 0;
    // The name that the "=" tokens after it belong to. It points into the text of value, as the
    // tokens do.
    std::string_view name;
    bool wanted = false;
    std::string key;
    while (!value.empty()) {
        const std::size_t space = value.find(' ');
        std::string_view token = value.substr(0, space);
        value.remove_prefix(space == std::string_view::npos ? value.size() : space + 1);
        if (token.empty()) {
            return false;
        }
        if (token.front() != '=') {
            // The order must be strictly rising, so a repeated name is refused too and cannot be
            // counted twice.
            if (token <= name) {
                return false;
            }
            name = token;
            wanted = names.count(name) != 0;
            wantedNames += wanted ? 1 : 0;
            continue;
        }
        // "=5.2-1=amd64=<sha256>" loses its first '=', then first is 5 and second is 11, which
        // gives the version before 5, the architecture from 6 to 10 and the hash from 12 on.
        token.remove_prefix(1);
        const std::size_t first = token.find('=');
        const std::size_t second =
            first == std::string_view::npos ? first : token.find('=', first + 1);
        // Refuses an entry before any name, an empty version or architecture, and a further '=',
        // which would end up in the hash.
        if (name.empty() || second == std::string_view::npos || first == 0 || second == first + 1 ||
            !isSha256(token.substr(second + 1))) {
            return false;
        }
        // Entries of names no longer wanted are checked for form but not kept, so a value written
        // for more names still serves fewer.
        if (wanted) {
            o_Entries.emplace_back(keyOf(name, token.substr(0, first),
                                         token.substr(first + 1, second - first - 1), key),
                                   token.substr(second + 1));
        }
    }
    // A value for bash and zsh serves a request for bash (1 of 1) but not one for bash and curl (1
    // of 2).
    return wantedNames == names.size();
}

// Pieces may end anywhere in a line. The unfinished end waits in m_Partial: "Pack" followed by
// "age: bash\n" is parsed as one line. A line that lies whole inside a piece is parsed in place,
// without a copy.
void AptHashes::Index::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            m_Partial.append(bytes);
            return;
        }
        if (m_Partial.empty()) {
            line(bytes.substr(0, end));
        } else {
            m_Partial.append(bytes.substr(0, end));
            line(m_Partial);
            m_Partial.clear();
        }
        bytes.remove_prefix(end + 1);
    }
}

void AptHashes::Index::finish() {
    if (!m_Partial.empty()) {
        line(m_Partial);
        m_Partial.clear();
    }
    endOfEntry();
}

void AptHashes::Index::endOfEntry() {
    // An entry counts only with all four fields and a well-formed hash; checking the name here
    // keeps unwanted packages out of memory.
    if (!m_Name.empty() && !m_Version.empty() && !m_Architecture.empty() && isSha256(m_Sha256) &&
        m_Wanted(m_Name)) {
        std::string key;
        m_Entries.emplace_back(keyOf(m_Name, m_Version, m_Architecture, key), m_Sha256);
    }
    // Cleared even when the entry was dropped, or a field missing from the next entry would be
    // filled from this one. Several blank lines in a row thus add nothing.
    m_Name.clear();
    m_Version.clear();
    m_Architecture.clear();
    m_Sha256.clear();
}

void AptHashes::Index::line(std::string_view text) {
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        endOfEntry();
        return;
    }
    // A line that starts with a blank continues the field above, so text such as " Version: 2"
    // inside a description is not taken for a field.
    if (text.front() == ' ' || text.front() == '\t') {
        return;
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    const std::string_view field = text.substr(0, colon);
    std::string_view value = text.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    // Names are compared exactly, case included, and a field repeated within an entry replaces the
    // earlier value.
    if (field == "Package") {
        m_Name.assign(value);
    } else if (field == "Version") {
        m_Version.assign(value);
    } else if (field == "Architecture") {
        m_Architecture.assign(value);
    } else if (field == "SHA256") {
        m_Sha256.assign(value);
    }
}

// Empty when no index listed this exact combination. The view points into the table, so it must
// not outlive this object.
std::string_view AptHashes::sha256(std::string_view name, std::string_view version,
                                   std::string_view architecture) const {
    std::string key;
    const auto found = m_Hashes.find(keyOf(name, version, architecture, key));
    return found == m_Hashes.end() ? std::string_view() : std::string_view(found->second);
}

}  // namespace Dpkg
