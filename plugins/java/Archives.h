// What a Java archive (jar, war, ear: a zip file) says it is, and the archives nested in it.
//
// Each archive gives one identity per META-INF/maven/**/pom.properties it holds (groupId,
// artifactId, version: a shaded jar holds several), else one from the main section of
// META-INF/MANIFEST.MF (Implementation-*, Bundle-*), else one from its file name
// ("name-1.2.3.jar"). A shaded jar none of whose several pom.properties is its own (by its
// file's or its manifest's name) gives one from its manifest or file name too, first. Every
// identity carries the SHA-1 and SHA-256 of the archive's own bytes, as Maven Central indexes them
// (for a nested archive, its bytes once inflated).
//
// Entries ending in .jar, .war or .ear are read as archives in turn, down to a bounded depth.
// Refused, each with a problem, and never inflated: an archive of more entries than allowed, an
// entry larger than allowed or inflating more than the allowed ratio, what would take the bytes
// inflated for one file past its total, an entry name that would leave the archive when
// unpacked ("..", an absolute or a Windows path), and archives nested deeper than allowed.
#pragma once

#include "Identity.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Java {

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

// The file open at descriptor, path being its name, read whole: its digests (fileDigests), then
// its archive (readArchive). False when it could not be read to its end, its problem then in
// o_Reading: a reading that tells nothing of the file's bytes.
bool readFile(int descriptor, const std::string& path, const Limits& limits, Reading& o_Reading);

// The same for an archive held in memory.
bool readArchive(std::string_view bytes, const std::string& path, const Limits& limits,
                 std::vector<Identity>& o_Identities, std::vector<Problem>& o_Problems);

// The main section of a manifest: "Name: value" lines, continuation lines (one leading space)
// joined, up to the first empty line.
std::vector<std::pair<std::string, std::string>> parseManifest(std::string_view text);

// The pairs of a Java properties text: "key=value", "key: value" or "key value", comments
// ("#", "!"), backslash escapes (\uXXXX as UTF-8) and continued lines.
std::vector<std::pair<std::string, std::string>> parseProperties(std::string_view text);

// Whether an entry name would be unpacked outside the folder it is unpacked into.
bool leavesArchive(std::string_view entry);

}  // namespace Java
