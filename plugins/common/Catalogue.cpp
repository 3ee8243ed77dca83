/*
 * Turns a code and a field name into a value in two cached steps: the info expression finds the
 * package's index in the catalogue, then a Field object resolved from the name gives the value at
 * that index. Both expressions reach the catalogue through the plug-in that created them, which
 * fills it by the first load() that succeeds. The catalogue owns the code index and one Field per
 * name, while an info expression remembers its last package and plain pointers to fields. A
 * property change drops what no longer fits, and evaluate() looks it up again.
 */
#include "Catalogue.h"

#include "ScanRoot.h"

#include <qor/Utf8.h>

#include <utility>

namespace Catalogue {

namespace {

// An expression must not let an exception through to the system.
template <typename Call>
long guarded(Call call) {
    // Loading runs inside the call too, so a load() that throws ends here with no catalogue
    // stored, and the next evaluation loads again.
    try {
        return call();
    } catch (...) {
        return PluginFailure::InternalError;
    }
}

// Converts the name to UTF-8 once instead of per package. The catalogue it refers to also owns it
// through lookup(), so the reference stays valid.
class NamedField : public Field {
public:
    NamedField(const Catalogue& catalogue, const std::wstring& name)
        : m_Catalogue(catalogue), m_Name(toUtf8(name)) {}

    bool value(std::size_t package, std::wstring& o_Value) const override {
        return m_Catalogue.field(package, m_Name, o_Value);
    }

private:
    const Catalogue& m_Catalogue;
    const std::string m_Name;
};

class PackageList : public PluginSDK::VectorExpression {
public:
    PackageList(const wchar_t* name, CataloguePlugin& plugin)
        : VectorExpression(name), m_Plugin(plugin) {}

    long evaluate(PluginSDK::StringVector& result) override {
        return guarded([&]() { return m_Plugin.list(*this, result); });
    }

private:
    CataloguePlugin& m_Plugin;
};

// Asked once per code and column: the code is looked up at the first evaluation after it
// changes (the columns of a row set the same code again), and the field is resolved at the
// first evaluation after it changes, from a few kept per expression.
class PackageField : public PluginSDK::ScalarExpression {
public:
    PackageField(const wchar_t* name, CataloguePlugin& plugin)
        : ScalarExpression(name), m_Plugin(plugin) {}

    void onPropertySet(const std::wstring& name, const std::wstring& value) override {
        if (name == CodeProperty) {
            // Can only stay true or turn false: after "a", "b", "a" without an evaluation between,
            // the code is looked up again.
            m_CodeResolved = m_CodeResolved && value == m_ResolvedCode;
        } else if (name == FieldProperty) {
            // On a miss m_Field still points to the previous field, so evaluate() must call
            // selectField() before using it.
            m_FieldResolved = keptField(value);
        }
    }

    long evaluate(PluginSDK::String& result) override {
        return guarded([&]() {
            long failure = 0;
            const Catalogue* catalogue = m_Plugin.catalogue(failure);
            if (catalogue == nullptr) {
                return failure;
            }
            if (!m_CodeResolved) {
                resolveCode(*catalogue);
            }
            // The order matters only when no field property is set; a name the catalogue does not
            // know is reported after the code in both orders.
            if (m_Plugin.failureOrder() == CataloguePlugin::FailureOrder::FieldFirst &&
                !m_FieldResolved && !selectField(*catalogue)) {
                // The explicit long gives every return of the lambda the same type, which its
                // deduced return type needs.
                return long{PluginFailure::MissingField};
            }
            if (m_Package == npos) {
                return long{PluginFailure::UnknownCode};
            }
            if (!m_FieldResolved && !selectField(*catalogue)) {
                return long{PluginFailure::MissingField};
            }
            if (m_Field == nullptr) {
                return long{PluginFailure::UnknownField};
            }
            // value() appends, so text left in the result would end up in front of this one.
            result.clear();
            return m_Field->value(m_Package, result.text()) ? 0L : catalogue->noValue();
        });
    }

private:
    static const std::wstring CodeProperty;
    static const std::wstring FieldProperty;
    // A table asks for the same few fields in every row.
    static constexpr std::size_t KeptFields = 64;

    void resolveCode(const Catalogue& catalogue) {
        static const std::wstring none;
        const std::wstring* code = getProperty(CodeProperty);
        m_ResolvedCode = code == nullptr ? none : *code;
        // The hint is the next row's package: 5 after package 4. At the start and after an unknown
        // code m_Package is npos, and npos + 1 wraps to 0, the first package.
        m_Package = catalogue.find(m_ResolvedCode, m_Package + 1);
        m_CodeResolved = true;
    }

    // The columns of a table ask in the same order row after row: the search starts at the
    // field after the one found last. False when the name is not kept.
    bool keptField(const std::wstring& name) {
        for (std::size_t tried = 0; tried < m_Kept.size(); ++tried) {
            // With three kept fields and the last found at 2, the search tries 0, 1, 2. A full
            // round without a match leaves m_LastKept where it began.
            m_LastKept = m_LastKept + 1 < m_Kept.size() ? m_LastKept + 1 : 0;
            if (m_Kept[m_LastKept].first == name) {
                m_Field = m_Kept[m_LastKept].second;
                return true;
            }
        }
        return false;
    }

    // False when no field is asked for.
    bool selectField(const Catalogue& catalogue) {
        const std::wstring* name = getProperty(FieldProperty);
        if (name == nullptr) {
            return false;
        }
        m_FieldResolved = true;
        if (keptField(*name)) {
            return true;
        }
        m_Field = catalogue.lookup(*name);
        // Once 64 names are kept, further ones still work but go through the catalogue's map
        // whenever the field changes to them. A null for an unknown name is kept as well.
        if (m_Kept.size() < KeptFields) {
            m_Kept.emplace_back(*name, m_Field);
            m_LastKept = m_Kept.size() - 1;
        }
        return true;
    }

    CataloguePlugin& m_Plugin;
    bool m_CodeResolved = false;
    std::wstring m_ResolvedCode;
    std::size_t m_Package = npos;
    bool m_FieldResolved = false;
    // Fields that the catalogue keeps, which outlives its expressions.
    std::vector<std::pair<std::wstring, const Field*>> m_Kept;
    std::size_t m_LastKept = 0;
    const Field* m_Field = nullptr;
};

const std::wstring PackageField::CodeProperty = L"code";
const std::wstring PackageField::FieldProperty = L"field";

}  // namespace

Field::~Field() = default;

Catalogue::~Catalogue() = default;

const std::wstring& Empty::code(std::size_t /*package*/) const {
    static const std::wstring None;
    return None;
}

std::size_t Catalogue::find(const std::wstring& code, std::size_t hint) const {
    // Rows asked in catalogue order end here, and the index is never built for them. A hint past
    // the end is just ignored.
    if (hint < size() && this->code(hint) == code) {
        return hint;
    }
    if (m_Index.empty()) {
        m_Index.reserve(size());
        for (std::size_t package = 0; package < size(); ++package) {
            // emplace() keeps the first package if a code occurs twice.
            m_Index.emplace(this->code(package), package);
        }
    }
    const auto found = m_Index.find(code);
    return found != m_Index.end() ? found->second : npos;
}

// Never null, so under this default an unknown name shows up as a package without a value, not as
// UnknownField.
std::unique_ptr<Field> Catalogue::resolve(const std::wstring& name) const {
    return std::make_unique<NamedField>(*this, name);
}

bool Catalogue::field(std::size_t /*package*/, std::string_view /*name*/,
                      std::wstring& /*o_Value*/) const {
    return false;
}

long Catalogue::noValue() const {
    return PluginFailure::MissingField;
}

const Field* Catalogue::lookup(const std::wstring& name) const {
    auto found = m_Fields.find(name);
    if (found == m_Fields.end()) {
        // A null from resolve() is stored too, so an unknown name is resolved once. The returned
        // pointer survives growth of the map, since the Field itself does not move.
        found = m_Fields.emplace(name, resolve(name)).first;
    }
    return found->second.get();
}

CataloguePlugin::CataloguePlugin(const std::wstring& name, const wchar_t* list, const wchar_t* info,
                                 FailureOrder order)
    : PluginBase(name.c_str()),
      m_ListExpression(name + L"." + list),
      m_InfoExpression(name + L"." + info),
      m_FailureOrder(order) {
    addExpression(m_ListExpression.c_str());
    addExpression(m_InfoExpression.c_str());
}

const Catalogue* CataloguePlugin::catalogue(long& o_Failure) {
    o_Failure = 0;
    if (!m_Catalogue) {
        // The failure reported unless load() sets another; it is passed on only when load()
        // returns null.
        long failure = PluginFailure::SourceUnavailable;
        m_Catalogue = load(failure);
        if (!m_Catalogue) {
            o_Failure = failure;
        }
    }
    return m_Catalogue.get();
}

long CataloguePlugin::list(const PluginSDK::VectorExpression& /*expression*/,
                           PluginSDK::StringVector& result) {
    long failure = 0;
    const Catalogue* loaded = catalogue(failure);
    if (loaded == nullptr) {
        return failure;
    }
    result.clear();
    result.reserve(loaded->size());
    for (std::size_t package = 0; package < loaded->size(); ++package) {
        const std::wstring& code = loaded->code(package);
        result.add(code.c_str(), code.size());
    }
    return 0;
}

std::string CataloguePlugin::utf8Property(const std::wstring& name,
                                          std::string_view defaultValue) const {
    static const std::wstring none;
    const std::wstring& value = getProperty(name, none);
    return value.empty() ? std::string(defaultValue) : toUtf8(value);
}

std::function<std::string(const wchar_t*, std::string_view)> CataloguePlugin::properties(
    std::wstring_view unset) const {
    // The function holds the plug-in's address and a view of unset, so both the plug-in and that
    // text must outlive it. An empty unset hides no property.
    return [this, unset](const wchar_t* name, std::string_view fallback) {
        return !unset.empty() && unset == name ? std::string() : utf8Property(name, fallback);
    };
}

std::string CataloguePlugin::root() const {
    return ScanRoot::resolve(utf8Property(L"root", ""));
}

std::string CataloguePlugin::rootPrefix() const {
    std::string prefix = root();
    // "/mnt/image/" becomes "/mnt/image" and "/" becomes "", so a path starting with '/' can be
    // appended without doubling the slash.
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    return prefix;
}

PluginSDK::Expression* CataloguePlugin::createExpression(const std::wstring& name) {
    if (name == m_ListExpression) {
        // Each expression keeps a reference to this plug-in and must not be evaluated after it is
        // gone.
        return new PackageList(m_ListExpression.c_str(), *this);
    }
    if (name == m_InfoExpression) {
        return new PackageField(m_InfoExpression.c_str(), *this);
    }
    return nullptr;
}

}  // namespace Catalogue
