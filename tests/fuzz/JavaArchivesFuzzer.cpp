// A Java archive from memory: a zip file whose manifest, pom.properties and nested archives
// are read as the java plug-in reads a file, and its reading put in a cache line and back; the
// same bytes also as a manifest, a properties text and a cache line.
#include "FuzzCheck.h"

#include "Archives.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Small bounds, so that each run stays fast and a bomb is refused at once.
    Java::Limits limits;
    limits.depth = 2;
    limits.entries = 512;
    limits.entryBytes = 1U << 20;
    limits.totalBytes = 4U << 20;
    Java::Reading reading;
    std::vector<Java::Identity>& identities = reading.identities;
    std::vector<Java::Problem>& problems = reading.problems;
    const bool read = Java::readArchive(bytes, "/f.jar", limits, identities, problems);
    FUZZ_CHECK(read || !problems.empty(), "an archive that is not read says why");
    FUZZ_CHECK(!read || !identities.empty(), "an archive read gives its own identity");
    for (const Java::Identity& identity : identities) {
        FUZZ_CHECK(identity.sha1.size() == 40 && identity.sha256.size() == 64, "digests in hex");
        FUZZ_CHECK(identity.depth <= limits.depth, "nesting stays within its bound");
        FUZZ_CHECK(!identity.name.empty() || identity.source != Java::Source::PomProperties,
                   "a pom.properties identity has its artifactId");
    }
    std::string line;
    FUZZ_CHECK(Java::encodeReading(reading, "/f.jar", line), "a reading's paths are the file's");
    Java::Reading back;
    std::string again;
    FUZZ_CHECK(Java::decodeReading(line, "/f.jar", back) &&
                   Java::encodeReading(back, "/f.jar", again) && again == line,
               "a reading comes back from its line");
    if (Java::decodeReading(bytes, "/f.jar", back)) {
        FUZZ_CHECK(Java::encodeReading(back, "/f.jar", line) &&
                       Java::decodeReading(line, "/f.jar", reading),
                   "a line read back is written again");
    }
    Java::parseManifest(bytes);
    Java::parseProperties(bytes);
    return 0;
}
