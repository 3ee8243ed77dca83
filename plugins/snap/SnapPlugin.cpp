// The "snap" plug-in: the snaps installed on the machine, from snapd's files (Snaps.h).
//
//   plug-in property:  "root"   put in front of every path read (default "/")
//   "snap.packages"    list expression: one code per installed snap, its name, by name
//   "snap.field"       info expression; properties "code" and "field": a field of Snaps.h
//
// The package-URL specification defines no type for snaps, so there is no purl field.
// Without snapd's state and mount folder the list is empty and one information record says so.
#include "Inventory.h"
#include "Snaps.h"

#include <qor/PluginSDK.h>
#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <memory>
#include <string>

namespace {

const wchar_t ListExpression[] = L"snap.packages";
const wchar_t InfoExpression[] = L"snap.field";

class SnapRows : public PluginInventory::Rows {
public:
    explicit SnapRows(Snap::Inventory inventory) : m_Inventory(std::move(inventory)) {
        for (const Snap::Installed& snap : m_Inventory.snaps) {
            addCode(snap.name);
        }
    }

    bool field(std::size_t row, std::string_view name, std::string& o_Value) const override {
        const auto& fields = m_Inventory.snaps[row].fields;
        const auto found = fields.find(name);
        if (found == fields.end() || found->second.empty()) {
            return false;
        }
        o_Value = found->second;
        return true;
    }

private:
    Snap::Inventory m_Inventory;
};

class SnapPlugin : public PluginSDK::PluginBase {
public:
    SnapPlugin() : PluginBase(L"snap") {
        addExpression(ListExpression);
        addExpression(InfoExpression);
    }

protected:
    PluginSDK::Expression* createExpression(const std::wstring& name) override {
        return PluginInventory::makeExpression(name, ListExpression, InfoExpression,
                                               [this]() { return rows(); });
    }

private:
    const SnapRows* rows() {
        if (!m_Rows) {
            Trace trace(Tracer::getInstance(1), "SnapPlugin::rows()");
            std::string root = toUtf8(getProperty(L"root", L"/"));
            while (!root.empty() && root.back() == '/') {
                root.pop_back();
            }
            Snap::Inventory inventory = Snap::readSnaps(root, [&trace](const std::string& text) {
                TRACE_WARNING(trace) << toWide(text).c_str();
            });
            if (!inventory.stateRead && !inventory.mountFolderFound) {
                TRACE_INFO(trace) << "no snap is installed: there is neither "
                                  << toWide(root + "/var/lib/snapd/state.json").c_str() << " nor "
                                  << toWide(root + "/snap").c_str();
            } else if (inventory.snaps.empty()) {
                TRACE_INFO(trace) << "no snap is installed under " << toWide(root + "/").c_str();
            }
            m_Rows = std::make_unique<SnapRows>(std::move(inventory));
        }
        return m_Rows.get();
    }

    std::unique_ptr<SnapRows> m_Rows;
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(SnapPlugin)
