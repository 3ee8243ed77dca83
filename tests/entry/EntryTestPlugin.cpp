// A plug-in for the entry tests: one list expression with a single code and one info
// expression with a fixed value.
#include <qor/PluginSDK.h>

namespace {

class Codes : public PluginSDK::VectorExpression {
public:
    Codes() : VectorExpression(L"EntryCodes") {}
    long evaluate(PluginSDK::StringVector& result) override {
        result.add(L"alpha");
        return 0;
    }
};

class Field : public PluginSDK::ScalarExpression {
public:
    Field() : ScalarExpression(L"EntryField") {}
    long evaluate(PluginSDK::String& result) override {
        result = L"value";
        return 0;
    }
};

class EntryPlugin : public PluginSDK::PluginBase {
public:
    EntryPlugin() : PluginBase(L"EntryPlugin") {
        addExpression(L"EntryCodes");
        addExpression(L"EntryField");
    }

protected:
    PluginSDK::Expression* createExpression(const std::wstring& name) override {
        if (name == L"EntryCodes") {
            return new Codes;
        }
        return new Field;
    }
};

}  // namespace

PLUGIN_DEFINE_ENTRY_POINTS(EntryPlugin)
