// The shape of every shipped plug-in: its products are a catalogue read once from files under a
// root, so that a mounted image can be scanned as well as this machine.
//
//   plug-in property "root"   put in front of every path read (default: the run's root,
//                             ScanRoot.h)
//   "<name>.packages"         list expression: every package's code, in the catalogue's order
//   "<name>.field"            info expression; properties "code" and "field": the value of
//                             that field of that package
//
// (a plug-in may give its two expressions other last parts). A plug-in derives from
// CataloguePlugin and implements load(), which reads its source and returns a Catalogue. The
// catalogue is loaded at the first evaluation and serves every expression after; when load()
// returns null, both expressions fail and the next evaluation loads again. A source that is not
// there is no error of the run: load() returns an empty catalogue and says why in one
// information record. A field name is resolved once per catalogue, whichever expression asks.
// The expressions fail with the numbers of PluginFailure.h: the info expression with
// UnknownCode for a code no package has, MissingField when no field is asked for (by default
// after the code is checked, or before it) or the package has no value, UnknownField for a
// name the catalogue does not know.
#pragma once

#include "PluginFailure.h"

#include <qor/PluginSDK.h>
#include <qor/Utf8.h>

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Catalogue {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// What a field name means to a catalogue: resolved once per expression and name, then asked
// once per package.
class Field {
public:
    virtual ~Field();
    // Appends the package's value to o_Value; false when the package has none.
    virtual bool value(std::size_t package, std::wstring& o_Value) const = 0;
};

class Catalogue {
public:
    virtual ~Catalogue();
    virtual std::size_t size() const = 0;
    // Unique per package.
    virtual const std::wstring& code(std::size_t package) const = 0;
    // The package of the code, or npos. hint is the package after the one found last, which the
    // next row of a table usually asks for. By default the codes are indexed at the first call.
    virtual std::size_t find(const std::wstring& code, std::size_t hint) const;
    // The field of that name, or null for a name the catalogue does not know. By default every
    // name is a field, looked up by its UTF-8 form with field().
    virtual std::unique_ptr<Field> resolve(const std::wstring& name) const;
    // For the default resolve(): appends the value of the field (a UTF-8 name) to o_Value;
    // false when the package has no such field.
    virtual bool field(std::size_t package, std::string_view name, std::wstring& o_Value) const;
    // The failure of a value that a package does not give: MissingField, unless the catalogue
    // knows better (a source that changed since it was read).
    virtual long noValue() const;

    // resolve() of the name at its first call, kept as long as the catalogue: null for a name
    // the catalogue does not know.
    const Field* lookup(const std::wstring& name) const;

private:
    mutable std::unordered_map<std::wstring, std::size_t> m_Index;
    mutable std::unordered_map<std::wstring, std::unique_ptr<Field>> m_Fields;
};

// No packages: what a plug-in gives that finds nothing to read.
class Empty : public Catalogue {
public:
    std::size_t size() const override { return 0; }
    // Not called, there being no package: an empty code.
    const std::wstring& code(std::size_t package) const override;
};

// A field of a catalogue's table, declared once: its declaration and how its value is read.
// read appends the package's value (UTF-8) to o_Value, nothing when it has none; a null read
// leaves the value to the catalogue's field().
template <typename Source>
struct TableField {
    PluginSDK::FieldDeclaration declaration;
    void (*read)(const Source& source, std::size_t package, std::string& o_Value);
};

// The field of the table with exactly that name, or null; for a catalogue's resolve().
template <typename Source, std::size_t Count>
std::unique_ptr<Field> tableField(const TableField<Source> (&table)[Count], const Source& source,
                                  const std::wstring& name);

// A table's declarations as describeFields gives them (PLUGIN_DEFINE_FIELDS).
class Declarations {
public:
    template <typename Source, std::size_t Count>
    Declarations(const char* expression, const TableField<Source> (&table)[Count],
                 const char* otherFields = nullptr)
        : m_Table{expression, nullptr, Count, otherFields} {
        m_Fields.reserve(Count);
        for (const TableField<Source>& field : table) {
            m_Fields.push_back(field.declaration);
        }
        m_Table.fields = m_Fields.data();
    }
    // For a catalogue that reads every field by name itself.
    Declarations(const char* expression, std::vector<PluginSDK::FieldDeclaration> fields,
                 const char* otherFields = nullptr)
        : m_Fields(std::move(fields)),
          m_Table{expression, m_Fields.data(), m_Fields.size(), otherFields} {}
    template <std::size_t Count>
    Declarations(const char* expression, const PluginSDK::FieldDeclaration (&fields)[Count],
                 const char* otherFields = nullptr)
        : Declarations(expression, {std::begin(fields), std::end(fields)}, otherFields) {}
    // The table points into the object.
    Declarations(const Declarations&) = delete;
    Declarations& operator=(const Declarations&) = delete;

    const PluginSDK::FieldTable& table() const { return m_Table; }

private:
    std::vector<PluginSDK::FieldDeclaration> m_Fields;
    PluginSDK::FieldTable m_Table;
};

class CataloguePlugin : public PluginSDK::PluginBase {
public:
    // Which the info expression checks first when both are wrong.
    enum class FailureOrder { CodeFirst, FieldFirst };

    // name: the plug-in's name and the first part of its expressions' names; list and info
    // their last parts.
    explicit CataloguePlugin(const std::wstring& name, const wchar_t* list = L"packages",
                             const wchar_t* info = L"field",
                             FailureOrder order = FailureOrder::CodeFirst);

    FailureOrder failureOrder() const { return m_FailureOrder; }

    // The loaded catalogue, or null with the failure in o_Failure.
    const Catalogue* catalogue(long& o_Failure);

    // The list expression: the codes of every package. A plug-in may select or check more.
    virtual long list(const PluginSDK::VectorExpression& expression,
                      PluginSDK::StringVector& result);

protected:
    // Reads the source; see the file comment. o_Failure holds PluginFailure::SourceUnavailable,
    // which load() may change for the expressions to fail with when it returns null.
    virtual std::unique_ptr<Catalogue> load(long& o_Failure) = 0;
    // A plug-in property as UTF-8, or defaultValue when it is not set or empty.
    std::string utf8Property(const std::wstring& name, std::string_view defaultValue) const;
    // utf8Property as a function (FileWalk::settingsFrom reads through one); the property
    // named unset reads as not set.
    std::function<std::string(const wchar_t*, std::string_view)> properties(
        std::wstring_view unset = {}) const;
    // The root property as UTF-8, else the run's root (ScanRoot::resolve).
    std::string root() const;
    // The root without its trailing '/', for absolute paths to follow: "" for this machine.
    std::string rootPrefix() const;
    // load() may poll this to give up early.
    using PluginBase::isInterrupted;

    PluginSDK::Expression* createExpression(const std::wstring& name) final;

private:
    std::wstring m_ListExpression;
    std::wstring m_InfoExpression;
    FailureOrder m_FailureOrder;
    std::unique_ptr<Catalogue> m_Catalogue;
};

template <typename Source>
class TableValue : public Field {
public:
    TableValue(const Source& source, const TableField<Source>& field)
        : m_Source(source), m_Field(field) {}

    bool value(std::size_t package, std::wstring& o_Value) const override {
        if (m_Field.read == nullptr) {
            return m_Source.field(package, m_Field.declaration.name, o_Value);
        }
        m_Text.clear();
        m_Field.read(m_Source, package, m_Text);
        if (m_Text.empty()) {
            return false;
        }
        decodeUtf8(m_Text, o_Value, NulByte::Keep);
        return true;
    }

private:
    const Source& m_Source;
    const TableField<Source>& m_Field;
    // Reused for every value.
    mutable std::string m_Text;
};

template <typename Source, std::size_t Count>
std::unique_ptr<Field> tableField(const TableField<Source> (&table)[Count], const Source& source,
                                  const std::wstring& name) {
    const std::string utf8 = toUtf8(name);
    for (const TableField<Source>& field : table) {
        if (utf8 == field.declaration.name) {
            return std::make_unique<TableValue<Source>>(source, field);
        }
    }
    return nullptr;
}

}  // namespace Catalogue
