// The "npm" plug-in: the npm packages installed globally and by Debian, from each package's
// package.json (Packages.h). npm is never run.
//
//   plug-in properties: "root", "paths", "maxFiles" (packages), "maxSeconds", "maxDepth"
//                       (nested node_modules folders): where to look and at what cost
//                       (FileWalk.h); paths default to DefaultPaths below
//   "npm.packages"  list expression: one code per package, its folder, in path order
//   "npm.field"     info expression; properties "code" and "field":
//       name, version, license, description, homepage, supplier   from package.json
//                      (Packages.h)
//       dependencies   the names of its dependencies, separated by ", "
//       depends        the codes of the packages they resolve to, as node resolves them,
//                      separated by ", ": the graph of a BOM
//       path           the package's folder
//       folder         the configured node_modules folder it was found below
//       purl           pkg:npm/<scope>/<name>@<version>, the scope's '@' encoded
#include "Catalogue.h"
#include "FileWalk.h"
#include "Packages.h"
#include "Purl.h"

#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::string_view DefaultPaths =
    "/usr/lib/node_modules:/usr/local/lib/node_modules:/usr/share/nodejs";

class Installed : public Catalogue::Catalogue {
public:
    explicit Installed(std::vector<Npm::Package> packages) : m_Packages(std::move(packages)) {
        m_Codes.reserve(m_Packages.size());
        for (const Npm::Package& package : m_Packages) {
            m_Codes.push_back(toWide(package.path));
            m_Paths.insert(package.path);
        }
    }

    std::size_t size() const override { return m_Codes.size(); }
    const std::wstring& code(std::size_t package) const override { return m_Codes[package]; }

    bool field(std::size_t index, std::string_view name, std::wstring& o_Value) const override {
        const Npm::Package& package = m_Packages[index];
        std::string joined;
        const std::string* value = nullptr;
        if (name == "name") {
            value = &package.name;
        } else if (name == "version") {
            value = &package.version;
        } else if (name == "license") {
            value = &package.license;
        } else if (name == "description") {
            value = &package.description;
        } else if (name == "homepage") {
            value = &package.homepage;
        } else if (name == "supplier") {
            value = &package.supplier;
        } else if (name == "path") {
            value = &package.path;
        } else if (name == "folder") {
            value = &package.folder;
        } else if (name == "dependencies") {
            for (const std::string& dependency : package.dependencies) {
                joined += joined.empty() ? "" : ", ";
                joined += dependency;
            }
            value = &joined;
        } else if (name == "purl") {
            joined = purl(package);
            value = &joined;
        } else if (name == "depends") {
            joined = resolved(package);
            value = &joined;
        }
        if (value == nullptr || value->empty()) {
            return false;
        }
        decodeUtf8(*value, o_Value, NulByte::Keep);
        return true;
    }

private:
    static std::string purl(const Npm::Package& package) {
        Purl::Parts parts;
        parts.type = "npm";
        const std::size_t slash = package.name.find('/');
        if (package.name[0] == '@' && slash != std::string::npos) {
            parts.space = package.name.substr(0, slash);
            parts.name = package.name.substr(slash + 1);
        } else {
            parts.name = package.name;
        }
        parts.version = package.version;
        std::string value;
        std::string why;
        Purl::build(parts, value, why);
        return value;
    }

    // The folders of its dependencies as node finds them: in its own node_modules, else in
    // that of each folder above it, up to the configured folder; those found nowhere are left
    // out.
    std::string resolved(const Npm::Package& package) const {
        std::string found;
        for (const std::string& dependency : package.dependencies) {
            std::string base = package.path;
            for (;;) {
                const std::string candidate = base + "/node_modules/" + dependency;
                const bool atTop = base.size() <= package.folder.size();
                const std::string& path = atTop ? package.folder + "/" + dependency : candidate;
                if (m_Paths.count(path) != 0) {
                    found += found.empty() ? "" : ", ";
                    found += path;
                    break;
                }
                const std::size_t modules = base.rfind("/node_modules/");
                if (atTop) {
                    break;
                }
                base = modules == std::string::npos || modules < package.folder.size()
                           ? package.folder
                           : base.substr(0, modules);
            }
        }
        return found;
    }

    std::vector<Npm::Package> m_Packages;
    std::vector<std::wstring> m_Codes;
    std::unordered_set<std::string> m_Paths;
};

class NpmPlugin : public Catalogue::CataloguePlugin {
public:
    NpmPlugin() : CataloguePlugin(L"npm") {}

protected:
    std::unique_ptr<Catalogue::Catalogue> load(long& /*o_Failure*/) override {
        Trace trace(Tracer::getInstance(Tracer::System), "NpmPlugin::load()");
        const FileWalk::Settings settings = FileWalk::settingsFrom(
            [this](const wchar_t* name, std::string_view fallback) {
                return utf8Property(name, fallback);
            },
            DefaultPaths, FileWalk::Limits(), trace);
        std::vector<Npm::Package> packages;
        const bool complete = Npm::readPackages(
            settings, packages,
            [&trace](const FileWalk::Problem& problem) { FileWalk::record(trace, problem); },
            [this]() { return isInterrupted(); });
        if (!complete) {
            TRACE_WARNING(trace) << "reading the npm packages was interrupted";
            return nullptr;
        }
        TRACE_INFO(trace) << "found " << static_cast<unsigned long>(packages.size())
                          << " npm packages";
        return std::make_unique<Installed>(std::move(packages));
    }
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(NpmPlugin)
