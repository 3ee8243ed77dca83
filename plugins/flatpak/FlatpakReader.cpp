// The reading half of the Flatpak plug-in (FlatpakReader.h).
#include "FlatpakReader.h"
#include "Deployments.h"

#include <qor/Export.h>
#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// The catalogue handed to the plug-in. A package is an index into both deployments and m_Codes, so
// the two must stay in step: deployments is filled first, then addCodes runs once, and the list
// does not change afterwards.
class Installed : public Catalogue::Catalogue {
public:
    std::size_t size() const override { return m_Codes.size(); }
    const std::wstring& code(std::size_t package) const override { return m_Codes[package]; }
    bool field(std::size_t package, std::string_view name, std::wstring& o_Value) const override {
        // The value passes through the shared m_Value, so calls on one object must not overlap
        // even though the method is const.
        if (!Flatpak::getField(deployments[package], name, m_Value)) {
            return false;
        }
        decodeUtf8(m_Value, o_Value, NulByte::Keep);
        return true;
    }

    // Until this has run, size() is 0 whatever deployments holds; a second run would append every
    // code again.
    void addCodes() {
        m_Codes.reserve(deployments.size());
        for (const Flatpak::Deployment& deployment : deployments) {
            m_Codes.push_back(toWide(deployment.code));
        }
    }

    std::vector<Flatpak::Deployment> deployments;

private:
    std::vector<std::wstring> m_Codes;
    // Reused for every value.
    mutable std::string m_Value;
};

}  // namespace

// C linkage keeps the exported name equal to ReadSymbol, by which the plug-in looks it up.
extern "C" QOR_EXPORT void ravlonFlatpakRead(
    const std::vector<Flatpak::Installation>& installations,
    const std::function<bool()>& interrupted, std::unique_ptr<Catalogue::Catalogue>& o_Catalogue) {
    Trace trace(Tracer::getInstance(Tracer::System), "FlatpakPlugin::load()");
    const Flatpak::Warn warn = [&trace](const std::string& text) {
        TRACE_WARNING(trace) << toWide(text).c_str();
    };
    auto installed = std::make_unique<Installed>();
    for (const Flatpak::Installation& installation : installations) {
        Flatpak::readInstallation(installation.folder, installation.installation, installation.user,
                                  installed->deployments, warn, interrupted);
    }
    // Needed because readInstallation returns true when interrupted. o_Catalogue is left as it
    // came, and the plug-in takes a null one as a failed load instead of showing a partial list.
    if (interrupted()) {
        TRACE_WARNING(trace) << "reading the Flatpak installations was interrupted";
        return;
    }
    installed->addCodes();
    o_Catalogue = std::move(installed);
}

// The entry point's type is the plug-in's.
static_assert(std::is_same_v<decltype(&ravlonFlatpakRead), Flatpak::ReadEntry>);
