// An example plug-in: the list expression "hello.list" yields the codes named by the plug-in
// property "names" (comma-separated); the info expression "hello.info" answers the fields
// "greeting" and "length" of a code.
#include <qor/PluginSDK.h>

#include <string>

namespace {

class HelloList : public PluginSDK::VectorExpression {
public:
    HelloList(const wchar_t* name, std::wstring names)
        : VectorExpression(name), m_Names(std::move(names)) {}

    long evaluate(PluginSDK::StringVector& result) override {
        std::size_t start = 0;
        while (start <= m_Names.size()) {
            std::size_t comma = m_Names.find(L',', start);
            if (comma == std::wstring::npos)
                comma = m_Names.size();
            if (comma > start)
                result.add(m_Names.data() + start, comma - start);
            start = comma + 1;
        }
        return 0;
    }

private:
    std::wstring m_Names;
};

class HelloInfo : public PluginSDK::ScalarExpression {
public:
    explicit HelloInfo(const wchar_t* name) : ScalarExpression(name) {}

    long evaluate(PluginSDK::String& result) override {
        static const std::wstring none;
        const std::wstring& code = getPropertyOr(L"code", none);
        const std::wstring& field = getPropertyOr(L"field", none);
        if (field == L"greeting") {
            result.text() = L"Hello, " + code;
        } else if (field == L"length") {
            result.text() = std::to_wstring(code.size());
        } else {
            return -1;  // unknown field: the scanner writes an empty value
        }
        return 0;
    }
};

class HelloPlugin : public PluginSDK::PluginBase {
public:
    HelloPlugin() : PluginBase(L"hello") {
        addExpression(L"hello.list");
        addExpression(L"hello.info");
    }

protected:
    PluginSDK::Expression* createExpression(const std::wstring& name) override {
        if (name == L"hello.list")
            return new HelloList(name.c_str(), getProperty(L"names", L"world"));
        if (name == L"hello.info")
            return new HelloInfo(name.c_str());
        return nullptr;
    }
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(HelloPlugin)
