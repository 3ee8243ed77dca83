// Archives are read through libzip, never unpacked to disk: the central directory is listed,
// and only the manifest, the pom.properties and nested archives are inflated, into memory.
#include "Archives.h"

#include "Ascii.h"

#include <qor/Utf8.h>

#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace Java {

namespace {

// Manifests and pom.properties are a few KiB; a larger one is no honest one.
constexpr std::uint64_t SmallEntryBytes = 1ULL << 20;
// Small entries are compressed well or not at all; the ratio tells a bomb only from here on.
constexpr std::uint64_t RatioFloor = 1ULL << 20;

// Copies the text without the blanks and tabs at both ends. Text of nothing but blanks has to
// return early, because substr with npos as its start would throw.
std::string trimmed(std::string_view text) {
    const std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(start, text.find_last_not_of(" \t") - start + 1));
}

// The strict size comparison asks for at least one character between the two ends.
// "META-INF/maven/pom.properties" is refused: its prefix and suffix would have to share one slash.
bool isPomProperties(std::string_view name) {
    constexpr std::string_view Start = "META-INF/maven/";
    constexpr std::string_view End = "/pom.properties";
    return name.size() > Start.size() + End.size() && name.substr(0, Start.size()) == Start &&
           name.substr(name.size() - End.size()) == End;
}

// Appends two lower-case digits per byte, high half first, so 0xa5 becomes "a5". What o_Text
// already holds is kept.
void appendHex(const std::uint8_t* bytes, std::size_t size, std::string& o_Text) {
    constexpr char Digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
        o_Text += Digits[bytes[i] >> 4];
        o_Text += Digits[bytes[i] & 15];
    }
}

// Runs both hashes over the same bytes, so that a file or a nested archive needs only one pass for
// its two digests.
struct Digests {
    sha1_ctx sha1{};
    sha256_ctx sha256{};

    Digests() {
        sha1_init(&sha1);
        sha256_init(&sha256);
    }
    void update(const void* bytes, std::size_t size) {
        sha1_update(&sha1, size, static_cast<const std::uint8_t*>(bytes));
        sha256_update(&sha256, size, static_cast<const std::uint8_t*>(bytes));
    }
    void finish(std::string& o_Sha1, std::string& o_Sha256) {
        // Sized for the longer SHA-256 digest, and reused after the SHA-1 digest has been written
        // out as text.
        std::uint8_t digest[SHA256_DIGEST_SIZE];
        sha1_digest(&sha1, SHA1_DIGEST_SIZE, digest);
        appendHex(digest, SHA1_DIGEST_SIZE, o_Sha1);
        sha256_digest(&sha256, SHA256_DIGEST_SIZE, digest);
        appendHex(digest, SHA256_DIGEST_SIZE, o_Sha256);
    }
};

// Closes an archive without writing anything back, and frees it on each way out of the scope that
// owns it.
struct ZipDiscard {
    void operator()(zip_t* zip) const { zip_discard(zip); }
};
using Zip = std::unique_ptr<zip_t, ZipDiscard>;

std::string zipError(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// Accepts both cases and gives -1 for any other character, which hexQuad passes on as its own
// failure.
int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

// The four hex digits at text[at], or -1.
long hexQuad(std::string_view text, std::size_t at) {
    // Fewer than four characters left is a failure too, so callers may pass a position at or past
    // the end of the text.
    if (at + 4 > text.size()) {
        return -1;
    }
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// One logical line of a properties text, its escapes resolved; key and value split at the
// first unescaped separator.
void parsePropertyLine(std::string_view line, std::string& o_Key, std::string& o_Value) {
    // Characters go to the key until its first unescaped separator, then to the value; the loop
    // itself does not need to know which.
    std::string* out = &o_Key;
    bool inKey = true;
    bool skipping = false;  // blanks and one separator after the key
    // Allows one '=' or ':' among the blanks after the key. In "a = =b" the blank ends the key,
    // the first '=' is swallowed as the separator, and the second one starts the value "=b".
    bool separatorSeen = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (skipping) {
            if (c == ' ' || c == '\t' || c == '\f') {
                continue;
            }
            if ((c == '=' || c == ':') && !separatorSeen) {
                separatorSeen = true;
                continue;
            }
            skipping = false;
        }
        // Only unescaped characters get here, since a backslash consumes its successor further
        // down: "a\=b=c" gives the key "a=b" and the value "c".
        if (inKey && (c == '=' || c == ':' || c == ' ' || c == '\t' || c == '\f')) {
            inKey = false;
            out = &o_Value;
            skipping = true;
            separatorSeen = c == '=' || c == ':';
            continue;
        }
        if (c != '\\') {
            // Each byte is taken as a code point of its own, as in Latin-1 text. Without the cast
            // to unsigned char, bytes from 0x80 on could turn into negative numbers.
            appendUtf8Bits(static_cast<unsigned char>(c), *out);
            continue;
        }
        // A backslash with nothing after it is dropped.
        if (++i == line.size()) {
            break;
        }
        const char escaped = line[i];
        if (escaped == 'u') {
            long point = hexQuad(line, i + 1);
            if (point < 0) {
                *out += 'u';
                continue;
            }
            // Moves from the 'u' to the last hex digit; the loop's own increment then steps past
            // it.
            i += 4;
            // Code points above 0xffff are written as two escapes, a high and a low surrogate,
            // which have to be joined into one point before encoding. A high surrogate without a
            // fitting low one is passed on as it is.
            if (point >= 0xd800 && point < 0xdc00 && i + 2 < line.size() && line[i + 1] == '\\' &&
                line[i + 2] == 'u') {
                // The four digits start after the last digit of the first escape, a backslash and
                // a 'u'. A failed read gives -1, which the range check below rejects.
                const long low = hexQuad(line, i + 3);
                if (low >= 0xdc00 && low < 0xe000) {
                    point = 0x10000 + ((point - 0xd800) << 10) + (low - 0xdc00);
                    i += 6;
                }
            }
            appendUtf8Bits(static_cast<std::uint32_t>(point), *out);
        } else {
            *out += escaped == 't'   ? '\t'
                    : escaped == 'n' ? '\n'
                    : escaped == 'r' ? '\r'
                    : escaped == 'f' ? '\f'
                                     : escaped;
        }
    }
}

// Reads one file on disk or in memory together with the archives nested in it. read() lists an
// archive and adds its identities, readEntry() inflates what it needs, and readBytes() opens a
// nested archive and calls read() again one level deeper. One Reader serves the whole recursion,
// so the limit on inflated bytes covers the file with all its nesting. A refused entry is reported
// as a problem and the rest is still read.
class Reader {
public:
    // The limits and both lists are held by reference and must outlive the Reader. Results are
    // appended, so the lists may already hold those of other archives.
    Reader(const Limits& limits, std::vector<Identity>& o_Identities,
           std::vector<Problem>& o_Problems)
        : m_Limits(limits), m_Identities(o_Identities), m_Problems(o_Problems) {}

    // Reads the open archive; false when it was refused.
    bool read(zip_t* zip, const std::string& path, unsigned depth, std::string_view fileName,
              std::string sha1, std::string sha256) {
        const zip_int64_t count = zip_get_num_entries(zip, 0);
        // Checked before any entry is looked at, so an oversized directory costs no walk through
        // its names.
        if (count < 0 || static_cast<std::uint64_t>(count) > m_Limits.entries) {
            problem(path, "holds " + std::to_string(count) + " entries, more than the " +
                              std::to_string(m_Limits.entries) + " allowed; not read");
            return false;
        }
        // -1 stands for no manifest. Should several entries match, the last one listed is used.
        zip_int64_t manifest = -1;
        std::vector<zip_int64_t> poms;
        std::vector<zip_int64_t> nested;
        std::string firstTrick;
        std::size_t tricks = 0;
        for (zip_int64_t index = 0; index < count; ++index) {
            const char* entry = zip_get_name(zip, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
            if (entry == nullptr) {
                continue;
            }
            const std::string_view name(entry);
            // Tested before the name is sorted into a kind, so such an entry is never inflated,
            // whatever else its name matches. Only the first is named in the problem and the
            // others are counted: three of them give one report with "and 2 more".
            if (leavesArchive(name)) {
                if (tricks++ == 0) {
                    firstTrick = name;
                }
                continue;
            }
            if (Ascii::equalsIgnoringCase(name, "META-INF/MANIFEST.MF")) {
                manifest = index;
            } else if (isPomProperties(name)) {
                poms.push_back(index);
            } else if (isArchiveName(name) && name.back() != '/') {
                // A name ending in '/' is a folder entry, even if the folder is called like an
                // archive.
                nested.push_back(index);
            }
        }
        if (tricks != 0) {
            problem(path, "entry \"" + firstTrick + "\"" +
                              (tricks > 1 ? " and " + std::to_string(tricks - 1) + " more" : "") +
                              " would be unpacked outside the archive; passed over");
        }

        // Holds what all rows of this archive share. Each pom.properties gets a copy of it with
        // its own coordinates, and the fallback row below is made from the original.
        Identity identity;
        identity.archive = path;
        identity.depth = depth;
        identity.sha1 = std::move(sha1);
        identity.sha256 = std::move(sha256);
        std::string text;
        if (manifest >= 0 && readEntry(zip, manifest, path, SmallEntryBytes, text)) {
            identity.manifest = parseManifest(text);
        }
        // This archive's rows begin here. The list is shared with the enclosing archives, whose
        // rows lie before this index.
        const std::size_t first = m_Identities.size();
        bool hasOwn = false;
        for (const zip_int64_t pom : poms) {
            if (!readEntry(zip, pom, path, SmallEntryBytes, text)) {
                continue;
            }
            Identity found = identity;
            found.source = Source::PomProperties;
            found.pomEntry = zip_get_name(zip, static_cast<zip_uint64_t>(pom), ZIP_FL_ENC_RAW);
            // Where a key occurs twice, the later value replaces the earlier one.
            for (auto& [key, value] : parseProperties(text)) {
                if (key == "groupId") {
                    found.groupId = std::move(value);
                } else if (key == "artifactId") {
                    found.artifactId = std::move(value);
                } else if (key == "version") {
                    found.version = std::move(value);
                }
            }
            if (found.artifactId.empty()) {
                problem(path, found.pomEntry + " names no artifactId; passed over");
                continue;
            }
            found.name = found.artifactId;
            // The count is of the entries listed, not of those that could be read. With two listed
            // and one unreadable, the remaining one still has to pass isOwn to count as the
            // archive's own.
            hasOwn = hasOwn || poms.size() == 1 || isOwn(found.artifactId, identity, fileName);
            m_Identities.push_back(std::move(found));
        }
        // One pom.properties is the archive's own; a shaded jar that holds several, none of them
        // its own, is still a row of its own, first.
        if (!hasOwn) {
            // Also reached when there is no pom.properties, or when the only one was unreadable or
            // named no artifactId, so each archive that gets this far has at least one row.
            fromManifestOrName(identity, fileName);
            m_Identities.insert(m_Identities.begin() + static_cast<std::ptrdiff_t>(first),
                                std::move(identity));
        }
        // Taken before the nested archives are read, since they append their rows to the same
        // list. The rows from first up to last are therefore this archive's own.
        const std::size_t last = m_Identities.size();

        for (const zip_int64_t index : nested) {
            const std::string entry =
                zip_get_name(zip, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
            const std::string inner = path + "!/" + entry;
            // The file itself has depth 0, so a limit of 2 admits archives at depths 1 and 2. The
            // check comes before the entry is inflated and spends none of the byte allowance.
            if (depth + 1 > m_Limits.depth) {
                problem(inner, "nested deeper than " + std::to_string(m_Limits.depth) +
                                   " archives; not read");
                continue;
            }
            if (!readEntry(zip, index, path, m_Limits.entryBytes, text)) {
                continue;
            }
            const std::size_t slash = entry.rfind('/');
            // The nested archive is read straight from text, which must stay unchanged until the
            // call returns. The recursive read() has a text of its own, so one inflated archive
            // per level is in memory at a time.
            if (readBytes(
                    text, inner, depth + 1,
                    std::string_view(entry).substr(slash == std::string::npos ? 0 : slash + 1))) {
                // Rows are addressed by index, because the rows appended by the nested read may
                // have moved the list's storage. Only archives that were read are noted, and only
                // on their direct parent's rows.
                for (std::size_t own = first; own < last; ++own) {
                    m_Identities[own].nested.push_back(inner);
                }
            }
        }
        return true;
    }

    // Reads an archive held in memory; false when it is none or was refused.
    bool readBytes(std::string_view bytes, const std::string& path, unsigned depth,
                   std::string_view fileName) {
        Digests digests;
        // The digests are those of the nested archive's inflated bytes, so they equal the digests
        // of the same archive lying on disk by itself.
        digests.update(bytes.data(), bytes.size());
        std::string sha1;
        std::string sha256;
        digests.finish(sha1, sha256);
        zip_error_t error;
        zip_error_init(&error);
        // The 0 leaves the buffer with the caller: libzip neither copies nor frees it, so the
        // bytes must outlive the open archive.
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        zip_t* zip = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
        if (zip == nullptr) {
            // libzip takes over the source only when opening succeeds; after a failure it still
            // has to be freed here.
            if (source != nullptr) {
                zip_source_free(source);
            }
            problem(path, std::string("is no zip archive: ") + zip_error_strerror(&error));
            zip_error_fini(&error);
            return false;
        }
        zip_error_fini(&error);
        // Discards the archive when this function returns, while the caller still holds the bytes
        // it reads from.
        const Zip owned(zip);
        return read(zip, path, depth, fileName, std::move(sha1), std::move(sha256));
    }

private:
    // Whether a pom.properties of artifactId is the archive's own, among several: the name of
    // its file (whose classifier may follow, "-shaded", "-all"), its manifest's
    // Bundle-SymbolicName (or the symbolic name's last part) or Implementation-Title, compared
    // without regard to case, '-', '_' and '.'. Libraries shaded into it name others.
    static bool isOwn(std::string_view artifactId, const Identity& archive,
                      std::string_view fileName) {
        const std::string artifact = folded(artifactId);
        std::string_view symbolic = archive.attribute("Bundle-SymbolicName");
        // Directives may follow the symbolic name: "org.example.foo;singleton:=true" is cut to
        // "org.example.foo", whose last part is "foo". Without a ';' the whole value is kept.
        symbolic = Ascii::trimmed(symbolic.substr(0, symbolic.find(';')));
        const std::size_t dot = symbolic.rfind('.');
        const std::string fromFile = nameFromFile(fileName).first;
        // Allows a classifier after the name. For the artifactId "foo-bar" and the file name part
        // "foo_bar-all", the character at index 7 is '-' and the seven before it fold to "foobar",
        // as the artifactId does. Asking for the '-' keeps "foo-barista" from matching.
        if (fromFile.size() > artifactId.size() && fromFile[artifactId.size()] == '-' &&
            folded(std::string_view(fromFile).substr(0, artifactId.size())) == artifact) {
            return true;
        }
        for (const std::string_view name :
             {std::string_view(fromFile), symbolic,
              dot == std::string_view::npos ? std::string_view() : symbolic.substr(dot + 1),
              Ascii::trimmed(archive.attribute("Implementation-Title"))}) {
            if (folded(name) == artifact) {
                return true;
            }
        }
        return false;
    }

    // Lower-cases the name and drops '-', '_' and '.', so that "Foo-Bar", "foo_bar" and "foo.bar"
    // all compare as "foobar".
    static std::string folded(std::string_view name) {
        std::string text;
        for (const char c : name) {
            if (c != '-' && c != '_' && c != '.') {
                text += Ascii::lower(c);
            }
        }
        return text;
    }

    // Names an archive that has no pom.properties of its own. The first attribute that is not
    // empty gives the name, in the order symbolic name, implementation title, bundle name; without
    // one, name and version come from the file name.
    static void fromManifestOrName(Identity& o_Identity, std::string_view fileName) {
        std::string_view symbolic = o_Identity.attribute("Bundle-SymbolicName");
        symbolic = symbolic.substr(0, symbolic.find(';'));
        for (const std::string_view name : {symbolic, o_Identity.attribute("Implementation-Title"),
                                            o_Identity.attribute("Bundle-Name")}) {
            if (!name.empty()) {
                o_Identity.source = Source::Manifest;
                o_Identity.name = trimmed(name);
                o_Identity.version = trimmed(o_Identity.attribute("Bundle-Version"));
                // The version is looked up apart from the attribute that gave the name. If both
                // version attributes are missing it stays empty; the file name is not consulted
                // once the manifest has given a name.
                if (o_Identity.version.empty()) {
                    o_Identity.version = trimmed(o_Identity.attribute("Implementation-Version"));
                }
                return;
            }
        }
        o_Identity.source = Source::FileName;
        auto [name, version] = nameFromFile(fileName);
        o_Identity.name = std::move(name);
        o_Identity.version = std::move(version);
    }

    // Inflates entry index of the archive at path into o_Bytes, at most limit bytes and within
    // the ratio and the file's total; false with a problem when it is refused or unreadable.
    bool readEntry(zip_t* zip, zip_int64_t index, const std::string& path, std::uint64_t limit,
                   std::string& o_Bytes) {
        zip_stat_t status;
        zip_stat_init(&status);
        const auto at = static_cast<zip_uint64_t>(index);
        const char* name = zip_get_name(zip, at, ZIP_FL_ENC_RAW);
        const std::string shown = path + "!/" + (name == nullptr ? "?" : name);
        // The checks below rest on both sizes, so an entry for which libzip cannot give them is
        // refused.
        if (zip_stat_index(zip, at, 0, &status) != 0 ||
            (status.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) !=
                (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) {
            problem(shown, "has no size in the archive; not read");
            return false;
        }
        // This is the size that the archive claims. It is checked before any memory is set aside,
        // and the reading below neither stores more than it nor accepts an entry that holds more.
        if (status.size > limit) {
            problem(shown, "inflates to " + std::to_string(status.size) + " bytes, more than the " +
                               std::to_string(limit) + " allowed; not read");
            return false;
        }
        // A ratio limit of 100 refuses 300 MiB held in 1 MiB. The maximum with 1 avoids a division
        // by zero for a compressed size of 0. Manifests and pom.properties do not reach this test,
        // as their size limit equals the floor.
        if (status.size > RatioFloor &&
            status.size / std::max<std::uint64_t>(status.comp_size, 1) > m_Limits.ratio) {
            problem(shown,
                    "inflates " +
                        std::to_string(status.size / std::max<std::uint64_t>(status.comp_size, 1)) +
                        " times its size, more than the " + std::to_string(m_Limits.ratio) +
                        " allowed; not read");
            return false;
        }
        // Compared with what is left, not by adding to m_Inflated, since a huge claimed size could
        // overflow the sum. The subtraction cannot wrap: this check keeps m_Inflated from passing
        // the total.
        if (status.size > m_Limits.totalBytes - m_Inflated) {
            problem(shown, "would take the bytes inflated for the file past the " +
                               std::to_string(m_Limits.totalBytes) + " allowed; not read");
            return false;
        }
        zip_file_t* file = zip_fopen_index(zip, at, 0);
        if (file == nullptr) {
            problem(shown, std::string("cannot be read: ") + zip_strerror(zip));
            return false;
        }
        o_Bytes.resize(status.size);
        std::uint64_t done = 0;
        bool good = true;
        // A read may deliver less than was asked for, so it is repeated until the claimed size is
        // reached. An end or an error before that makes the entry damaged.
        while (done < status.size) {
            const zip_int64_t got = zip_fread(file, &o_Bytes[done], status.size - done);
            if (got <= 0) {
                good = false;
                break;
            }
            done += static_cast<std::uint64_t>(got);
        }
        char extra = 0;
        // Bytes beyond the size the directory gives, or a checksum that does not match.
        good = good && zip_fread(file, &extra, 1) == 0;
        // The reason is copied before zip_fclose frees the file it belongs to. A failure on
        // closing is considered only if reading went well, so the first reason is kept.
        std::string why = good ? "" : zip_file_strerror(file);
        if (zip_fclose(file) != 0 && good) {
            good = false;
            why = "its checksum does not match";
        }
        // Bytes of a failed entry count as well, so damaged entries use up the allowance like good
        // ones. On failure o_Bytes may be partly filled and is not to be used.
        m_Inflated += done;
        if (!good) {
            problem(shown, "cannot be read: " + (why.empty() ? std::string("damaged") : why));
            return false;
        }
        return true;
    }

    void problem(const std::string& archive, std::string reason) {
        m_Problems.push_back({archive, std::move(reason)});
    }

    const Limits& m_Limits;
    std::vector<Identity>& m_Identities;
    std::vector<Problem>& m_Problems;
    // Bytes inflated so far from the file and its nested archives. It only grows; freeing a nested
    // archive's text gives nothing back.
    std::uint64_t m_Inflated = 0;
};

// The result points into path, which must outlive it. A path without '/' is returned whole.
std::string_view fileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

// Reads with pread at an offset of its own, so the descriptor's position neither matters nor
// changes. The digests are written only on success, o_Why only on failure.
bool fileDigests(int descriptor, std::string& o_Sha1, std::string& o_Sha256, std::string& o_Why) {
    Digests digests;
    std::vector<char> buffer(1U << 20);
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(descriptor, buffer.data(), buffer.size(), offset);
        // A signal interrupted the read before it delivered anything; the same offset is tried
        // again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            o_Why = std::string("cannot be read: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) {
            break;
        }
        digests.update(buffer.data(), static_cast<std::size_t>(got));
        offset += got;
    }
    digests.finish(o_Sha1, o_Sha256);
    return true;
}

bool readArchive(int descriptor, const std::string& path, const std::string& sha1,
                 const std::string& sha256, const Limits& limits,
                 std::vector<Identity>& o_Identities, std::vector<Problem>& o_Problems) {
    // libzip takes over the descriptor it is given and closes it, while the caller's has to stay
    // open. The duplicate is what it gets, and it is not inherited by programs started meanwhile.
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        o_Problems.push_back({path, std::string("cannot be read: ") + std::strerror(errno)});
        return false;
    }
    int error = 0;
    // On success the archive owns the duplicate; on failure it is still ours and is closed below.
    zip_t* zip = zip_fdopen(own, 0, &error);
    if (zip == nullptr) {
        ::close(own);
        o_Problems.push_back({path, "is no zip archive: " + zipError(error)});
        return false;
    }
    const Zip owned(zip);
    Reader reader(limits, o_Identities, o_Problems);
    return reader.read(zip, path, 0, fileNameOf(path), sha1, sha256);
}

bool readFile(int descriptor, const std::string& path, const Limits& limits, Reading& o_Reading) {
    std::string sha1;
    std::string sha256;
    std::string why;
    if (!fileDigests(descriptor, sha1, sha256, why)) {
        o_Reading.problems.push_back({path, why});
        return false;
    }
    // The result is left out on purpose of the return value: true says that the file's bytes could
    // be read and hashed. A file that is no archive, or a refused one, shows in the problems
    // instead.
    readArchive(descriptor, path, sha1, sha256, limits, o_Reading.identities, o_Reading.problems);
    return true;
}

bool readArchive(std::string_view bytes, const std::string& path, const Limits& limits,
                 std::vector<Identity>& o_Identities, std::vector<Problem>& o_Problems) {
    // A new Reader for each call, so the allowance of inflated bytes starts afresh with each
    // outermost archive.
    Reader reader(limits, o_Identities, o_Problems);
    return reader.readBytes(bytes, path, 0, fileNameOf(path));
}

// Returns the attributes of the main section in file order, duplicates included. Lines may end in
// CR, LF or both.
std::vector<std::pair<std::string, std::string>> parseManifest(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> attributes;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        end = end == std::string_view::npos ? text.size() : end;
        const std::string_view line = text.substr(at, end - at);
        at = end;
        if (at < text.size() && text[at] == '\r') {
            ++at;
        }
        if (at < text.size() && text[at] == '\n') {
            ++at;
        }
        // An empty line ends the main section; the sections for single entries after it are not
        // read.
        if (line.empty()) {
            break;
        }
        // A leading blank marks the continuation of the value before it, and only that blank is
        // dropped: "org.exa" followed by " mple" gives "org.example".
        if (line[0] == ' ') {
            if (!attributes.empty()) {
                attributes.back().second.append(line.substr(1));
            }
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            continue;
        }
        std::string_view value = line.substr(colon + 1);
        // Only the one blank that belongs to the separator is removed; further blanks stay part of
        // the value.
        if (!value.empty() && value[0] == ' ') {
            value.remove_prefix(1);
        }
        attributes.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return attributes;
}

// First joins continued lines into one logical line, then lets parsePropertyLine split it and
// resolve the escapes. Pairs keep the order of the text, and a repeated key appears repeatedly.
std::vector<std::pair<std::string, std::string>> parseProperties(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string logical;
    std::size_t at = 0;
    while (at < text.size()) {
        logical.clear();
        bool continued = true;
        bool first = true;
        while (continued && at < text.size()) {
            std::size_t end = text.find_first_of("\r\n", at);
            end = end == std::string_view::npos ? text.size() : end;
            std::string_view line = text.substr(at, end - at);
            at = end;
            if (at < text.size() && text[at] == '\r') {
                ++at;
            }
            if (at < text.size() && text[at] == '\n') {
                ++at;
            }
            const std::size_t start = line.find_first_not_of(" \t\f");
            line = start == std::string_view::npos ? std::string_view() : line.substr(start);
            // Blank lines and comments count only at the start of a logical line; within a
            // continued one, a line beginning with '#' is content. The position is already past
            // the line, so the break moves on to the next.
            if (first && (line.empty() || line[0] == '#' || line[0] == '!')) {
                break;
            }
            first = false;
            // Only an odd number of trailing backslashes continues the line, as each pair is one
            // escaped backslash. Of three, the last is removed as the continuation mark, and the
            // other two later resolve to one.
            std::size_t backslashes = 0;
            while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') {
                ++backslashes;
            }
            continued = backslashes % 2 == 1;
            logical.append(line.substr(0, line.size() - (continued ? 1 : 0)));
        }
        if (logical.empty()) {
            continue;
        }
        std::string key;
        std::string value;
        parsePropertyLine(logical, key, value);
        pairs.emplace_back(std::move(key), std::move(value));
    }
    return pairs;
}

// Judges the name alone, with '/' and '\' both as separators, since some systems unpack either as
// a folder boundary.
bool leavesArchive(std::string_view entry) {
    if (entry.empty()) {
        return false;
    }
    // Absolute paths and names with a drive letter, such as "C:x", leave the target folder without
    // any "..".
    if (entry[0] == '/' || entry[0] == '\\' ||
        (entry.size() >= 2 && entry[1] == ':' && Ascii::lower(entry[0]) >= 'a' &&
         Ascii::lower(entry[0]) <= 'z')) {
        return true;
    }
    // Compares whole components, so "a/../b" is refused even though it would stay inside, while
    // "..a" passes. The start may equal the size after a trailing separator; the last component is
    // then empty.
    for (std::size_t start = 0; start <= entry.size();) {
        std::size_t end = entry.find_first_of("/\\", start);
        end = end == std::string_view::npos ? entry.size() : end;
        if (entry.substr(start, end - start) == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace Java
