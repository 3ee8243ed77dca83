// What a Java archive (jar, war, ear: a zip file) says it is, and the archives nested in it.
//
// Each archive gives one identity per META-INF/maven/**/pom.properties it holds (groupId,
// artifactId, version: a shaded jar holds several), else one from the main section of
// META-INF/MANIFEST.MF (Implementation-*, Bundle-*), else one from its file name
// ("name-1.2.3.jar"). Every identity carries the SHA-1 and SHA-256 of the archive's own bytes,
// as Maven Central indexes them (for a nested archive, its bytes once inflated).
//
// Entries ending in .jar, .war or .ear are read as archives in turn, down to a bounded depth.
// Refused, each with a problem, and never inflated: an archive of more entries than allowed, an
// entry larger than allowed or inflating more than the allowed ratio, what would take the bytes
// inflated for one file past its total, an entry name that would leave the archive when
// unpacked ("..", an absolute or a Windows path), and archives nested deeper than allowed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Java {

struct Limits {
    // Levels of archives inside archives below the file itself.
    unsigned depth = 4;
    std::uint64_t entries = 65536;
    // Largest nested archive, inflated (manifests and pom.properties: 1 MiB).
    std::uint64_t entryBytes = 256ULL << 20;
    // Bytes inflated for one file on disk, its nested archives together.
    std::uint64_t totalBytes = 1ULL << 30;
    // Largest inflated/compressed size of an entry that is read.
    std::uint64_t ratio = 200;
};

enum class Source { PomProperties, Manifest, FileName };

struct Identity {
    // The archive: the file's path, then "!/<entry>" per level of nesting.
    std::string archive;
    unsigned depth = 0;
    Source source = Source::FileName;
    // groupId and artifactId from pom.properties alone; name is the artifactId, the manifest's
    // Bundle-SymbolicName, Implementation-Title or Bundle-Name, or the file name's.
    std::string groupId;
    std::string artifactId;
    std::string name;
    std::string version;
    // The pom.properties entry it came from.
    std::string pomEntry;
    std::string sha1;    // lower-case hex
    std::string sha256;  // lower-case hex
    // The archive's manifest main section, in order.
    std::vector<std::pair<std::string, std::string>> manifest;
    // The archives directly inside it, as archive names them.
    std::vector<std::string> nested;

    // The value of a manifest attribute (names compared without regard to case), or "".
    std::string_view attribute(std::string_view name) const;
};

struct Problem {
    std::string archive;
    std::string reason;
};

// The SHA-1 and SHA-256 (lower-case hex) of the file open at descriptor, read whole; false
// with o_Why when it cannot be read.
bool fileDigests(int descriptor, std::string& o_Sha1, std::string& o_Sha256, std::string& o_Why);

// Reads the archive file open at descriptor, path being its name and sha1 and sha256 its
// digests, with all its nested archives: their identities appended to o_Identities (an
// archive before those inside it), what was refused or unreadable to o_Problems. False when
// the file itself is no archive that can be read (its problem is then in o_Problems).
bool readArchive(int descriptor, const std::string& path, const std::string& sha1,
                 const std::string& sha256, const Limits& limits,
                 std::vector<Identity>& o_Identities, std::vector<Problem>& o_Problems);

// The same for an archive held in memory.
bool readArchive(std::string_view bytes, const std::string& path, const Limits& limits,
                 std::vector<Identity>& o_Identities, std::vector<Problem>& o_Problems);

// The main section of a manifest: "Name: value" lines, continuation lines (one leading space)
// joined, up to the first empty line.
std::vector<std::pair<std::string, std::string>> parseManifest(std::string_view text);

// The pairs of a Java properties text: "key=value", "key: value" or "key value", comments
// ("#", "!"), backslash escapes (\uXXXX as UTF-8) and continued lines.
std::vector<std::pair<std::string, std::string>> parseProperties(std::string_view text);

// Name and version from an archive's file name: "log4j-1.2-api-2.19.0.jar" gives
// "log4j-1.2-api" and "2.19.0" (the version starts at the last "-<digit>"); without one, the
// whole stem and no version.
std::pair<std::string, std::string> nameFromFile(std::string_view fileName);

// Whether an entry name would be unpacked outside the folder it is unpacked into.
bool leavesArchive(std::string_view entry);

}  // namespace Java
