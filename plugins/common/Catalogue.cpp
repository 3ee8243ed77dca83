#include "Catalogue.h"

#include <qor/Utf8.h>

#include <utility>
#include <vector>

namespace Catalogue {

namespace {

// Results of a failed evaluation.
enum Failure : long { Unavailable = -1, UnknownCode = -2, MissingField = -3, InternalError = -4 };

class PackageList : public PluginSDK::VectorExpression {
public:
    PackageList(const wchar_t* name, CataloguePlugin& plugin)
        : VectorExpression(name), m_Plugin(plugin) {}

    long evaluate(PluginSDK::StringVector& result) override {
        try {
            const Catalogue* catalogue = m_Plugin.catalogue();
            if (catalogue == nullptr) {
                return Unavailable;
            }
            result.clear();
            result.reserve(catalogue->size());
            for (std::size_t package = 0; package < catalogue->size(); ++package) {
                const std::wstring& code = catalogue->code(package);
                result.add(code.c_str(), code.size());
            }
            return 0;
        } catch (...) {
            return InternalError;
        }
    }

private:
    CataloguePlugin& m_Plugin;
};

// Asked once per code and column: the code is looked up at the first evaluation after it
// changes, and the UTF-8 names of the few fields a table asks for are kept.
class PackageField : public PluginSDK::ScalarExpression {
public:
    PackageField(const wchar_t* name, CataloguePlugin& plugin)
        : ScalarExpression(name), m_Plugin(plugin) {}

    void onPropertySet(const std::wstring& name, const std::wstring& value) override {
        try {
            if (name == L"code") {
                m_CodeResolved = false;
            } else if (name == L"field") {
                selectField(value);
            }
        } catch (...) {
            m_Field = nullptr;
        }
    }

    long evaluate(PluginSDK::String& result) override {
        try {
            const Catalogue* catalogue = m_Plugin.catalogue();
            if (catalogue == nullptr) {
                return Unavailable;
            }
            if (!m_CodeResolved) {
                const std::wstring* code = getProperty(L"code");
                // Rows come in the order of the list: try the package after the last first.
                const std::size_t next = m_Package + 1;
                if (code == nullptr) {
                    m_Package = CataloguePlugin::npos;
                } else if (next < catalogue->size() && catalogue->code(next) == *code) {
                    m_Package = next;
                } else {
                    m_Package = m_Plugin.find(*code);
                }
                m_CodeResolved = true;
            }
            if (m_Package == CataloguePlugin::npos) {
                return UnknownCode;
            }
            if (m_Field == nullptr) {
                return MissingField;
            }
            result.clear();
            return catalogue->field(m_Package, *m_Field, result.text()) ? 0L : long{MissingField};
        } catch (...) {
            return InternalError;
        }
    }

private:
    static constexpr std::size_t CachedFieldNames = 64;

    void selectField(const std::wstring& name) {
        for (auto& [wide, utf8] : m_FieldNames) {
            if (wide == name) {
                m_Field = &utf8;
                return;
            }
        }
        m_Field = nullptr;
        if (m_FieldNames.size() == CachedFieldNames) {
            m_FieldNames.pop_back();
        }
        m_FieldNames.emplace_back(name, toUtf8(name));
        m_Field = &m_FieldNames.back().second;
    }

    CataloguePlugin& m_Plugin;
    bool m_CodeResolved = false;
    std::size_t m_Package = CataloguePlugin::npos;
    // Reserved up front, so that m_Field stays valid while names are added.
    std::vector<std::pair<std::wstring, std::string>> m_FieldNames = [] {
        std::vector<std::pair<std::wstring, std::string>> names;
        names.reserve(CachedFieldNames);
        return names;
    }();
    const std::string* m_Field = nullptr;
};

}  // namespace

Catalogue::~Catalogue() = default;

CataloguePlugin::CataloguePlugin(const std::wstring& name)
    : PluginBase(name.c_str()),
      m_ListExpression(name + L".packages"),
      m_InfoExpression(name + L".field") {
    addExpression(m_ListExpression.c_str());
    addExpression(m_InfoExpression.c_str());
}

const Catalogue* CataloguePlugin::catalogue() {
    if (!m_Catalogue) {
        std::unique_ptr<Catalogue> loaded = load();
        if (loaded) {
            m_Codes.reserve(loaded->size());
            for (std::size_t package = 0; package < loaded->size(); ++package) {
                m_Codes.emplace(loaded->code(package), package);
            }
            m_Catalogue = std::move(loaded);
        }
    }
    return m_Catalogue.get();
}

std::size_t CataloguePlugin::find(const std::wstring& code) {
    const auto found = m_Codes.find(code);
    return found != m_Codes.end() ? found->second : npos;
}

std::string CataloguePlugin::utf8Property(const std::wstring& name,
                                          std::string_view defaultValue) const {
    static const std::wstring none;
    const std::wstring& value = getProperty(name, none);
    if (value.empty()) {
        return std::string(defaultValue);
    }
    return toUtf8(value);
}

std::string CataloguePlugin::root() const {
    return utf8Property(L"root", "/");
}

PluginSDK::Expression* CataloguePlugin::createExpression(const std::wstring& name) {
    if (name == m_ListExpression) {
        return new PackageList(m_ListExpression.c_str(), *this);
    }
    if (name == m_InfoExpression) {
        return new PackageField(m_InfoExpression.c_str(), *this);
    }
    return nullptr;
}

}  // namespace Catalogue
