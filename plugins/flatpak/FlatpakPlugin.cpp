// The "flatpak" plug-in: the applications and runtimes installed with Flatpak.
//
//   plug-in properties: "root"   put in front of every path read (default "/")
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
#include "Deployments.h"
#include "Inventory.h"

#include <qor/PluginSDK.h>
#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const wchar_t ListExpression[] = L"flatpak.packages";
const wchar_t InfoExpression[] = L"flatpak.field";

class Inventory : public PluginInventory::Rows {
public:
    bool field(std::size_t row, std::string_view name, std::string& o_Value) const override {
        return Flatpak::getField(deployments[row], name, o_Value);
    }

    std::vector<Flatpak::Deployment> deployments;
};

class FlatpakPlugin : public PluginSDK::PluginBase {
public:
    FlatpakPlugin() : PluginBase(L"flatpak") {
        addExpression(ListExpression);
        addExpression(InfoExpression);
    }

protected:
    PluginSDK::Expression* createExpression(const std::wstring& name) override {
        return PluginInventory::makeExpression(name, ListExpression, InfoExpression,
                                               [this]() { return inventory(); });
    }

private:
    // Read at the first call; null when the reading was interrupted.
    const Inventory* inventory() {
        if (!m_Inventory) {
            load();
        }
        return m_Inventory.get();
    }

    void load() {
        Trace trace(Tracer::getInstance(1), "FlatpakPlugin::load()");
        std::string root = toUtf8(getProperty(L"root", L"/"));
        while (!root.empty() && root.back() == '/') {
            root.pop_back();
        }
        const Flatpak::Warn warn = [&trace](const std::string& text) {
            TRACE_WARNING(trace) << toWide(text).c_str();
        };
        const auto interrupted = [this]() { return isInterrupted(); };
        auto inventory = std::make_unique<Inventory>();
        const std::string systemFolder = root + "/var/lib/flatpak";
        std::string folders;
        if (Flatpak::readInstallation(systemFolder, "system", "", inventory->deployments, warn,
                                      interrupted)) {
            folders = systemFolder;
        }
        const auto users = Flatpak::selectUsers(root, toUtf8(getProperty(L"users", L"")), warn);
        for (const auto& [user, home] : users) {
            const std::string userFolder = root + home + "/.local/share/flatpak";
            if (Flatpak::readInstallation(userFolder, "user", user, inventory->deployments, warn,
                                          interrupted)) {
                folders += (folders.empty() ? "" : ", ") + userFolder;
            }
        }
        if (isInterrupted()) {
            TRACE_WARNING(trace) << "reading the Flatpak installations was interrupted";
            return;
        }
        if (folders.empty()) {
            TRACE_INFO(trace) << "no Flatpak installation: there is no "
                              << toWide(systemFolder).c_str() << " and none in the home folders of "
                              << static_cast<unsigned long>(users.size()) << " users";
        } else if (inventory->deployments.empty()) {
            TRACE_INFO(trace) << "no Flatpak application or runtime is installed in "
                              << toWide(folders).c_str();
        }
        for (const Flatpak::Deployment& deployment : inventory->deployments) {
            inventory->addCode(deployment.code);
        }
        m_Inventory = std::move(inventory);
    }

    std::unique_ptr<Inventory> m_Inventory;
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(FlatpakPlugin)
