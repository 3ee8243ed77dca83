// The reading half of the snap plug-in (SnapReader.h).
#include "SnapReader.h"
#include "Snaps.h"

#include <qor/Export.h>
#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Answers from memory out of one finished inventory. A package number is a position in
// m_Inventory.snaps and in m_Codes alike, so the two must keep the same length and order; it must
// be below size(), as neither code() nor field() checks it.
class Installed : public Catalogue::Catalogue {
public:
    // The loop reads m_Inventory because the parameter has been moved from by then. Names are
    // widened once here, since code() returns a reference and needs a string that outlives the
    // call.
    explicit Installed(Snap::Inventory inventory) : m_Inventory(std::move(inventory)) {
        m_Codes.reserve(m_Inventory.snaps.size());
        for (const Snap::Installed& snap : m_Inventory.snaps) {
            m_Codes.push_back(toWide(snap.name));
        }
    }

    std::size_t size() const override { return m_Codes.size(); }
    const std::wstring& code(std::size_t package) const override { return m_Codes[package]; }
    // An empty value counts as none: a snap whose state gives no channel is stored with "" there,
    // and the caller gets false with o_Value untouched.
    bool field(std::size_t package, std::string_view name, std::wstring& o_Value) const override {
        const auto& fields = m_Inventory.snaps[package].fields;
        const auto found = fields.find(name);
        if (found == fields.end() || found->second.empty()) {
            return false;
        }
        decodeUtf8(found->second, o_Value, NulByte::Keep);
        return true;
    }

private:
    Snap::Inventory m_Inventory;
    std::vector<std::wstring> m_Codes;
};

}  // namespace

extern "C" QOR_EXPORT void ravlonSnapRead(const std::string& root,
                                          std::unique_ptr<Catalogue::Catalogue>& o_Catalogue) {
    // The scope's name is part of the trace interface, kept as it is.
    Trace trace(Tracer::getInstance(Tracer::System), "SnapPlugin::rows()");
    Snap::Inventory inventory = Snap::readSnaps(RootDir(root), [&trace](const std::string& text) {
        TRACE_WARNING(trace) << toWide(text).c_str();
    });
    if (!inventory.stateRead && !inventory.mountFolderFound) {
        TRACE_INFO(trace) << "no snap is installed: there is neither "
                          << toWide(root + "/var/lib/snapd/state.json").c_str() << " nor "
                          << toWide(root + "/snap").c_str();
    } else if (inventory.snaps.empty()) {
        TRACE_INFO(trace) << "no snap is installed under " << toWide(root + "/").c_str();
    }
    // Set in every case, with size 0 when no snap was found; the plug-in's load() returns it as it
    // is.
    o_Catalogue = std::make_unique<Installed>(std::move(inventory));
}

// The entry point's type is the plug-in's.
static_assert(std::is_same_v<decltype(&ravlonSnapRead), Snap::ReadEntry>);
