// The "python" plug-in: the Python distributions installed under a root (Distributions.h).
//
//   plug-in properties: "root"   put in front of every path read (default: the run's root,
//                                ScanRoot.h)
//                       "paths"  more folders to look in, separated by ':', under the root too
//   "python.packages"   list expression: one code per distribution, its normalised name
//   "python.field"      info expression; properties "code" and "field": a metadata header by
//                       name, or one of Fields below
//
// No Python folder at all is no error: the table is empty and an information record says so.
#include "Catalogue.h"
#include "Distributions.h"

#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

// The fields of its own; every other name is a metadata header (Distributions.h).
const PluginSDK::FieldDeclaration Fields[] = {
    {"location", "the folder the distribution was found in, as the scanned system names it",
     "the walk", false},
    {"installer", "the `INSTALLER` file, trimmed", "the distribution's folder", false},
    {"purl",
     "`pkg:pypi/NAME@VERSION`, the normalised name, percent-encoded; no `@VERSION` without a "
     "`Version`",
     "name and version", true},
    {"graph:Requires",
     "the codes of the distributions read that its requirements name (`Requires-Dist`, else an "
     "egg's `requires.txt` as `importlib.metadata` turns it into requirements), separated by "
     "`, `, each once, itself left out: only those whose environment markers hold for the "
     "folder's interpreter, none of an extra; matched by name, the versions asked for not "
     "compared",
     "the distributions read", true},
    {"graph:Unsatisfied",
     "the names of those requirements that no distribution read has, and any requirement that "
     "cannot be read, as written, separated by `, `",
     "the distributions read", true},
};

class PythonPlugin : public Catalogue::CataloguePlugin {
public:
    PythonPlugin() : CataloguePlugin(L"python") {}

protected:
    std::unique_ptr<Catalogue::Catalogue> load(long& /*o_Failure*/) override {
        Trace trace(Tracer::getInstance(Tracer::System), "PythonPlugin::load()");
        const std::string rootPath = root();
        const RootDir rootDir(rootPath);
        std::vector<std::string> folders = Python::Distributions::standardFolders(rootDir);
        const std::string extra = utf8Property(L"paths", "");
        for (std::size_t start = 0; start <= extra.size();) {
            std::size_t end = extra.find(':', start);
            end = end == std::string::npos ? extra.size() : end;
            const std::string folder = extra.substr(start, end - start);
            if (!folder.empty() &&
                std::find(folders.begin(), folders.end(), folder) == folders.end()) {
                folders.push_back(folder);
            }
            start = end + 1;
        }
        auto distributions = std::make_unique<Python::Distributions>();
        if (folders.empty()) {
            TRACE_INFO(trace) << "no Python distributions: no dist-packages or site-packages "
                                 "folder of a Python 3 under "
                              << toWide(rootPath).c_str();
            return distributions;
        }
        const bool complete = distributions->read(
            rootDir, folders, [this]() { return isInterrupted(); },
            [&trace](const Python::Problem& problem) {
                if (problem.kind == Python::Problem::Limit) {
                    TRACE_WARNING(trace)
                        << toWide(problem.path).c_str() << ": " << toWide(problem.reason).c_str();
                } else if (problem.kind == Python::Problem::Missing) {
                    TRACE_INFO(trace)
                        << "no Python distributions in " << toWide(problem.path).c_str() << ": "
                        << toWide(problem.reason).c_str();
                } else {
                    TRACE_WARNING(trace) << "unable to read " << toWide(problem.path).c_str()
                                         << ": " << toWide(problem.reason).c_str();
                }
            });
        if (!complete) {
            TRACE_WARNING(trace) << "reading the Python distributions was interrupted";
            return nullptr;
        }
        TRACE_INFO(trace) << "found " << static_cast<unsigned long>(distributions->size())
                          << " Python distributions in "
                          << static_cast<unsigned long>(folders.size()) << " folders under "
                          << toWide(rootPath).c_str();
        return distributions;
    }
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(PythonPlugin)
PLUGIN_DEFINE_FIELDS(Catalogue::Declarations(
    "python.field", Fields,
    "every core-metadata header (`Name`, `Version`, `Summary`, `License`, `License-Expression`, "
    "`Author`, `Author-email`, `Home-page`, `Requires-Python`, ...) is a field: its value, the "
    "name matched in any case; a header that may occur several times (`Classifier`, "
    "`Requires-Dist`, ...) gives all its values, one a line; the body is `Description` when "
    "there is no such header"))
