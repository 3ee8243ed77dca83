// The "npm" plug-in: the npm packages installed globally and by Debian, from each package's
// package.json (Packages.h). npm is never run.
//
//   plug-in properties: "root", "paths", "maxFiles" (packages), "maxSeconds", "maxDepth"
//                       (nested node_modules folders): where to look and at what cost
//                       (FileWalk.h); paths default to DefaultPaths below
//   "npm.packages"  list expression: one code per package, its folder, in path order
//   "npm.field"     info expression; properties "code" and "field": a field of Fields below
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

// The last of these is not itself called node_modules, yet it is read the same way: its direct
// subfolders are the packages. That is why the search for dependencies treats the configured
// folder as a special case instead of appending "/node_modules/" to it.
constexpr std::string_view DefaultPaths =
    "/usr/lib/node_modules:/usr/local/lib/node_modules:/usr/share/nodejs";

// pkg:npm/<scope>/<name>@<version>, the scope's '@' encoded.
void purl(const Npm::Package& package, std::string& o_Value) {
    Purl::Parts parts;
    parts.type = "npm";
    // "@scope/name" splits at its first slash into space "@scope" and name "name"; the '@' is
    // still there when the parts go to Purl::build. A name without a leading '@' or without a
    // slash goes whole into parts.name.
    const std::size_t slash = package.name.find('/');
    if (package.name[0] == '@' && slash != std::string::npos) {
        parts.space = package.name.substr(0, slash);
        parts.name = package.name.substr(slash + 1);
    } else {
        parts.name = package.name;
    }
    parts.version = package.version;
    std::string why;
    Purl::build(parts, o_Value, why);
}

// The table of packages that the list and field expressions read. A package is known by its index,
// which is the same in m_Packages and m_Codes, so neither may be reordered or shortened alone;
// both are filled in the constructor and not changed after it.
class Installed : public Catalogue::Catalogue {
public:
    explicit Installed(std::vector<Npm::Package> packages) : m_Packages(std::move(packages)) {
        m_Codes.reserve(m_Packages.size());
        // Reads the member, not the parameter of the same content, which has been moved from by
        // now.
        for (const Npm::Package& package : m_Packages) {
            m_Codes.push_back(toWide(package.path));
            m_Paths.insert(package.path);
        }
    }

    std::size_t size() const override { return m_Codes.size(); }
    const std::wstring& code(std::size_t package) const override { return m_Codes[package]; }

    std::unique_ptr<::Catalogue::Field> resolve(const std::wstring& name) const override;
    const Npm::Package& package(std::size_t index) const { return m_Packages[index]; }

    // The folders of its dependencies as node finds them: in its own node_modules, else in
    // that of each folder above it, up to the configured folder; those found nowhere are left
    // out.
    void resolved(const Npm::Package& package, std::string& found) const {
        // With folder "/usr/lib/node_modules" and package
        // "/usr/lib/node_modules/a/node_modules/b", dependency "c" is looked for at
        // "/usr/lib/node_modules/a/node_modules/b/node_modules/c", then
        // "/usr/lib/node_modules/a/node_modules/c", then "/usr/lib/node_modules/c". The first path
        // that is a known package wins, so a nested copy hides one higher up. The names are
        // appended to found, which has to be empty on entry for the separators to come out right.
        for (const std::string& dependency : package.dependencies) {
            std::string base = package.path;
            for (;;) {
                const std::string candidate = base + "/node_modules/" + dependency;
                const bool atTop = base.size() <= package.folder.size();
                // At the top the dependency lies directly in the configured folder, whatever that
                // folder is called. The conditional makes a new string in either case, and the
                // reference keeps it alive until the end of this round.
                const std::string& path = atTop ? package.folder + "/" + dependency : candidate;
                if (m_Paths.count(path) != 0) {
                    found += found.empty() ? "" : ", ";
                    found += path;
                    break;
                }
                const std::size_t modules = base.rfind("/node_modules/");
                // The configured folder has just been tried, so the dependency is left out;
                // without this the loop would try the same folder forever.
                if (atTop) {
                    break;
                }
                // Cuts base back to the package that owns the innermost node_modules. A match that
                // starts inside the configured folder's own path, as at 8 in
                // "/usr/lib/node_modules/a" where the folder is 21 long, or no match at all, as
                // below "/usr/share/nodejs", means that only the configured folder is left.
                base = modules == std::string::npos || modules < package.folder.size()
                           ? package.folder
                           : base.substr(0, modules);
            }
        }
    }

private:
    std::vector<Npm::Package> m_Packages;
    std::vector<std::wstring> m_Codes;
    // The same paths as in m_Packages, hashed, so that each step of the dependency search is one
    // lookup and not a scan of the table.
    std::unordered_set<std::string> m_Paths;
};

using Field = Catalogue::TableField<Installed>;

// The member is a template argument, so each text field gets a plain function with the same
// signature as the lambdas in Fields.
template <std::string Npm::Package::*Member>
void text(const Installed& all, std::size_t at, std::string& o_Value) {
    o_Value = all.package(at).*Member;
}

// Meanings and sources that a few fields share, documented together.
constexpr const char* PackageJson = "`package.json`";
constexpr const char* Identity =
    "`package.json`'s (the folder's name, `@scope/name`, where it has none)";
constexpr const char* Location = "the package's folder; the configured folder it was found below";

// Each row joins a field's documentation to the function that reads it, so the two are changed
// together. The table follows Installed because its functions call the members of that class.
const Field Fields[] = {
    {{"name", Identity, PackageJson, false}, text<&Npm::Package::name>},
    {{"version", Identity, PackageJson, false}, text<&Npm::Package::version>},
    {{"license",
      "`license`, its `type` where it is an object, else the types of a list `licenses` joined "
      "by ` OR `",
      PackageJson, false},
     text<&Npm::Package::license>},
    {{"description", "`package.json`'s", PackageJson, false}, text<&Npm::Package::description>},
    {{"homepage", "`package.json`'s", PackageJson, false}, text<&Npm::Package::homepage>},
    {{"supplier",
      "who supplies it: `author`, else the first of `maintainers`, else of `contributors`, each "
      "a person as npm reads one (a text `Name <email> (url)` or an object with `name` and "
      "`email`), written `Name <email>` without the URL; else the owner of its `repository` "
      "(`<host>/<owner>` of a URL, `<owner>` of npm's shorthand `[<provider>:]<owner>/<name>`)",
      PackageJson, false},
     text<&Npm::Package::supplier>},
    {{"dependencies", "the names of its `dependencies`, separated by `, `", PackageJson, false},
     [](const Installed& all, std::size_t at, std::string& value) {
         // Names as written in package.json, whether or not such a package was found; "depends"
         // below gives only those that resolve.
         for (const std::string& dependency : all.package(at).dependencies) {
             value += value.empty() ? "" : ", ";
             value += dependency;
         }
     }},
    {{"depends",
      "the folders (codes) those names resolve to as node resolves them (its own "
      "`node_modules`, then each one above it), separated by `, `: the BOM's graph",
      "the packages found", true},
     [](const Installed& all, std::size_t at, std::string& value) {
         all.resolved(all.package(at), value);
     }},
    {{"path", Location, "the walk", false}, text<&Npm::Package::path>},
    {{"folder", Location, "the walk", false}, text<&Npm::Package::folder>},
    {{"purl", "`pkg:npm/<scope>/<name>@<version>`, the scope's `@` encoded", "name and version",
      true},
     [](const Installed& all, std::size_t at, std::string& value) {
         purl(all.package(at), value);
     }},
};

// Defined here and not in the class because it needs Fields, which in turn needs the complete
// class.
std::unique_ptr<Catalogue::Field> Installed::resolve(const std::wstring& name) const {
    return ::Catalogue::tableField(Fields, *this, name);
}

class NpmPlugin : public Catalogue::CataloguePlugin {
public:
    NpmPlugin() : CataloguePlugin(L"npm") {}

protected:
    std::unique_ptr<Catalogue::Catalogue> load(long& /*o_Failure*/) override {
        Trace trace(Tracer::getInstance(Tracer::System), "NpmPlugin::load()");
        const FileWalk::Settings settings =
            FileWalk::settingsFrom(properties(), DefaultPaths, FileWalk::Limits(), trace);
        std::vector<Npm::Package> packages;
        const bool complete = Npm::readPackages(
            settings, packages,
            [&trace](const FileWalk::Problem& problem) { FileWalk::record(trace, problem); },
            [this]() { return isInterrupted(); });
        // A list cut short would look like packages that are not installed, so an interrupted walk
        // gives no table at all.
        if (!complete) {
            TRACE_WARNING(trace) << "reading the npm packages was interrupted";
            return nullptr;
        }
        // The count is taken before the move below empties the vector.
        TRACE_INFO(trace) << "found " << static_cast<unsigned long>(packages.size())
                          << " npm packages";
        return std::make_unique<Installed>(std::move(packages));
    }
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(NpmPlugin)
PLUGIN_DEFINE_FIELDS(Catalogue::Declarations("npm.field", Fields))
