// The "rpm" plug-in: the packages of an rpm database as product codes, and their fields.
//
//   plug-in properties: "root"    the tree whose database is read, as rpm's --root
//                                 (default: the run's root, ScanRoot.h)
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
#include "Catalogue.h"
#include "PackageDatabase.h"

#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

// Results of a failed evaluation.
enum Failure : long {
    DatabaseMissing = -1,
    DatabaseUnavailable = -2,
    UnknownCode = -3,
    UnknownField = -4,
    InternalError = -5
};

constexpr Catalogue::Failures FailureCodes = {DatabaseUnavailable, UnknownCode, UnknownField,
                                              UnknownField, InternalError};

class RpmField : public Catalogue::Field {
public:
    RpmField(const Rpm::PackageDatabase& database, Rpm::PackageDatabase::Field field)
        : m_Database(database), m_Field(std::move(field)) {}

    bool value(std::size_t package, std::wstring& o_Value) const override {
        if (!m_Database.getField(package, m_Field, m_Value)) {
            return false;
        }
        decodeUtf8(m_Value, o_Value, NulByte::Keep);
        return true;
    }

private:
    const Rpm::PackageDatabase& m_Database;
    const Rpm::PackageDatabase::Field m_Field;
    // Reused for every value.
    mutable std::string m_Value;
};

class Packages : public Catalogue::Catalogue {
public:
    Rpm::PackageDatabase database;

    // After the database is loaded.
    void addCodes() {
        m_Codes.reserve(database.packageCount());
        for (std::size_t package = 0; package < database.packageCount(); ++package) {
            m_Codes.push_back(std::to_wstring(database.recordNumber(package)));
        }
    }

    std::size_t size() const override { return m_Codes.size(); }
    const std::wstring& code(std::size_t package) const override { return m_Codes[package]; }

    // Codes are decimal record numbers.
    std::size_t find(const std::wstring& code, std::size_t hint) const override {
        if (code.empty() || code.size() > 10 ||
            code.find_first_not_of(L"0123456789") != std::wstring::npos) {
            return ::Catalogue::npos;
        }
        const unsigned long number = std::wcstoul(code.c_str(), nullptr, 10);
        if (number > 0xFFFFFFFFul) {
            return ::Catalogue::npos;
        }
        return database.find(static_cast<unsigned int>(number), hint);
    }

    // A name rpm does not know is told once per expression that asks for it.
    std::unique_ptr<::Catalogue::Field> resolve(const std::wstring& name) const override {
        Rpm::PackageDatabase::Field field(toUtf8(name));
        if (!field.isValid()) {
            // The scope's name is part of the trace interface, kept as it is.
            Trace trace(Tracer::getInstance(Tracer::System), "PackageField::evaluate(String &)");
            TRACE_WARNING(trace) << "rpm field \"" << name.c_str()
                                 << "\": " << toWide(field.error()).c_str();
            return nullptr;
        }
        return std::make_unique<RpmField>(database, std::move(field));
    }

private:
    std::vector<std::wstring> m_Codes;
};

class RpmPlugin : public Catalogue::CataloguePlugin {
public:
    RpmPlugin() : CataloguePlugin(L"rpm", FailureCodes) {}

protected:
    // The database is read once per run: a failed reading is not tried again (each expression
    // reports it), an interrupted one is.
    std::unique_ptr<Catalogue::Catalogue> load(long& o_Failure) override {
        if (m_Failure != 0) {
            o_Failure = m_Failure;
            return nullptr;
        }
        Trace trace(Tracer::getInstance(Tracer::System), "RpmPlugin::load()");
        std::string location;
        std::string error;
        auto packages = std::make_unique<Packages>();
        const Rpm::PackageDatabase::LoadResult result = packages->database.load(
            root(), utf8Property(L"dbpath", ""), [this]() { return isInterrupted(); }, location,
            error);
        const std::wstring where = toWide(location);
        for (const std::string& warning : packages->database.warnings()) {
            TRACE_WARNING(trace) << "rpm database " << where.c_str() << ": "
                                 << toWide(warning).c_str();
        }
        switch (result) {
            case Rpm::PackageDatabase::LoadResult::Loaded:
                TRACE_INFO(trace) << "read "
                                  << static_cast<unsigned long>(packages->database.packageCount())
                                  << " packages of the rpm database " << where.c_str();
                packages->addCodes();
                return packages;
            case Rpm::PackageDatabase::LoadResult::Missing:
                TRACE_INFO(trace) << "no rpm packages: " << where.c_str() << ": "
                                  << toWide(error).c_str();
                m_Failure = DatabaseMissing;
                break;
            case Rpm::PackageDatabase::LoadResult::Failed:
                TRACE_ERROR(trace) << "unable to read the rpm database " << where.c_str() << ": "
                                   << toWide(error).c_str();
                m_Failure = DatabaseUnavailable;
                break;
            case Rpm::PackageDatabase::LoadResult::Interrupted:
                TRACE_WARNING(trace)
                    << "reading the rpm database " << where.c_str() << " was interrupted";
                return nullptr;
        }
        o_Failure = m_Failure;
        return nullptr;
    }

private:
    // The failure of a reading that is not tried again.
    long m_Failure = 0;
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(RpmPlugin)
