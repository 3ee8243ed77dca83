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
//                       Deployments.h
//
// The package-URL specification defines no type for Flatpak, so there is no purl field.
// No installation at all is no failure: the list is empty and one information record says so.
#include "Catalogue.h"
#include "Deployments.h"

#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class Installed : public Catalogue::Catalogue {
public:
    std::size_t size() const override { return m_Codes.size(); }
    const std::wstring& code(std::size_t package) const override { return m_Codes[package]; }
    bool field(std::size_t package, std::string_view name, std::wstring& o_Value) const override {
        if (!Flatpak::getField(deployments[package], name, m_Value)) {
            return false;
        }
        decodeUtf8(m_Value, o_Value, NulByte::Keep);
        return true;
    }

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
        const auto interrupted = [this]() { return isInterrupted(); };
        auto installed = std::make_unique<Installed>();
        const std::string systemFolder = root + "/var/lib/flatpak";
        std::string folders;
        if (Flatpak::readInstallation(RootDir(rootDir, "/var/lib/flatpak"), "system", "",
                                      installed->deployments, warn, interrupted)) {
            folders = systemFolder;
        }
        const auto users = Flatpak::selectUsers(rootDir, utf8Property(L"users", ""), warn);
        for (const auto& [user, home] : users) {
            const RootDir userInstallation(RootDir(rootDir, home), "/.local/share/flatpak",
                                           RootDir::Links::Refused);
            if (Flatpak::readInstallation(userInstallation, "user", user, installed->deployments,
                                          warn, interrupted)) {
                folders += (folders.empty() ? "" : ", ") + userInstallation.prefix();
            }
        }
        if (isInterrupted()) {
            TRACE_WARNING(trace) << "reading the Flatpak installations was interrupted";
            return nullptr;
        }
        if (folders.empty()) {
            TRACE_INFO(trace) << "no Flatpak installation: there is no "
                              << toWide(systemFolder).c_str() << " and none in the home folders of "
                              << static_cast<unsigned long>(users.size()) << " users";
        } else if (installed->deployments.empty()) {
            TRACE_INFO(trace) << "no Flatpak application or runtime is installed in "
                              << toWide(folders).c_str();
        }
        installed->addCodes();
        return installed;
    }
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(FlatpakPlugin)
