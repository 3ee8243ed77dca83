// The "go" plug-in: the Go binaries found in folders under a root and the modules each was
// built from, as the Go linker recorded them (BuildInfo.h). No binary is ever run.
//
//   plug-in properties: "root", "paths", "users", "otherMounts", "maxFileSize", "maxFiles",
//                       "maxSeconds", "maxDepth": where to look and at what cost (FileWalk.h);
//                       paths default to DefaultPaths below, maxFileSize to 8 GiB;
//                       "skip": names of folders not entered, separated by ':' (default
//                       DefaultSkip below)
//   "go.packages"   list expression: per binary, in path order, one code for the binary itself
//                   (its path: the main module, or the main package outside module mode), then
//                   one per dependency module ("<binary path>#<module path>"), in the order the
//                   binary lists them
//   "go.field"      info expression; properties "code" and "field":
//       binary       the binary's path, as the scanned system names it
//       kind         "main" or "dependency"
//       name         the module path (the main package's path for a binary built outside
//                    module mode)
//       version, sum                 the module's, as recorded ("(devel)" for a main module
//                                    built from its own tree)
//       replacement, replacement_version, replacement_sum   the module that replaced it
//       go_version   the Go version that built the binary
//       package      the main package's path
//       settings     the build settings, one "key=value" a line (the binary's own row)
//       depends      the codes of the binary's dependency modules, separated by ", " (the
//                    binary's own row): the graph of a BOM
//       purl         pkg:golang/<module path>@<version>, in lower case; without a version for
//                    "(devel)"; missing outside module mode and for a path without '/'
//
// Files read: regular files with an execute bit and the ELF signature below the paths, their
// headers and the build information only; names with the ending of a script, a source or a
// data file (isSourceOrData) are passed over unread.
#include "BuildInfo.h"
#include "Catalogue.h"
#include "FileWalk.h"
#include "Purl.h"

#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <algorithm>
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

    bool field(std::size_t package, std::string_view name, std::wstring& o_Value) const override {
        const Row& row = m_Rows[package];
        const Binary& binary = m_Binaries[row.binary];
        const bool main = row.module == ::Catalogue::npos;
        const Go::Module& module = main ? binary.info.main : binary.info.dependencies[row.module];
        std::string value;
        if (name == "binary") {
            value = binary.path;
        } else if (name == "kind") {
            value = main ? "main" : "dependency";
        } else if (name == "name") {
            value = main && module.path.empty() ? binary.info.packagePath : module.path;
        } else if (name == "version") {
            value = module.version;
        } else if (name == "sum") {
            value = module.sum;
        } else if (name == "replacement") {
            value = module.replacementPath;
        } else if (name == "replacement_version") {
            value = module.replacementVersion;
        } else if (name == "replacement_sum") {
            value = module.replacementSum;
        } else if (name == "go_version") {
            value = binary.info.goVersion;
        } else if (name == "package") {
            value = binary.info.packagePath;
        } else if (name == "settings") {
            if (!main) {
                return false;
            }
            for (const std::string& setting : binary.info.settings) {
                value += value.empty() ? "" : "\n";
                value += setting;
            }
        } else if (name == "depends") {
            if (!main) {
                return false;
            }
            for (std::size_t next = package + 1;
                 next < m_Rows.size() && m_Rows[next].binary == row.binary; ++next) {
                encodeUtf8(m_Rows[next].code, value);
                value += ", ";
            }
            if (!value.empty()) {
                value.resize(value.size() - 2);
            }
        } else if (name == "purl") {
            if (module.path.empty()) {
                return false;
            }
            value = purl(module);
        } else {
            return false;
        }
        if (value.empty()) {
            return false;
        }
        decodeUtf8(value, o_Value, NulByte::Keep);
        return true;
    }

private:
    struct Row {
        std::wstring code;
        std::size_t binary;
        std::size_t module;  // npos: the binary's main module
    };

    // pkg:golang/<module path>@<version>: the path's last segment is the name, the rest
    // the namespace; "(devel)" is no version.
    static std::string purl(const Go::Module& module) {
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
        std::string value;
        std::string why;
        Purl::build(parts, value, why);
        return value;
    }

    std::vector<Binary> m_Binaries;
    std::vector<Row> m_Rows;
};

class GoPlugin : public ::Catalogue::CataloguePlugin {
public:
    GoPlugin() : CataloguePlugin(L"go") {}

protected:
    std::unique_ptr<::Catalogue::Catalogue> load(long& /*o_Failure*/) override {
        Trace trace(Tracer::getInstance(Tracer::System), "GoPlugin::load()");
        const FileWalk::Settings settings = FileWalk::settingsFrom(
            [this](const wchar_t* name, std::string_view fallback) {
                return utf8Property(name, fallback);
            },
            DefaultPaths, limits(), trace);
        auto binaries = std::make_unique<Binaries>();
        std::size_t elfFiles = 0;
        FileWalk::Visitor visitor;
        const std::vector<std::string> skip =
            FileWalk::splitPaths(utf8Property(L"skip", DefaultSkip));
        visitor.enter = [&skip](const std::string& /*path*/, std::string_view name) {
            return std::find(skip.begin(), skip.end(), name) == skip.end();
        };
        visitor.selectName = [](std::string_view name) { return !isSourceOrData(name); };
        visitor.select = [](std::string_view /*name*/, const struct stat& status) {
            return (status.st_mode & 0111) != 0;
        };
        visitor.found = [&](const FileWalk::File& file) {
            if (file.head.substr(0, 4) != std::string_view("\x7f"
                                                           "ELF",
                                                           4)) {
                return;
            }
            ++elfFiles;
            Binary binary{file.path, {}};
            std::string why;
            const Go::Read read = Go::readBuildInfo(
                file.descriptor, static_cast<std::uint64_t>(file.status.st_size), binary.info, why);
            if (read == Go::Read::Found) {
                binaries->add(std::move(binary));
            } else if (read == Go::Read::Damaged) {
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
        TRACE_INFO(trace) << "found " << static_cast<unsigned long>(binaries->size())
                          << " Go modules in " << static_cast<unsigned long>(elfFiles)
                          << " ELF files";
        return binaries;
    }
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(GoPlugin)
