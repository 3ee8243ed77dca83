// The "go" plug-in: the Go binaries found in folders under a root and the modules each was
// built from, as the Go linker recorded them (BuildInfo.h). No binary is ever run.
//
//   plug-in properties: "root", "paths", "users", "otherMounts", "maxFileSize", "maxFiles",
//                       "maxSeconds", "maxDepth": where to look and at what cost (FileWalk.h);
//                       paths default to DefaultPaths below, maxFileSize to 8 GiB;
//                       "skip": names of folders not entered, separated by ':' (default
//                       DefaultSkip below); "enterPythonPackages": "true" enters the
//                       folders inside a Python package (one holding "__init__.py"), which
//                       are passed over by default; "cache": the folder of the cache of
//                       what each file held, by its identity (FileCache.h; default
//                       FileCache::defaultDirectory() for this machine's root, none for
//                       another; "none": no cache)
//   "go.packages"   list expression: per binary, in path order, one code for the binary itself
//                   (its path: the main module, or the main package outside module mode), then
//                   one per dependency module ("<binary path>#<module path>"), in the order the
//                   binary lists them
//   "go.field"      info expression; properties "code" and "field": a field of Fields below;
//                   purl is missing outside module mode and for a path without '/'
//
// Files read: regular files with an execute bit and the ELF signature below the paths, their
// headers and the build information only; names with the ending of a script, a source or a
// data file (isSourceOrData) are passed over unread, and so is a file that the cache knows by
// its identity.
#include "BuildInfo.h"
#include "Catalogue.h"
#include "FileCache.h"
#include "FileWalk.h"
#include "Purl.h"
#include "ScanRoot.h"

#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::string_view DefaultPaths =
    "/usr/bin:/usr/sbin:/usr/libexec:/usr/lib:/usr/local:/opt:/srv:/bin:/sbin";
// The package folders of Python and npm: tens of thousands of sources and no Go binary; the
// system's alone are half the files below /usr/lib.
constexpr std::string_view DefaultSkip = "dist-packages:site-packages:node_modules";

// The endings of file names that are never a binary: scripts, sources, objects, data. The
// library folders hold tens of thousands of them, and not even their status is read.
bool isSourceOrData(std::string_view name) {
    static const std::unordered_set<std::string_view> endings = {
        "py",      "pyc",   "pyi",   "pl",  "pm",   "rb",   "js",    "mjs",     "ts",      "json",
        "yaml",    "yml",   "xml",   "txt", "md",   "rst",  "html",  "css",     "h",       "hpp",
        "c",       "cc",    "cpp",   "o",   "a",    "la",   "ppu",   "bc",      "ads",     "ali",
        "adb",     "mod",   "go",    "png", "svg",  "gif",  "jpg",   "ico",     "gz",      "xz",
        "bz2",     "zst",   "mo",    "po",  "conf", "cfg",  "ini",   "sh",      "tcl",     "el",
        "elc",     "jar",   "class", "pem", "crt",  "hwdb", "rules", "desktop", "service", "gir",
        "typelib", "cmake", "pc",    "ttf", "otf"};
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && endings.count(name.substr(dot + 1)) != 0;
}

// Whether the entries, in name order, hold something of that name that is no folder.
bool holdsFile(const FileWalk::Entries& entries, std::string_view name) {
    const auto found =
        std::lower_bound(entries.begin(), entries.end(), name,
                         [](const FileWalk::Entries::value_type& entry, std::string_view wanted) {
                             return entry.first < wanted;
                         });
    return found != entries.end() && found->first == name && found->second != DT_DIR;
}

// What the cache keeps of a file: "N" for one without the ELF signature, "E" for an ELF file
// without build information, "G" and Go::toLine for a Go binary; stamped with the plug-in's
// build, so that another build never takes this one's readings.

bool isBefore(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Only the headers and the build information of a binary are read, so its size matters
// little: the largest (cloud providers' plug-ins) are near a GiB.
FileWalk::Limits limits() {
    FileWalk::Limits limits;
    limits.fileBytes = 8ULL << 30;
    return limits;
}

struct Binary {
    std::string path;
    Go::BuildInfo info;
};

class Binaries : public Catalogue::Catalogue {
public:
    void add(Binary binary) {
        const std::size_t index = m_Binaries.size();
        m_Binaries.push_back(std::move(binary));
        const Binary& added = m_Binaries.back();
        const std::wstring path = toWide(added.path);
        m_Rows.push_back({path, index, ::Catalogue::npos});
        std::unordered_set<std::string> seen;
        for (std::size_t module = 0; module < added.info.dependencies.size(); ++module) {
            const std::string& name = added.info.dependencies[module].path;
            if (seen.insert(name).second) {
                m_Rows.push_back({path + L"#" + toWide(name), index, module});
            }
        }
    }

    std::size_t size() const override { return m_Rows.size(); }
    const std::wstring& code(std::size_t package) const override { return m_Rows[package].code; }
    std::unique_ptr<::Catalogue::Field> resolve(const std::wstring& name) const override;

    const Binary& binary(std::size_t package) const { return m_Binaries[m_Rows[package].binary]; }
    bool isMain(std::size_t package) const { return m_Rows[package].module == ::Catalogue::npos; }
    const Go::Module& module(std::size_t package) const {
        const Binary& of = binary(package);
        return isMain(package) ? of.info.main : of.info.dependencies[m_Rows[package].module];
    }
    // On a binary's own row, the codes of the rows of its dependency modules.
    void dependencies(std::size_t package, std::string& o_Value) const {
        if (!isMain(package)) {
            return;
        }
        for (std::size_t next = package + 1;
             next < m_Rows.size() && m_Rows[next].binary == m_Rows[package].binary; ++next) {
            o_Value += o_Value.empty() ? "" : ", ";
            encodeUtf8(m_Rows[next].code, o_Value);
        }
    }

private:
    struct Row {
        std::wstring code;
        std::size_t binary;
        std::size_t module;  // npos: the binary's main module
    };

    std::vector<Binary> m_Binaries;
    std::vector<Row> m_Rows;
};

// pkg:golang/<module path>@<version>: the path's last segment is the name, the rest the
// namespace; "(devel)" is no version.
void purl(const Go::Module& module, std::string& o_Value) {
    if (module.path.empty()) {
        return;
    }
    Purl::Parts parts;
    parts.type = "golang";
    const std::size_t slash = module.path.rfind('/');
    if (slash != std::string::npos) {
        parts.space = module.path.substr(0, slash);
    }
    parts.name = module.path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (module.version != "(devel)") {
        parts.version = module.version;
    }
    std::string why;
    Purl::build(parts, o_Value, why);
}

using Field = Catalogue::TableField<Binaries>;

template <std::string Go::Module::*Member>
void moduleText(const Binaries& rows, std::size_t row, std::string& o_Value) {
    o_Value = rows.module(row).*Member;
}

// Meanings that a few fields share, documented together.
constexpr const char* Module =
    "the module path (the main package's path outside module mode), its version (`(devel)` for a "
    "main module built from its tree) and sum";
constexpr const char* Replacement = "the module that replaced it";
constexpr const char* Build =
    "the Go version, the main package, the build settings (`key=value` a line, on the binary's "
    "own row)";

const Field Fields[] = {
    {{"binary", "the binary's path", "the walk", false},
     [](const Binaries& rows, std::size_t row, std::string& value) {
         value = rows.binary(row).path;
     }},
    {{"kind", "`main` or `dependency`", "the build information", true},
     [](const Binaries& rows, std::size_t row, std::string& value) {
         value = rows.isMain(row) ? "main" : "dependency";
     }},
    {{"name", Module, "the build information", false},
     [](const Binaries& rows, std::size_t row, std::string& value) {
         const std::string& path = rows.module(row).path;
         value = rows.isMain(row) && path.empty() ? rows.binary(row).info.packagePath : path;
     }},
    {{"version", Module, "the build information", false}, moduleText<&Go::Module::version>},
    {{"sum", Module, "the build information", false}, moduleText<&Go::Module::sum>},
    {{"replacement", Replacement, "the build information", false},
     moduleText<&Go::Module::replacementPath>},
    {{"replacement_version", Replacement, "the build information", false},
     moduleText<&Go::Module::replacementVersion>},
    {{"replacement_sum", Replacement, "the build information", false},
     moduleText<&Go::Module::replacementSum>},
    {{"go_version", Build, "the build information", false},
     [](const Binaries& rows, std::size_t row, std::string& value) {
         value = rows.binary(row).info.goVersion;
     }},
    {{"package", Build, "the build information", false},
     [](const Binaries& rows, std::size_t row, std::string& value) {
         value = rows.binary(row).info.packagePath;
     }},
    {{"settings", Build, "the build information", false},
     [](const Binaries& rows, std::size_t row, std::string& value) {
         if (!rows.isMain(row)) {
             return;
         }
         for (const std::string& setting : rows.binary(row).info.settings) {
             value += value.empty() ? "" : "\n";
             value += setting;
         }
     }},
    {{"depends",
      "on the binary's own row, the codes of its dependency modules separated by `, `: the "
      "BOM's graph",
      "the build information", true},
     [](const Binaries& rows, std::size_t row, std::string& value) {
         rows.dependencies(row, value);
     }},
    {{"purl", "`pkg:golang/<module path>@<version>` in lower case; no version for `(devel)`",
      "the module path and version", true},
     [](const Binaries& rows, std::size_t row, std::string& value) {
         purl(rows.module(row), value);
     }},
};

std::unique_ptr<Catalogue::Field> Binaries::resolve(const std::wstring& name) const {
    return ::Catalogue::tableField(Fields, *this, name);
}

class GoPlugin : public ::Catalogue::CataloguePlugin {
public:
    GoPlugin() : CataloguePlugin(L"go") {}

protected:
    std::unique_ptr<::Catalogue::Catalogue> load(long& /*o_Failure*/) override {
        Trace trace(Tracer::getInstance(Tracer::System), "GoPlugin::load()");
        const FileWalk::Settings settings =
            FileWalk::settingsFrom(properties(), DefaultPaths, limits(), trace);
        auto binaries = std::make_unique<Binaries>();
        std::size_t elfFiles = 0;
        // A file last written in the clock's tick of this moment or later may yet change
        // without a new identity: it is not remembered.
        timespec started{};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &started);
        std::unique_ptr<FileCache> cache;
        const std::string cacheFolder = utf8Property(L"cache", "");
        // The default cache keeps this machine's files: another root's (an image unpacked for
        // one scan) would take their place.
        if (cacheFolder != "none" &&
            (!cacheFolder.empty() || ScanRoot::isRunningSystem(settings.root))) {
            cache = std::make_unique<FileCache>(
                cacheFolder.empty() ? FileCache::defaultDirectory() : cacheFolder, "go-binaries",
                FileCache::buildStamp());
        }
        const auto remember = [&](const FileWalk::File& file, std::string value) {
            struct stat after;
            if (cache && isBefore(file.status.st_mtim, started) &&
                isBefore(file.status.st_ctim, started) && ::fstat(file.descriptor, &after) == 0 &&
                FileIdentity(after) == FileIdentity(file.status)) {
                cache->add(FileIdentity(file.status), std::move(value));
            }
        };
        FileWalk::Visitor visitor;
        visitor.known = [&](const std::string& path, const struct stat& status) {
            const std::string* value = cache ? cache->find(FileIdentity(status)) : nullptr;
            if (value == nullptr) {
                return false;
            }
            if (*value == "N" || *value == "E") {
                elfFiles += *value == "E" ? 1 : 0;
                return true;
            }
            Binary binary{path, {}};
            if (value->compare(0, 1, "G") != 0 ||
                !Go::fromLine(std::string_view(*value).substr(1), binary.info)) {
                return false;
            }
            ++elfFiles;
            binaries->add(std::move(binary));
            return true;
        };
        const std::vector<std::string> skip =
            FileWalk::splitPaths(utf8Property(L"skip", DefaultSkip));
        visitor.enter = [&skip](const std::string& /*path*/, std::string_view name) {
            return std::find(skip.begin(), skip.end(), name) == skip.end();
        };
        // A Python package's folders are its subpackages and data: sources and extension
        // modules, no program. Outside the package folders skipped above they are vendored
        // trees of thousands of folders (an SDK's own Python libraries).
        if (utf8Property(L"enterPythonPackages", "false") != "true") {
            visitor.descend = [](const std::string& /*path*/, const FileWalk::Entries& entries) {
                return !holdsFile(entries, "__init__.py");
            };
        }
        visitor.selectName = [](std::string_view name) { return !isSourceOrData(name); };
        visitor.select = [](std::string_view /*name*/, const struct stat& status) {
            return (status.st_mode & 0111) != 0;
        };
        visitor.found = [&](const FileWalk::File& file) {
            if (file.head.substr(0, 4) != std::string_view("\x7f"
                                                           "ELF",
                                                           4)) {
                remember(file, "N");
                return;
            }
            ++elfFiles;
            Binary binary{file.path, {}};
            std::string why;
            const Go::Read read = Go::readBuildInfo(
                file.descriptor, static_cast<std::uint64_t>(file.status.st_size), binary.info, why);
            if (read == Go::Read::Found) {
                remember(file, "G" + Go::toLine(binary.info));
                binaries->add(std::move(binary));
            } else if (read == Go::Read::NotGo) {
                remember(file, "E");
            } else {
                TRACE_WARNING(trace) << "unable to read the Go build information of "
                                     << toWide(file.path).c_str() << ": " << toWide(why).c_str();
            }
        };
        visitor.report = [&trace](const FileWalk::Problem& problem) {
            FileWalk::record(trace, problem);
        };
        visitor.interrupted = [this]() { return isInterrupted(); };
        if (!FileWalk::walk(settings, visitor)) {
            TRACE_WARNING(trace) << "looking for Go binaries was interrupted";
            return nullptr;
        }
        if (cache && !cache->save()) {
            TRACE_INFO(trace) << "the cache of binaries read was not written: its directory is "
                                 "missing, unwritable, or others may write it";
        }
        TRACE_INFO(trace) << "found " << static_cast<unsigned long>(binaries->size())
                          << " Go modules in " << static_cast<unsigned long>(elfFiles)
                          << " ELF files";
        return binaries;
    }
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(GoPlugin)
PLUGIN_DEFINE_FIELDS(Catalogue::Declarations("go.field", Fields))
