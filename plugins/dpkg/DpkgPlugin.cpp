// The "dpkg" plug-in: the packages of a dpkg database as product codes, and their fields.
//
//   plug-in properties: "admindir"     the database directory (default /var/lib/dpkg)
//                       "architecture" the native architecture, which codes do not qualify
//                                      (default: the build machine's)
//   "dpkg.packages"     list expression; property "type": "installed" (default), the packages
//                       whose status is installed, or "all", every package dpkg-query -W lists
//   "dpkg.field"        info expression; properties "code" and "field": the value of a field
//                       or dpkg-query virtual field of that package
//
// The database is indexed once, at the first evaluation, and serves every expression after.
#include "StatusDatabase.h"
#include "Utf8.h"

#include <qor/PluginSDK.h>
#include <qor/Trace.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

const wchar_t kListExpression[] = L"dpkg.packages";
const wchar_t kInfoExpression[] = L"dpkg.field";
const wchar_t kDefaultAdminDir[] = L"/var/lib/dpkg";

// Results of a failed evaluation.
enum Failure : long {
    UnknownType = -1,
    DatabaseUnavailable = -2,
    UnknownCode = -3,
    MissingField = -4,
    InternalError = -5
};

std::string toUtf8(const std::wstring& text) {
    std::string bytes;
    PluginText::appendWide(text, bytes);
    return bytes;
}

std::wstring toWide(const std::string& bytes) {
    std::wstring text;
    PluginText::appendUtf8(bytes, text);
    return text;
}

class DpkgPlugin : public PluginSDK::PluginBase {
public:
    DpkgPlugin() : PluginBase(L"dpkg") {
        addExpression(kListExpression);
        addExpression(kInfoExpression);
    }

    // The indexed database, loaded at the first call; null when it cannot be read (the
    // reason is traced) or loading was interrupted. A failed load is tried again next time.
    Dpkg::StatusDatabase* database() {
        if (!m_Database) {
            load();
        }
        return m_Database.get();
    }

protected:
    PluginSDK::Expression* createExpression(const std::wstring& name) override;

private:
    void load() {
        Trace trace(Tracer::getInstance(1), "DpkgPlugin::load()");
        const std::wstring& adminDir = nonEmptyProperty(L"admindir", kDefaultAdminDir);
        auto database = std::make_unique<Dpkg::StatusDatabase>(
            toUtf8(nonEmptyProperty(L"architecture", RAVLON_DPKG_ARCHITECTURE)));
        std::string error;
        switch (database->load(
            toUtf8(adminDir), [this]() { return isInterrupted(); }, error)) {
            case Dpkg::StatusDatabase::LoadResult::Loaded:
                TRACE_INFO(trace) << "indexed "
                                  << static_cast<unsigned long>(database->packageCount())
                                  << " packages of the database " << adminDir.c_str();
                m_Database = std::move(database);
                break;
            case Dpkg::StatusDatabase::LoadResult::Failed:
                TRACE_ERROR(trace) << "unable to read the package database " << adminDir.c_str()
                                   << ": " << toWide(error).c_str();
                break;
            case Dpkg::StatusDatabase::LoadResult::Interrupted:
                TRACE_WARNING(trace)
                    << "reading the package database " << adminDir.c_str() << " was interrupted";
                break;
        }
    }

    const std::wstring& nonEmptyProperty(const wchar_t* name, const wchar_t* fallback) {
        m_Fallback = fallback;
        const std::wstring& value = getProperty(name, m_Fallback);
        return value.empty() ? m_Fallback : value;
    }

    std::unique_ptr<Dpkg::StatusDatabase> m_Database;
    std::wstring m_Fallback;
};

class PackageList : public PluginSDK::VectorExpression {
public:
    explicit PackageList(DpkgPlugin& plugin)
        : VectorExpression(kListExpression), m_Plugin(plugin) {}

    long evaluate(PluginSDK::StringVector& result) override {
        try {
            Trace trace(Tracer::getInstance(1), "PackageList::evaluate(StringVector &)");
            static const std::wstring kInstalled = L"installed";
            const std::wstring& type = getPropertyOr(L"type", kInstalled);
            const bool installedOnly = type == kInstalled;
            if (!installedOnly && type != L"all") {
                TRACE_ERROR(trace) << "unknown package selection type \"" << type.c_str()
                                   << "\": it must be \"installed\" or \"all\"";
                return UnknownType;
            }
            Dpkg::StatusDatabase* database = m_Plugin.database();
            if (database == nullptr) {
                return DatabaseUnavailable;
            }
            result.clear();
            for (std::size_t package = 0; package < database->packageCount(); ++package) {
                const Dpkg::PackageState state = database->state(package);
                if (installedOnly ? state == Dpkg::PackageState::Installed
                                  : state != Dpkg::PackageState::NotInstalled) {
                    const std::wstring& code = database->code(package);
                    result.add(code.c_str(), code.size());
                }
            }
            return 0;
        } catch (...) {
            return InternalError;
        }
    }

private:
    DpkgPlugin& m_Plugin;
};

// Asked once per code and column: the code is looked up at the first evaluation after it
// changes (the columns of a row set the same code again), the field name is kept as UTF-8 in
// a reused buffer, and the database answers from the stanza it split last.
class PackageField : public PluginSDK::ScalarExpression {
public:
    explicit PackageField(DpkgPlugin& plugin)
        : ScalarExpression(kInfoExpression), m_Plugin(plugin) {}

    void onPropertySet(const std::wstring& name, const std::wstring& value) override {
        try {
            if (name == kCodeProperty) {
                m_CodeResolved = m_CodeResolved && value == m_ResolvedCode;
            } else if (name == kFieldProperty) {
                selectField(value);
            }
        } catch (...) {
            m_FieldName = kUncachedField;
            m_Field.clear();
        }
    }

    long evaluate(PluginSDK::String& result) override {
        try {
            Dpkg::StatusDatabase* database = m_Plugin.database();
            if (database == nullptr) {
                return DatabaseUnavailable;
            }
            if (!m_CodeResolved) {
                const std::wstring* code = getProperty(kCodeProperty);
                // Rows come in the order of the package list: try the package after the last.
                m_Package = code == nullptr ? Dpkg::StatusDatabase::npos
                                            : database->find(*code, m_Package + 1);
                m_ResolvedCode = code == nullptr ? std::wstring() : *code;
                m_CodeResolved = code != nullptr;
            }
            if (m_Package == Dpkg::StatusDatabase::npos) {
                return UnknownCode;
            }
            const std::string& field =
                m_FieldName == kUncachedField ? m_Field : m_FieldNames[m_FieldName].second;
            return database->getField(m_Package, field, result.text()) ? 0L : long{MissingField};
        } catch (...) {
            return InternalError;
        }
    }

private:
    static const std::wstring kCodeProperty;
    static const std::wstring kFieldProperty;
    // A table asks for the same few fields in every row: their UTF-8 names are kept, up to a
    // bound; other names are converted into m_Field each time.
    static constexpr std::size_t kCachedFieldNames = 64;
    static constexpr std::size_t kUncachedField = static_cast<std::size_t>(-1);

    void selectField(const std::wstring& name) {
        for (std::size_t i = 0; i < m_FieldNames.size(); ++i) {
            if (m_FieldNames[i].first == name) {
                m_FieldName = i;
                return;
            }
        }
        m_FieldName = kUncachedField;
        m_Field.clear();
        PluginText::appendWide(name, m_Field);
        if (m_FieldNames.size() < kCachedFieldNames) {
            m_FieldNames.emplace_back(name, m_Field);
            m_FieldName = m_FieldNames.size() - 1;
        }
    }

    DpkgPlugin& m_Plugin;
    bool m_CodeResolved = false;
    std::wstring m_ResolvedCode;
    std::size_t m_Package = Dpkg::StatusDatabase::npos;
    std::vector<std::pair<std::wstring, std::string>> m_FieldNames;
    // Index into m_FieldNames of the field asked for, or kUncachedField for m_Field.
    std::size_t m_FieldName = kUncachedField;
    std::string m_Field;
};

const std::wstring PackageField::kCodeProperty = L"code";
const std::wstring PackageField::kFieldProperty = L"field";

PluginSDK::Expression* DpkgPlugin::createExpression(const std::wstring& name) {
    if (name == kListExpression) {
        return new PackageList(*this);
    }
    if (name == kInfoExpression) {
        return new PackageField(*this);
    }
    return nullptr;
}

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(DpkgPlugin)
