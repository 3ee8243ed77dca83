// The "pythonenv" plug-in: the Python distributions of the environments beside the system's
// Python (the python plug-in's): virtual environments, interpreters installed in their own
// prefix (pyenv's versions, conda's environments, builds under /opt) and users' site folders.
// Nothing is run.
//
//   plug-in properties: "root", "paths" (folders to look for environments in), "users" (whose
//                       ~/.pyenv, ~/.venv and ~/.local/lib are looked in too), "otherMounts",
//                       "maxSeconds", "maxDepth": where to look and at what cost (FileWalk.h);
//                       paths default to DefaultPaths below
//   "pythonenv.packages"  list expression: per environment, in path order, one code per
//                         distribution: "<site folder>#<normalised name>", in the order
//                         importlib.metadata finds them
//   "pythonenv.field"     info expression; properties "code" and "field": the python
//                         plug-in's fields (metadata headers, location, installer, purl,
//                         graph:Requires as codes of this table, graph:Unsatisfied), and
//                         those of Fields below
//
// An environment is a folder <prefix>/lib/python<X.Y>/site-packages below the paths; the
// walk does not go further into lib/python<X.Y>, nor read anything but that site folder.
// /usr and /usr/local, the system's own prefixes, are the python plug-in's and left out.
#include "Catalogue.h"
#include "Distributions.h"
#include "FileText.h"
#include "FileWalk.h"
#include "RootDir.h"

#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::string_view DefaultPaths = "/opt:/srv:/usr/local";

// "python3.11", "python2.7": the folder of one Python's library.
bool isPythonLibrary(std::string_view name) {
    if (name.substr(0, 6) != "python" || name.size() < 9) {
        return false;
    }
    const std::size_t dot = name.find('.', 6);
    if (dot == std::string_view::npos || dot == 6 || dot + 1 == name.size()) {
        return false;
    }
    for (std::size_t at = 6; at < name.size(); ++at) {
        if (at != dot && (name[at] < '0' || name[at] > '9')) {
            return false;
        }
    }
    return true;
}

struct Environment {
    std::string prefix;
    std::string interpreter;
    std::string kind;
    std::string site;
    std::unique_ptr<Python::Distributions> distributions;
};

class Environments : public Catalogue::Catalogue {
public:
    void add(Environment environment) {
        const std::size_t index = m_Environments.size();
        m_Environments.push_back(std::move(environment));
        const Environment& added = m_Environments.back();
        const std::wstring site = toWide(added.site) + L"#";
        for (std::size_t package = 0; package < added.distributions->size(); ++package) {
            m_Rows.push_back({site + added.distributions->code(package), index, package});
        }
    }

    std::size_t size() const override { return m_Rows.size(); }
    const std::wstring& code(std::size_t package) const override { return m_Rows[package].code; }

    bool field(std::size_t package, std::string_view name, std::wstring& o_Value) const override {
        const Row& row = m_Rows[package];
        const Environment& environment = m_Environments[row.environment];
        const std::string* value = name == "environment"   ? &environment.prefix
                                   : name == "interpreter" ? &environment.interpreter
                                   : name == "kind"        ? &environment.kind
                                                           : nullptr;
        if (name == "graph:Requires") {
            // The codes of this table: the distributions of the same site folder.
            std::vector<std::size_t> packages;
            std::vector<std::string> unsatisfied;
            environment.distributions->requires(row.distribution, packages, unsatisfied);
            const std::wstring site = toWide(environment.site) + L"#";
            std::wstring codes;
            for (const std::size_t required : packages) {
                codes.append(codes.empty() ? L"" : L", ")
                    .append(site)
                    .append(environment.distributions->code(required));
            }
            o_Value.append(codes);
            return true;
        }
        if (value == nullptr) {
            return environment.distributions->field(row.distribution, name, o_Value);
        }
        decodeUtf8(*value, o_Value, NulByte::Keep);
        return true;
    }

private:
    struct Row {
        std::wstring code;
        std::size_t environment;
        std::size_t distribution;
    };

    std::vector<Environment> m_Environments;
    std::vector<Row> m_Rows;
};

// The fields of its own; every other name is one of the python plug-in's.
const PluginSDK::FieldDeclaration Fields[] = {
    {"environment", "the environment's prefix, the folder of its `bin` and `lib`", "the walk",
     false},
    {"interpreter", "the Python of its site folder (`python3.11`)", "the walk", false},
    {"kind", "`venv` (a `pyvenv.cfg` in the prefix), `user` (a home's `~/.local`) or `interpreter`",
     "the prefix", true},
};

class PythonEnvPlugin : public Catalogue::CataloguePlugin {
public:
    PythonEnvPlugin() : CataloguePlugin(L"pythonenv") {}

protected:
    std::unique_ptr<Catalogue::Catalogue> load(long& /*o_Failure*/) override {
        Trace trace(Tracer::getInstance(Tracer::System), "PythonEnvPlugin::load()");
        // Homes are not walked whole: their environments' folders are added below.
        FileWalk::Settings settings =
            FileWalk::settingsFrom(properties(L"users"), DefaultPaths, FileWalk::Limits(), trace);
        std::vector<std::string> userSites;
        for (const std::string& home : FileWalk::homes(settings.root, utf8Property(L"users", ""))) {
            settings.paths.push_back(home + "/.pyenv");
            settings.paths.push_back(home + "/.venv");
            settings.paths.push_back(home + "/.local/lib");
            userSites.push_back(home + "/.local");
        }
        std::vector<std::pair<std::string, std::string>> found;  // prefix, interpreter
        FileWalk::Visitor visitor;
        visitor.enter = [&found](const std::string& path, std::string_view name) {
            const std::size_t slash = path.size() - name.size() - 1;
            if (!isPythonLibrary(name) || slash < 4 || path.compare(slash - 4, 4, "/lib") != 0) {
                return name != "node_modules" && name != ".git";
            }
            const std::string prefix = path.substr(0, slash - 4);
            if (prefix != "/usr" && prefix != "/usr/local") {
                found.emplace_back(prefix, std::string(name));
            }
            return false;
        };
        visitor.selectName = [](std::string_view /*name*/) { return false; };
        visitor.report = [&trace](const FileWalk::Problem& problem) {
            FileWalk::record(trace, problem);
        };
        visitor.interrupted = [this]() { return isInterrupted(); };
        if (!FileWalk::walk(settings, visitor)) {
            TRACE_WARNING(trace) << "looking for Python environments was interrupted";
            return nullptr;
        }
        auto environments = std::make_unique<Environments>();
        const RootDir tree(settings.root);
        for (auto& [prefix, interpreter] : found) {
            if (!read(tree, prefix, interpreter, userSites, *environments, trace)) {
                return nullptr;
            }
        }
        TRACE_INFO(trace) << "found " << static_cast<unsigned long>(environments->size())
                          << " Python distributions in " << static_cast<unsigned long>(found.size())
                          << " environments";
        return environments;
    }

private:
    // Adds the environment whose site folder exists; false when interrupted.
    bool read(const RootDir& root, const std::string& prefix, const std::string& interpreter,
              const std::vector<std::string>& userSites, Environments& o_Environments,
              Trace& trace) {
        Environment environment;
        environment.prefix = prefix;
        environment.interpreter = interpreter;
        environment.site = prefix + "/lib/" + interpreter + "/site-packages";
        struct stat site;
        if (!root.stat(environment.site, site) || !S_ISDIR(site.st_mode)) {
            return true;
        }
        const bool user = std::find(userSites.begin(), userSites.end(), prefix) != userSites.end();
        std::string config;
        int error = 0;
        environment.kind = user ? "user"
                           : FileText::readFile(root, prefix + "/pyvenv.cfg", config, error) ==
                                   FileText::Read::Done
                               ? "venv"
                               : "interpreter";
        environment.distributions = std::make_unique<Python::Distributions>();
        const bool complete = environment.distributions->read(
            root, {environment.site}, [this]() { return isInterrupted(); },
            [&trace](const Python::Problem& problem) {
                TRACE_WARNING(trace) << "unable to read " << toWide(problem.path).c_str() << ": "
                                     << toWide(problem.reason).c_str();
            });
        if (!complete) {
            TRACE_WARNING(trace) << "reading the Python environments was interrupted";
            return false;
        }
        o_Environments.add(std::move(environment));
        return true;
    }
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(PythonEnvPlugin)
PLUGIN_DEFINE_FIELDS(Catalogue::Declarations(
    "pythonenv.field", Fields,
    "the python plug-in's fields are fields too: every core-metadata header, `location`, "
    "`installer`, `purl`, `graph:Requires` (codes of this table, of the same site folder) and "
    "`graph:Unsatisfied`"))
