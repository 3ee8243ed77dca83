// What a Java archive says it is (Archives.h reads it), and a file's reading put as one line of
// text, so that a cache of readings (FileCache.h) keeps it for a file that does not change.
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

// What was found in one file on disk: its identities (an archive before those inside it) and
// what was refused or unreadable.
struct Reading {
    std::vector<Identity> identities;
    std::vector<Problem> problems;
};

// Whether a name ends in .jar, .war or .ear, in any case.
bool isArchiveName(std::string_view name);

// Name and version from an archive's file name: "log4j-1.2-api-2.19.0.jar" gives
// "log4j-1.2-api" and "2.19.0" (the version starts at the last "-<digit>"); without one, the
// whole stem and no version.
std::pair<std::string, std::string> nameFromFile(std::string_view fileName);

// The reading of the file at path as one line (no line feed), every path in it relative to
// path, so that the file reads back under another folder's name; false when a path in it is not
// below path.
bool encodeReading(const Reading& reading, const std::string& path, std::string& o_Line);

// The reading of the file at path from a line of encodeReading; false when the line is no such
// line, or one of a file of another name (whose name gives rows of their own).
bool decodeReading(std::string_view line, const std::string& path, Reading& o_Reading);

}  // namespace Java
