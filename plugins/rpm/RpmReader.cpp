// The reading half of the rpm plug-in (RpmReader.h): the database as a catalogue.
#include "RpmReader.h"

#include <qor/Export.h>
#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

class RpmField : public Catalogue::Field {
public:
    RpmField(const Rpm::PackageDatabase& database, Rpm::PackageDatabase::Field field)
        : m_Database(database), m_Field(std::move(field)) {}

    bool value(std::size_t package, std::wstring& o_Value) const override {
        std::string_view text;
        if (!m_Database.fieldText(package, m_Field, m_Value, text)) {
            return false;
        }
        decodeUtf8(text, o_Value, NulByte::Keep);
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

    // A name rpm does not know, or a field whose values could not be read, is told once per
    // expression that asks for it.
    std::unique_ptr<::Catalogue::Field> resolve(const std::wstring& name) const override {
        Rpm::PackageDatabase::Field field(toUtf8(name));
        std::string error = field.error();
        if (!field.isValid() || !database.prepare(field, error)) {
            // The scope's name is part of the trace interface, kept as it is.
            Trace trace(Tracer::getInstance(Tracer::System), "PackageField::evaluate(String &)");
            TRACE_WARNING(trace) << "rpm field \"" << name.c_str()
                                 << "\": " << toWide(error).c_str();
            return nullptr;
        }
        return std::make_unique<RpmField>(database, std::move(field));
    }

private:
    std::vector<std::wstring> m_Codes;
};

}  // namespace

extern "C" QOR_EXPORT void ravlonRpmRead(const std::string& root, const std::string& dbpath,
                                         Rpm::PackageDatabase::Keeping keeping,
                                         const Rpm::PackageDatabase::InterruptQuery& interrupted,
                                         Rpm::Reading& o_Reading) {
    auto packages = std::make_unique<Packages>();
    o_Reading.result = packages->database.load(root, dbpath, interrupted, o_Reading.location,
                                               o_Reading.error, keeping);
    o_Reading.warnings = packages->database.warnings();
    if (o_Reading.result == Rpm::PackageDatabase::LoadResult::Loaded) {
        packages->addCodes();
        o_Reading.catalogue = std::move(packages);
    }
}

// The entry point's type is the plug-in's.
static_assert(std::is_same_v<decltype(&ravlonRpmRead), Rpm::ReadEntry>);
