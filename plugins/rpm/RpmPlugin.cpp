// The "rpm" plug-in: the packages of an rpm database as product codes, and their fields.
//
//   plug-in properties: "root"    the tree whose database is read, as rpm's --root (default /)
//                       "dbpath"  the database directory inside root, as rpm's --dbpath
//                                 (default: rpm's own, %{_dbpath})
//   "rpm.packages"      list expression: one code per installed package header, its record
//                       number in the database
//   "rpm.field"         info expression; properties "code" and "field": a tag of that package
//                       as rpm -q --queryformat '%{<field>}' prints it, or the virtual field
//                       "nevra" or "purl"
//
// The database is read once, at the first evaluation, and serves every expression after. A
// missing database is no error of the machine: it is an information record, and the list
// expression fails, so that the table stays empty and only a provider flagged to fail on
// error fails the run.
#include "PackageDatabase.h"

#include <qor/PluginSDK.h>
#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <cwchar>
#include <deque>
#include <memory>
#include <string>

namespace {

const wchar_t ListExpression[] = L"rpm.packages";
const wchar_t InfoExpression[] = L"rpm.field";

// Results of a failed evaluation.
enum Failure : long {
    DatabaseMissing = -1,
    DatabaseUnavailable = -2,
    UnknownCode = -3,
    UnknownField = -4,
    InternalError = -5
};

class RpmPlugin : public PluginSDK::PluginBase {
public:
    RpmPlugin() : PluginBase(L"rpm") {
        addExpression(ListExpression);
        addExpression(InfoExpression);
    }

    // The read database, or null with the failure to report: the database is read once per
    // run, and a failed reading is not tried again (each expression reports it).
    Rpm::PackageDatabase* database(long& o_Failure) {
        if (!m_Loaded) {
            load();
        }
        o_Failure = m_Failure;
        return m_Failure == 0 ? &m_Database : nullptr;
    }

protected:
    PluginSDK::Expression* createExpression(const std::wstring& name) override;

private:
    void load() {
        Trace trace(Tracer::getInstance(Tracer::System), "RpmPlugin::load()");
        const std::string root = toUtf8(getProperty(L"root", L"/"));
        const std::string dbpath = toUtf8(getProperty(L"dbpath", L""));
        std::string location;
        std::string error;
        const Rpm::PackageDatabase::LoadResult result = m_Database.load(
            root.empty() ? "/" : root, dbpath, [this]() { return isInterrupted(); }, location,
            error);
        const std::wstring where = toWide(location);
        for (const std::string& warning : m_Database.warnings()) {
            TRACE_WARNING(trace) << "rpm database " << where.c_str() << ": "
                                 << toWide(warning).c_str();
        }
        switch (result) {
            case Rpm::PackageDatabase::LoadResult::Loaded:
                TRACE_INFO(trace) << "read "
                                  << static_cast<unsigned long>(m_Database.packageCount())
                                  << " packages of the rpm database " << where.c_str();
                m_Loaded = true;
                m_Failure = 0;
                break;
            case Rpm::PackageDatabase::LoadResult::Missing:
                TRACE_INFO(trace) << "no rpm packages: " << where.c_str() << ": "
                                  << toWide(error).c_str();
                m_Loaded = true;
                m_Failure = DatabaseMissing;
                break;
            case Rpm::PackageDatabase::LoadResult::Failed:
                TRACE_ERROR(trace) << "unable to read the rpm database " << where.c_str() << ": "
                                   << toWide(error).c_str();
                m_Loaded = true;
                m_Failure = DatabaseUnavailable;
                break;
            case Rpm::PackageDatabase::LoadResult::Interrupted:
                TRACE_WARNING(trace)
                    << "reading the rpm database " << where.c_str() << " was interrupted";
                m_Failure = DatabaseUnavailable;
                break;
        }
    }

    Rpm::PackageDatabase m_Database;
    bool m_Loaded = false;
    long m_Failure = 0;
};

class PackageList : public PluginSDK::VectorExpression {
public:
    explicit PackageList(RpmPlugin& plugin) : VectorExpression(ListExpression), m_Plugin(plugin) {}

    long evaluate(PluginSDK::StringVector& result) override {
        try {
            long failure = 0;
            const Rpm::PackageDatabase* database = m_Plugin.database(failure);
            if (database == nullptr) {
                return failure;
            }
            result.clear();
            result.reserve(database->packageCount());
            for (std::size_t package = 0; package < database->packageCount(); ++package) {
                const std::wstring code = std::to_wstring(database->recordNumber(package));
                result.add(code.c_str(), code.size());
            }
            return 0;
        } catch (...) {
            return InternalError;
        }
    }

private:
    RpmPlugin& m_Plugin;
};

// Asked once per code and column: the code is looked up at the first evaluation after it
// changes (the columns of a row set the same code again); the field name is kept as UTF-8.
class PackageField : public PluginSDK::ScalarExpression {
public:
    explicit PackageField(RpmPlugin& plugin) : ScalarExpression(InfoExpression), m_Plugin(plugin) {}

    void onPropertySet(const std::wstring& name, const std::wstring& value) override {
        try {
            if (name == CodeProperty) {
                m_CodeResolved = m_CodeResolved && value == m_ResolvedCode;
            } else if (name == FieldProperty) {
                selectField(value);
            }
        } catch (...) {
            m_CodeResolved = false;
            m_Field = nullptr;
        }
    }

    long evaluate(PluginSDK::String& result) override {
        try {
            long failure = 0;
            const Rpm::PackageDatabase* database = m_Plugin.database(failure);
            if (database == nullptr) {
                return failure;
            }
            if (!m_CodeResolved) {
                resolve(*database);
            }
            if (m_Package == Rpm::PackageDatabase::npos) {
                return UnknownCode;
            }
            if (m_Field == nullptr) {
                return UnknownField;
            }
            if (!m_Field->second.isValid()) {
                // Once per field, not once per row.
                if (!m_Reported) {
                    Trace trace(Tracer::getInstance(Tracer::System),
                                "PackageField::evaluate(String &)");
                    TRACE_WARNING(trace) << "rpm field \"" << m_Field->first.c_str()
                                         << "\": " << toWide(m_Field->second.error()).c_str();
                    m_Reported = true;
                }
                return UnknownField;
            }
            if (!database->getField(m_Package, m_Field->second, m_Value)) {
                return UnknownField;
            }
            result.clear();
            decodeUtf8(m_Value, result.text(), NulByte::Keep);
            return 0;
        } catch (...) {
            return InternalError;
        }
    }

private:
    static const std::wstring CodeProperty;
    static const std::wstring FieldProperty;
    static constexpr std::size_t CachedFields = 64;

    // A table asks for the same few fields in every row: they are resolved once and kept, up to
    // a bound past which the oldest is resolved anew.
    void selectField(const std::wstring& name) {
        for (auto& field : m_Fields) {
            if (field.first == name) {
                m_Field = &field;
                m_Reported = true;
                return;
            }
        }
        if (m_Fields.size() == CachedFields) {
            m_Fields.pop_front();
        }
        m_Fields.emplace_back(name, Rpm::PackageDatabase::Field(toUtf8(name)));
        m_Field = &m_Fields.back();
        m_Reported = false;
    }

    // Codes are decimal record numbers; rows come in list order, so the package after the
    // last one is tried first.
    void resolve(const Rpm::PackageDatabase& database) {
        const std::wstring* code = getProperty(CodeProperty);
        const std::size_t hint = m_Package + 1;
        m_Package = Rpm::PackageDatabase::npos;
        m_ResolvedCode = code == nullptr ? std::wstring() : *code;
        m_CodeResolved = code != nullptr;
        if (code == nullptr || code->empty() || code->size() > 10 ||
            code->find_first_not_of(L"0123456789") != std::wstring::npos) {
            return;
        }
        const unsigned long number = std::wcstoul(code->c_str(), nullptr, 10);
        if (number > 0xFFFFFFFFul) {
            return;
        }
        m_Package = database.find(static_cast<unsigned int>(number), hint);
    }

    RpmPlugin& m_Plugin;
    bool m_CodeResolved = false;
    std::wstring m_ResolvedCode;
    std::size_t m_Package = Rpm::PackageDatabase::npos;
    std::deque<std::pair<std::wstring, Rpm::PackageDatabase::Field>> m_Fields;
    // The field asked for, in m_Fields; null when none was set.
    const std::pair<std::wstring, Rpm::PackageDatabase::Field>* m_Field = nullptr;
    // Whether the field's failure was traced already.
    bool m_Reported = false;
    std::string m_Value;
};

const std::wstring PackageField::CodeProperty = L"code";
const std::wstring PackageField::FieldProperty = L"field";

PluginSDK::Expression* RpmPlugin::createExpression(const std::wstring& name) {
    if (name == ListExpression) {
        return new PackageList(*this);
    }
    if (name == InfoExpression) {
        return new PackageField(*this);
    }
    return nullptr;
}

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(RpmPlugin)
