// The "java" plug-in: the Java archives (jar, war, ear) found in folders under a root, with the
// archives nested in them, each identified as Archives.h tells. No Java is ever run.
//
//   plug-in properties: "root", "paths", "users", "otherMounts", "maxFileSize", "maxFiles",
//                       "maxSeconds", "maxDepth": where to look and at what cost (FileWalk.h);
//                       paths default to DefaultPaths below;
//                       "maxNesting", "maxEntries", "maxEntrySize", "maxInflated", "maxRatio":
//                       the limits of Java::Limits (defaults there);
//                       "skip": names of folders not entered, separated by ':' (default none);
//                       "digestcache": the folder of the cache of what each file held: its
//                       identities with their digests, and its problems (FileCache.h; default
//                       FileCache::defaultDirectory() for this machine's root, none for
//                       another; "none": no cache)
//   "java.packages" list expression: per archive, in path order and each before the archives
//                   inside it, one code per identity: the archive's path ("<file>!/<entry>"
//                   for a nested one), followed by "#<groupId>:<artifactId>" for each
//                   pom.properties of an archive of more than one row (its own row, from
//                   its manifest or file name, keeps its path alone)
//   "java.field"    info expression; properties "code" and "field": a field of Fields below,
//                   or an attribute of the manifest's main section
//
// Files read: regular files whose names end in .jar, .war or .ear (in any case) and that begin
// with a zip signature.
#include "ArchiveReader.h"
#include "Backend.h"
#include "Catalogue.h"
#include "FileCache.h"
#include "FileWalk.h"
#include "Identity.h"
#include "Purl.h"

#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::string_view DefaultPaths =
    "/usr/share/java:/usr/lib:/usr/local:/opt:/srv:/var/lib/tomcat9:/var/lib/tomcat10:"
    "/var/lib/jetty9";

bool isZip(std::string_view head) {
    return head.size() >= 4 && head.substr(0, 2) == "PK" &&
           ((head[2] == '\x03' && head[3] == '\x04') || (head[2] == '\x05' && head[3] == '\x06'));
}

const char* sourceName(Java::Source source) {
    switch (source) {
        case Java::Source::PomProperties:
            return "pom.properties";
        case Java::Source::Manifest:
            return "manifest";
        case Java::Source::FileName:
            break;
    }
    return "file name";
}

class Archives : public Catalogue::Catalogue {
public:
    // identities: those of one file, an archive's before those inside it.
    void add(std::vector<Java::Identity> identities) {
        const std::size_t first = m_Identities.size();
        for (std::size_t at = 0; at < identities.size();) {
            std::size_t end = at + 1;
            while (end < identities.size() && identities[end].archive == identities[at].archive) {
                ++end;
            }
            for (std::size_t own = at; own < end; ++own) {
                const Java::Identity& identity = identities[own];
                std::string code = identity.archive;
                // The archive's own row keeps its path alone beside the libraries shaded in it.
                if (end - at > 1 && identity.source == Java::Source::PomProperties) {
                    code += "#" + identity.groupId + ":" + identity.artifactId;
                    if (!m_Seen.insert(code).second) {
                        code = identity.archive + "#" + identity.pomEntry;
                    }
                }
                m_Codes.push_back(toWide(code));
                m_ByArchive.emplace(identity.archive, first + own);
            }
            at = end;
        }
        for (Java::Identity& identity : identities) {
            m_Identities.push_back(std::move(identity));
        }
    }

    std::size_t size() const override { return m_Codes.size(); }
    const std::wstring& code(std::size_t package) const override { return m_Codes[package]; }

    bool field(std::size_t package, std::string_view name, std::wstring& o_Value) const override {
        const Java::Identity& identity = m_Identities[package];
        std::string value;
        if (name == "archive") {
            value = identity.archive;
        } else if (name == "file") {
            value = identity.archive.substr(0, identity.archive.find("!/"));
        } else if (name == "depth") {
            value = std::to_string(identity.depth);
        } else if (name == "source") {
            value = sourceName(identity.source);
        } else if (name == "group") {
            value = identity.groupId;
        } else if (name == "artifact") {
            value = identity.artifactId;
        } else if (name == "name") {
            value = identity.name;
        } else if (name == "version") {
            value = identity.version;
        } else if (name == "vendor") {
            value = identity.attribute("Implementation-Vendor");
            if (value.empty()) {
                value = identity.attribute("Bundle-Vendor");
            }
        } else if (name == "pom") {
            value = identity.pomEntry;
        } else if (name == "sha1") {
            value = identity.sha1;
        } else if (name == "sha256") {
            value = identity.sha256;
        } else if (name == "depends") {
            for (const std::string& inner : identity.nested) {
                const auto [from, to] = m_ByArchive.equal_range(inner);
                std::vector<std::size_t> rows;
                for (auto at = from; at != to; ++at) {
                    rows.push_back(at->second);
                }
                std::sort(rows.begin(), rows.end());
                for (const std::size_t row : rows) {
                    value += value.empty() ? "" : ", ";
                    encodeUtf8(m_Codes[row], value);
                }
            }
        } else if (name == "purl") {
            if (identity.groupId.empty()) {
                return false;
            }
            Purl::Parts parts;
            parts.type = "maven";
            parts.space = identity.groupId;
            parts.name = identity.artifactId;
            parts.version = identity.version;
            std::string why;
            Purl::build(parts, value, why);
        } else {
            value = identity.attribute(name);
        }
        if (value.empty()) {
            return false;
        }
        decodeUtf8(value, o_Value, NulByte::Keep);
        return true;
    }

private:
    std::vector<Java::Identity> m_Identities;
    std::vector<std::wstring> m_Codes;
    std::unordered_set<std::string> m_Seen;
    std::unordered_multimap<std::string, std::size_t> m_ByArchive;
};

// libzip turns the DOS time of every entry into a time_t with mktime(), and glibc without TZ
// looks at /etc/localtime again on each call: a stat per entry, a quarter of a million on a
// machine with a few hundred jars. TZ naming that same file reads it once; it is set only
// while the archives are read, and only where it was unset.
class LocalTimeOnce {
public:
    LocalTimeOnce()
        : m_Set(std::getenv("TZ") == nullptr && ::setenv("TZ", ":/etc/localtime", 0) == 0) {}
    ~LocalTimeOnce() {
        if (m_Set) {
            ::unsetenv("TZ");
        }
    }
    LocalTimeOnce(const LocalTimeOnce&) = delete;
    LocalTimeOnce& operator=(const LocalTimeOnce&) = delete;

private:
    bool m_Set;
};

void recordProblems(Trace& trace, const std::vector<Java::Problem>& problems) {
    for (const Java::Problem& problem : problems) {
        TRACE_WARNING(trace) << "Java archive " << toWide(problem.archive).c_str() << " "
                             << toWide(problem.reason).c_str();
    }
}

// The reader, loaded at the first file the cache does not know, and kept; null with o_Failure
// when it cannot be loaded.
Java::ReadEntry reader(std::string& o_Failure) {
    return Backend::entry<Java::ReadEntry>(Java::ReaderFile, Java::ReadSymbol, o_Failure);
}

bool isBefore(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// What the file holds, read by the reader and remembered in the cache; false with o_Failure
// when the reader cannot be loaded. A file last written in the clock tick of started or later
// may yet change without a new identity, and a file written to while it was read is not in
// that state: neither is remembered.
bool readingOf(const FileWalk::File& file, const Java::Limits& limits, FileCache* cache,
               const timespec& started, Java::Reading& o_Reading, std::string& o_Failure) {
    const Java::ReadEntry read = reader(o_Failure);
    if (read == nullptr) {
        return false;
    }
    if (!read(file.descriptor, file.path, limits, o_Reading) || cache == nullptr ||
        !isBefore(file.status.st_mtim, started) || !isBefore(file.status.st_ctim, started)) {
        return true;
    }
    struct stat after;
    std::string line;
    const FileIdentity identity(file.status);
    if (::fstat(file.descriptor, &after) == 0 && FileIdentity(after) == identity &&
        Java::encodeReading(o_Reading, file.path, line)) {
        cache->add(identity, std::move(line));
    }
    return true;
}

// Readings are those of one build of the reader and one set of limits: another, another cache.
// Empty (no cache) when the reader's build cannot be told.
std::string cacheStamp(const Java::Limits& limits) {
    const std::string build = Backend::stamp(Java::ReaderFile);
    if (build.empty()) {
        return {};
    }
    return build + " " + std::to_string(limits.depth) + " " + std::to_string(limits.entries) + " " +
           std::to_string(limits.entryBytes) + " " + std::to_string(limits.totalBytes) + " " +
           std::to_string(limits.ratio);
}

class JavaPlugin : public ::Catalogue::CataloguePlugin {
public:
    JavaPlugin() : CataloguePlugin(L"java") {}

protected:
    std::unique_ptr<::Catalogue::Catalogue> load(long& /*o_Failure*/) override {
        Trace trace(Tracer::getInstance(Tracer::System), "JavaPlugin::load()");
        const auto property = properties();
        const FileWalk::Settings settings =
            FileWalk::settingsFrom(property, DefaultPaths, FileWalk::Limits(), trace);
        Java::Limits limits;
        const auto limit = [&](const wchar_t* name, auto& o_Limit) {
            double value = 0;
            if (FileWalk::readLimit(property, name, value, trace)) {
                o_Limit = static_cast<std::remove_reference_t<decltype(o_Limit)>>(value);
            }
        };
        limit(L"maxNesting", limits.depth);
        limit(L"maxEntries", limits.entries);
        limit(L"maxEntrySize", limits.entryBytes);
        limit(L"maxInflated", limits.totalBytes);
        limit(L"maxRatio", limits.ratio);

        auto archives = std::make_unique<Archives>();
        std::size_t files = 0;
        std::string failure;
        FileWalk::Visitor visitor;
        const std::vector<std::string> skip = FileWalk::splitPaths(utf8Property(L"skip", ""));
        visitor.enter = [&skip](const std::string& /*path*/, std::string_view name) {
            return std::find(skip.begin(), skip.end(), name) == skip.end();
        };
        visitor.selectName = Java::isArchiveName;
        visitor.select = [](std::string_view /*name*/, const struct stat& /*status*/) {
            return true;
        };
        std::unique_ptr<FileCache> cache;
        const std::string cacheFolder = utf8Property(L"digestcache", "");
        // The cache keeps the files of one scan's root: another (an image unpacked for one
        // scan) would put its files in place of this machine's.
        if (cacheFolder != "none" && (!cacheFolder.empty() || settings.root.empty())) {
            cache = std::make_unique<FileCache>(
                cacheFolder.empty() ? FileCache::defaultDirectory() : cacheFolder, "java-archives",
                cacheStamp(limits));
        }
        timespec started{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &started);
        const auto add = [&](Java::Reading& reading) {
            ++files;
            recordProblems(trace, reading.problems);
            archives->add(std::move(reading.identities));
        };
        // A file the cache knows as it is now is not opened at all.
        visitor.known = [&](const std::string& path, const struct stat& status) {
            const std::string* line = cache ? cache->find(FileIdentity(status)) : nullptr;
            Java::Reading reading;
            if (line == nullptr || !Java::decodeReading(*line, path, reading)) {
                return false;
            }
            add(reading);
            return true;
        };
        visitor.found = [&](const FileWalk::File& file) {
            Java::Reading reading;
            if (isZip(file.head) &&
                readingOf(file, limits, cache.get(), started, reading, failure)) {
                add(reading);
            }
        };
        visitor.report = [&trace](const FileWalk::Problem& problem) {
            FileWalk::record(trace, problem);
        };
        // A reader that cannot be loaded ends the walk: the table fails rather than lack rows.
        visitor.interrupted = [this, &failure]() { return !failure.empty() || isInterrupted(); };
        const LocalTimeOnce localTime;
        const bool walked = FileWalk::walk(settings, visitor);
        if (!failure.empty()) {
            TRACE_ERROR(trace) << "the Java archive reader is not loaded: "
                               << toWide(failure).c_str();
            return nullptr;
        }
        if (!walked) {
            TRACE_WARNING(trace) << "looking for Java archives was interrupted";
            return nullptr;
        }
        if (cache && !cache->save()) {
            TRACE_INFO(trace)
                << "the cache of archives read was not written: its directory is missing, "
                   "unwritable, or others may write it";
        }
        TRACE_INFO(trace) << "found " << static_cast<unsigned long>(archives->size())
                          << " Java archive identities in " << static_cast<unsigned long>(files)
                          << " files";
        return archives;
    }
};

// The fields of its own; every other name is a manifest attribute.
constexpr const char* Location =
    "the archive's path, the file on disk that holds it, its nesting (0 for the file)";
constexpr const char* Pom =
    "`groupId` and `artifactId` of a `META-INF/maven/**/pom.properties`, and that entry";
constexpr const char* Identity =
    "the `artifactId` and `version`; else the manifest's `Bundle-SymbolicName`, "
    "`Implementation-Title` or `Bundle-Name` with `Bundle-Version` or `Implementation-Version`; "
    "else the file name's (`log4j-1.2-api-2.19.0.jar`: `log4j-1.2-api`, `2.19.0`)";
constexpr const char* Digest =
    "of the archive's bytes (a nested archive's once inflated), as Maven Central indexes them";

const PluginSDK::FieldDeclaration Fields[] = {
    {"archive", Location, "the walk", false},
    {"file", Location, "the walk", false},
    {"depth", Location, "the walk", false},
    {"source", "`pom.properties`, `manifest` or `file name`: what identified it", "the archive",
     true},
    {"vendor", "the manifest's `Implementation-Vendor`, else its `Bundle-Vendor`", "the manifest",
     false},
    {"group", Pom, "`pom.properties`", false},
    {"artifact", Pom, "`pom.properties`", false},
    {"pom", Pom, "`pom.properties`", false},
    {"name", Identity, "the archive", true},
    {"version", Identity, "the archive", true},
    {"sha1", Digest, "the archive's bytes", true},
    {"sha256", Digest, "the archive's bytes", true},
    {"depends", "the codes of the archives directly inside it, separated by `, `: the BOM's graph",
     "the archives found", true},
    {"purl",
     "`pkg:maven/<groupId>/<artifactId>@<version>` of a `pom.properties` row; none for a row "
     "from a manifest or a file name, which names no `groupId`",
     "`pom.properties`", true},
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(JavaPlugin)
PLUGIN_DEFINE_FIELDS(Catalogue::Declarations(
    "java.field", Fields,
    "every attribute of the manifest's main section is a field (`Implementation-Vendor`, "
    "`Bundle-SymbolicName`, ...; names compared without regard to case)"))
