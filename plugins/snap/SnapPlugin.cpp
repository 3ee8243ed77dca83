// The "snap" plug-in: the snaps installed on the machine, from snapd's files (Snaps.h).
//
//   plug-in property:  "root"   put in front of every path read (default: the run's root,
//                               ScanRoot.h)
//   "snap.packages"    list expression: one code per installed snap, its name, by name
//   "snap.field"       info expression; properties "code" and "field": a field of Fields below
//
// The package-URL specification defines no type for snaps, so there is no purl field.
// Without snapd's state and mount folder the list is empty and one information record says so;
// only otherwise is the reader, and libyaml with it, loaded (SnapReader.h).
#include "Backend.h"
#include "Catalogue.h"
#include "RootDir.h"
#include "SnapReader.h"

#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

namespace {

// Neither snapd's state nor a mount folder: nothing for the reader to read.
bool nothingInstalled(const RootDir& root) {
    for (const char* path : {"/var/lib/snapd/state.json", "/snap", "/var/lib/snapd/snap"}) {
        struct stat status;
        if (root.stat(path, status, false) || errno != ENOENT) {
            return false;
        }
    }
    return true;
}

class SnapPlugin : public Catalogue::CataloguePlugin {
public:
    SnapPlugin() : CataloguePlugin(L"snap") {}

protected:
    std::unique_ptr<Catalogue::Catalogue> load(long& /*o_Failure*/) override {
        const std::string root = rootPrefix();
        if (nothingInstalled(RootDir(root))) {
            // The scope's name is part of the trace interface, kept as it is.
            Trace trace(Tracer::getInstance(Tracer::System), "SnapPlugin::rows()");
            TRACE_INFO(trace) << "no snap is installed: there is neither "
                              << toWide(root + "/var/lib/snapd/state.json").c_str() << " nor "
                              << toWide(root + "/snap").c_str();
            return std::make_unique<Catalogue::Empty>();
        }
        // Loaded at the first installation there is to read, and kept.
        std::string failure;
        const auto Entry =
            Backend::entry<Snap::ReadEntry>(Snap::ReaderFile, Snap::ReadSymbol, failure);
        if (Entry == nullptr) {
            Trace trace(Tracer::getInstance(Tracer::System), "SnapPlugin::rows()");
            TRACE_ERROR(trace) << "the snap reader is not loaded: " << toWide(failure).c_str();
            return nullptr;
        }
        std::unique_ptr<Catalogue::Catalogue> catalogue;
        Entry(root, catalogue);
        return catalogue;
    }
};

constexpr const char* SnapYaml = "the current revision's `meta/snap.yaml`";
constexpr const char* State = "snapd's state (`var/lib/snapd/state.json`)";
constexpr const char* Revision =
    "the revision's folder and its `var/lib/snapd/snaps/<name>_<revision>.snap`";

// The reader's catalogue gives them by name (Snaps.h).
const PluginSDK::FieldDeclaration Fields[] = {
    {"name", "the snap's name", SnapYaml, false},
    {"version", "the snap's version", SnapYaml, false},
    {"summary", "its summary", SnapYaml, false},
    {"license", "its licence", SnapYaml, false},
    {"base", "the base snap it runs on", SnapYaml, false},
    {"confinement", "`strict` (the default), `classic` or `devmode`", SnapYaml, false},
    {"type", "`app` (the default), `base`, `gadget`, `kernel`, `os` or `snapd`", SnapYaml, false},
    {"grade", "`stable` or `devel`", SnapYaml, false},
    {"revision", "the current revision", State, false},
    {"channel", "the tracked channel", State, false},
    {"snap_id", "the store's id", State, false},
    {"status", "`active` or `disabled`", State, false},
    {"notes",
     "as `snap list` writes them: `disabled`, `devmode`, `jailmode`, `classic`, `broken`, or `-`",
     State, true},
    {"path", Revision, "the mount folder", true},
    {"file", Revision, "the mount folder", true},
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(SnapPlugin)
PLUGIN_DEFINE_FIELDS(Catalogue::Declarations("snap.field", Fields))
