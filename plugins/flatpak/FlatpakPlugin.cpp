// The "flatpak" plug-in: the applications and runtimes installed with Flatpak.
//
//   plug-in properties: "root"   put in front of every path read (default: the run's root,
//                                ScanRoot.h)
//                       "users"  whose own installations are read as well: "" (default) none,
//                                "*" every user of <root>/etc/passwd, or names separated by
//                                commas
//   "flatpak.packages"  list expression: one code per active deployment, the system
//                       installation's (<root>/var/lib/flatpak) first, then each user's
//                       (<home>/.local/share/flatpak); the code is the ref
//                       (app/org.example.App/x86_64/stable), "~<user>/" in front for a user's
//   "flatpak.field"     info expression; properties "code" and "field": a field of
//                       Fields below
//
// The package-URL specification defines no type for Flatpak, so there is no purl field.
// No installation at all is no failure: the list is empty and one information record says so;
// only where an installation may hold a deployment is the reader, and GLib with it, loaded
// (FlatpakReader.h).
#include "Backend.h"
#include "Catalogue.h"
#include "FlatpakReader.h"
#include "Installations.h"
#include "RootDir.h"

#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

class FlatpakPlugin : public Catalogue::CataloguePlugin {
public:
    FlatpakPlugin() : CataloguePlugin(L"flatpak") {}

protected:
    std::unique_ptr<Catalogue::Catalogue> load(long& /*o_Failure*/) override {
        Trace trace(Tracer::getInstance(Tracer::System), "FlatpakPlugin::load()");
        const std::string root = rootPrefix();
        const RootDir rootDir(root);
        const Flatpak::Warn warn = [&trace](const std::string& text) {
            TRACE_WARNING(trace) << toWide(text).c_str();
        };
        const Flatpak::Users users =
            Flatpak::selectUsers(rootDir, utf8Property(L"users", ""), warn);
        const std::vector<Flatpak::Installation> installations =
            Flatpak::findInstallations(rootDir, root, users);
        std::string folders;
        for (const Flatpak::Installation& installation : installations) {
            folders += (folders.empty() ? "" : ", ") + installation.shown;
        }
        if (installations.empty()) {
            TRACE_INFO(trace) << "no Flatpak installation: there is no "
                              << toWide(Flatpak::systemFolder(root)).c_str()
                              << " and none in the home folders of "
                              << static_cast<unsigned long>(users.size()) << " users";
            return std::make_unique<Catalogue::Empty>();
        }
        std::unique_ptr<Catalogue::Catalogue> catalogue;
        if (std::any_of(installations.begin(), installations.end(), Flatpak::mayHoldDeployments)) {
            // Loaded at the first installation there is to read, and kept.
            std::string failure;
            const auto Entry = Backend::entry<Flatpak::ReadEntry>(Flatpak::ReaderFile,
                                                                  Flatpak::ReadSymbol, failure);
            if (Entry == nullptr) {
                TRACE_ERROR(trace)
                    << "the Flatpak reader is not loaded: " << toWide(failure).c_str();
                return nullptr;
            }
            Entry(
                installations, [this]() { return isInterrupted(); }, catalogue);
            if (!catalogue) {
                return nullptr;
            }
        } else {
            catalogue = std::make_unique<Catalogue::Empty>();
        }
        if (catalogue->size() == 0) {
            TRACE_INFO(trace) << "no Flatpak application or runtime is installed in "
                              << toWide(folders).c_str();
        }
        return catalogue;
    }
};

constexpr const char* Ref =
    "the ref's parts (`kind` is `app` or `runtime`) and the ref `<kind>/<id>/<arch>/<branch>`";
constexpr const char* Deploy = "the remote it came from, the deployed commit, its size in bytes";
constexpr const char* AppStream =
    "what the deployment took from the AppStream metadata; absent without it";
constexpr const char* Installation =
    "`system` or `user`, the user of a user's installation, the deployment's folder";

// The reader's catalogue gives them by name (Deployments.h).
const PluginSDK::FieldDeclaration Fields[] = {
    {"id", Ref, "the deployment's folder", false},
    {"kind", Ref, "the deployment's folder", false},
    {"arch", Ref, "the deployment's folder", false},
    {"branch", Ref, "the deployment's folder", false},
    {"ref", Ref, "the deployment's folder", true},
    {"origin", Deploy, "the `deploy` file", false},
    {"commit", Deploy, "the `deploy` file", false},
    {"installed_size", Deploy, "the `deploy` file", false},
    {"name", AppStream, "the AppStream metadata", false},
    {"summary", AppStream, "the AppStream metadata", false},
    {"version", AppStream, "the AppStream metadata", false},
    {"license", AppStream, "the AppStream metadata", false},
    {"runtime",
     "an application's runtime (`org.example.Platform/x86_64/24.08`); absent for a runtime",
     "the `metadata` file", false},
    {"installation", Installation, "the installation", true},
    {"user", Installation, "the installation", true},
    {"path", Installation, "the installation", true},
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(FlatpakPlugin)
PLUGIN_DEFINE_FIELDS(Catalogue::Declarations("flatpak.field", Fields))
