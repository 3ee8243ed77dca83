/*
 * Exercises the SDK's base classes through small subclasses: property storage, expression kinds,
 * string conversion, the result codes of getExpression and the interrupt query. Constant and Codes
 * stand for the scalar and the vector expressions; Sample answers a request for an expression with
 * a Constant, a null or an exception, as its constructor argument says. The last two tests leave
 * the ordinary C++ calls: one goes through raw virtual table slots, the other through a library
 * opened with dlopen.
 */
#include <qor/PluginSDK.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace {

// Evaluates to its own "value" property, or to "none" while that is unset, so a test can follow a
// text from setProperty through to evaluate.
class Constant : public PluginSDK::ScalarExpression {
public:
    using ScalarExpression::ScalarExpression;
    long evaluate(PluginSDK::String& result) override {
        result = PluginSDK::String(getPropertyOr(L"value", L"none").c_str());
        return 0;
    }
    // Holds the latest report alone; a test has to look at lastSet before it sets another
    // property.
    void onPropertySet(const std::wstring& name, const std::wstring& value) override {
        lastSet = name + L"=" + value;
    }
    std::wstring lastSet;
};

// The vector counterpart of Constant, for telling the two kinds apart by getType and dynamic_cast.
class Codes : public PluginSDK::VectorExpression {
public:
    using VectorExpression::VectorExpression;
    long evaluate(PluginSDK::StringVector& result) override {
        result.add(L"a");
        return 0;
    }
};

// How createExpression ends. Null and Throw must look the same to the caller of getExpression,
// which gets -2 for both.
enum class Make { Scalar, Null, Throw };

// The using declarations make getProperty and isInterrupted public here, so that the tests can
// call them on the plug-in.
class Sample : public PluginSDK::PluginBase {
public:
    explicit Sample(Make make) : PluginBase(L"sample"), m_Make(make) {
        // Registered whatever make is, so that a request by this name gets past the name check and
        // a failure can come from the creation alone.
        addExpression(L"sample.value");
    }
    using PluginBase::getProperty;
    using PluginBase::isInterrupted;

protected:
    PluginSDK::Expression* createExpression(const std::wstring& name) override {
        switch (m_Make) {
            case Make::Scalar:
                return new Constant(name.c_str());
            case Make::Null:
                return nullptr;
            case Make::Throw:
                break;
        }
        // Reached for Make::Throw, as the other two cases return from the switch.
        throw std::runtime_error("cannot make it");
    }

private:
    Make m_Make;
};

bool g_Interrupted = false;
// The signaler is a plain function without arguments, so its answer has to come from a global,
// which the test sets before each query.
bool interrupted() {
    return g_Interrupted;
}
bool throwingSignaler() {
    throw std::runtime_error("signaler");
}

TEST(PluginSdkExpression, PropertiesAreStoredReplacedAndReported) {
    Constant expression(L"sample.value");
    // An unset property is a null pointer, which keeps it apart from one set to empty text.
    EXPECT_EQ(nullptr, expression.getProperty(L"value"));

    expression.setProperty(L"value", L"one");
    expression.setProperty(L"other", L"x");
    expression.setProperty(L"value", L"two");
    ASSERT_NE(nullptr, expression.getProperty(L"value"));
    EXPECT_EQ(L"two", *expression.getProperty(L"value"));
    EXPECT_EQ(L"value=two", expression.lastSet);
    // Setting the same text again is still reported.
    expression.setProperty(L"other", L"y");
    // Setting "other" has just left "other=y" in lastSet, so the check below passes only if this
    // repeated value is reported too.
    expression.setProperty(L"value", L"two");
    EXPECT_EQ(L"value=two", expression.lastSet);
    EXPECT_EQ(L"y", *expression.getProperty(L"other"));
    // A literal default must stay usable after the call.
    const std::wstring& fallback = expression.getPropertyOr(L"missing", L"a fallback text");
    // Were this a reference to a temporary made for the call, it would dangle by now.
    EXPECT_EQ(L"a fallback text", fallback);
    const std::wstring& kept = expression.getPropertyOr(L"value", L"a fallback text");
    EXPECT_EQ(L"two", kept);

    // A null value is stored as empty text: the property exists afterwards.
    expression.setProperty(L"empty", nullptr);
    ASSERT_NE(nullptr, expression.getProperty(L"empty"));
    EXPECT_EQ(L"", *expression.getProperty(L"empty"));

    PluginSDK::String result;
    ASSERT_EQ(0, expression.evaluate(result));
    EXPECT_STREQ(L"two", result);
    EXPECT_STREQ(L"sample.value", expression.getName());
}

TEST(PluginSdkExpression, TypesAndDownCasts) {
    Constant scalar(L"s");
    Codes vector(L"v");
    PluginSDK::Expression* asScalar = &scalar;
    PluginSDK::Expression* asVector = &vector;
    EXPECT_EQ(0, asScalar->getType());
    EXPECT_EQ(1, asVector->getType());
    EXPECT_NE(nullptr, dynamic_cast<PluginSDK::ScalarExpression*>(asScalar));
    EXPECT_EQ(nullptr, dynamic_cast<PluginSDK::VectorExpression*>(asScalar));
    EXPECT_NE(nullptr, dynamic_cast<PluginSDK::VectorExpression*>(asVector));
}

TEST(PluginSdkString, NullTextIsEmptyAndVectorIndexes) {
    EXPECT_STREQ(L"", PluginSDK::String(nullptr));
    // The length cuts the text: two characters of "abc" give "ab", and below one character of "yz"
    // gives "y".
    EXPECT_STREQ(L"ab", PluginSDK::String(L"abc", 2));
    PluginSDK::StringVector codes;
    codes.add(L"x");
    codes.add(L"yz", 1);
    codes.add(PluginSDK::String(L"w"));
    ASSERT_EQ(3, codes.size());
    EXPECT_STREQ(L"y", codes[1]);
    EXPECT_STREQ(L"w", codes[2]);
}

TEST(PluginSdkPluginBase, KeepsNamePropertiesAndExpressionNames) {
    Sample plugin(Make::Scalar);
    EXPECT_STREQ(L"sample", plugin.getName());
    ASSERT_EQ(1, plugin.listExpressions().size());
    EXPECT_STREQ(L"sample.value", plugin.listExpressions()[0]);

    plugin.setProperty(L"a", L"1");
    plugin.setProperty(L"a", L"2");
    // A named default outlives the call by itself, unlike the literal passed further down.
    static const std::wstring none = L"none";
    EXPECT_EQ(L"2", plugin.getProperty(L"a", none));
    EXPECT_EQ(L"none", plugin.getProperty(L"b", none));
    const std::wstring& fallback = plugin.getProperty(L"b", L"a fallback text");
    EXPECT_EQ(L"a fallback text", fallback);
    EXPECT_EQ(0, plugin.initialize());
    EXPECT_EQ(0, plugin.cleanup());
}

// A plug-in entry may carry very many attributes: each is found again and the last value of a
// name counts. Quadratic storage would take minutes here, the hashed one a fraction of a second.
TEST(PluginSdkPluginBase, ManyPropertiesEachFoundLastValueWins) {
    constexpr int Count = 200000;
    Sample plugin(Make::Scalar);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < Count; ++i) {
            const std::wstring name = L"attribute" + std::to_wstring(i);
            // The pass number leads the value: attribute5 first gets "0-attribute5", then
            // "1-attribute5", so a value left from the first pass shows.
            plugin.setProperty(name.c_str(), (std::to_wstring(pass) + L"-" + name).c_str());
        }
    }
    // A null name counts as the empty name and a null value as empty text; the lookup of L"" below
    // finds that entry and not the default.
    plugin.setProperty(nullptr, nullptr);
    static const std::wstring none = L"none";
    // A step of 997 samples 201 of the 200000 names, spread over the whole range.
    for (int i = 0; i < Count; i += 997) {
        const std::wstring name = L"attribute" + std::to_wstring(i);
        EXPECT_EQ(L"1-" + name, plugin.getProperty(name, none));
    }
    EXPECT_EQ(L"", plugin.getProperty(L"", none));
    // The beginning of the stored names is no name itself: the lookup has to match in full.
    EXPECT_EQ(L"none", plugin.getProperty(L"attribute", none));
}

TEST(PluginSdkPluginBase, GetExpressionResults) {
    struct Case {
        Make make;
        const wchar_t* name;
        long result;
    };
    // 0 is success, -1 a name that is not registered (null, or differing in case), -2 a registered
    // name whose creation gave null or threw.
    const Case cases[] = {
        {Make::Scalar, L"sample.value", 0}, {Make::Scalar, L"Sample.Value", -1},
        {Make::Scalar, nullptr, -1},        {Make::Null, L"sample.value", -2},
        {Make::Throw, L"sample.value", -2},
    };
    for (const Case& c : cases) {
        Sample plugin(c.make);
        PluginSDK::Expression* expression = nullptr;
        EXPECT_EQ(c.result, plugin.getExpression(c.name, expression)) << (c.name ? c.name : L"");
        // On failure the caller's pointer must stay null.
        EXPECT_EQ(c.result == 0, expression != nullptr);
        if (expression != nullptr) {
            EXPECT_EQ(0, plugin.disposeExpression(expression));
        }
    }
}

TEST(PluginSdkPluginBase, InterruptQuery) {
    Sample plugin(Make::Scalar);
    EXPECT_FALSE(plugin.isInterrupted());
    plugin.setInterruptSignaler(&interrupted);
    g_Interrupted = false;
    EXPECT_FALSE(plugin.isInterrupted());
    // The signaler is asked again on each query: the answer changes without setting it anew.
    g_Interrupted = true;
    EXPECT_TRUE(plugin.isInterrupted());
    plugin.setInterruptSignaler(&throwingSignaler);
    // An exception from the signaler must not leave isInterrupted; it counts as not interrupted.
    EXPECT_FALSE(plugin.isInterrupted());
}

// Plug-ins built against an earlier SDK call through fixed virtual slots; after the two
// destructor entries: Plugin setProperty, setInterruptSignaler, getName; Expression getName,
// getType, onPropertySet, getProperty, then evaluate.
TEST(PluginSdkLayout, VirtualSlotsStayInPlace) {
    Sample plugin(Make::Scalar);
    // The object starts with the pointer to its virtual table; the cast to Plugin picks the base
    // whose slots are meant.
    void** pluginSlots = *reinterpret_cast<void***>(static_cast<PluginSDK::Plugin*>(&plugin));
    using SetProperty = void (*)(PluginSDK::Plugin*, const wchar_t*, const wchar_t*);
    using GetName = const wchar_t* (*)(const PluginSDK::Plugin*);
    // Slots 0 and 1 are the destructor entries, so setProperty is 2 and getName 4. The object goes
    // in as an explicit first argument.
    reinterpret_cast<SetProperty>(pluginSlots[2])(&plugin, L"slot", L"2");
    EXPECT_EQ(L"2", plugin.getProperty(L"slot", L""));
    EXPECT_STREQ(L"sample", reinterpret_cast<GetName>(pluginSlots[4])(&plugin));

    Constant scalar(L"s");
    scalar.setProperty(L"value", L"v");
    PluginSDK::Expression* expression = &scalar;
    void** expressionSlots = *reinterpret_cast<void***>(expression);
    using GetType = int (*)(const PluginSDK::Expression*);
    using EvaluateScalar = long (*)(PluginSDK::Expression*, PluginSDK::String&);
    // Counted the same way: getName is 2, getType 3, onPropertySet 4, getProperty 5 and evaluate
    // 6.
    EXPECT_EQ(0, reinterpret_cast<GetType>(expressionSlots[3])(expression));
    PluginSDK::String result;
    EXPECT_EQ(0, reinterpret_cast<EvaluateScalar>(expressionSlots[6])(expression, result));
    EXPECT_STREQ(L"v", result);
}

// A plug-in loaded with RTLD_LOCAL shares the SDK's type information with the caller.
TEST(PluginSdkBoundary, DownCastOfAnExpressionMadeByALoadedPlugin) {
    // RTLD_NOW resolves the symbols at once, so an unresolved one fails here and not in the middle
    // of the test.
    void* handle = dlopen(RAVLON_TEST_PLUGIN_DIR "/libtestplugin.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    auto create = reinterpret_cast<CreatePluginFunction>(dlsym(handle, "createPlugin"));
    auto destroy = reinterpret_cast<DestroyPluginFunction>(dlsym(handle, "destroyPlugin"));
    ASSERT_NE(nullptr, create);
    ASSERT_NE(nullptr, destroy);

    PluginSDK::Plugin* plugin = create();
    ASSERT_NE(nullptr, plugin);
    ASSERT_EQ(0, plugin->initialize());
    PluginSDK::Expression* list = nullptr;
    PluginSDK::Expression* info = nullptr;
    ASSERT_EQ(0, plugin->getExpression(L"test.list", list));
    ASSERT_EQ(0, plugin->getExpression(L"test.info", info));
    EXPECT_EQ(1, list->getType());
    // getType is a virtual call and works regardless; the cast also needs both sides to agree on
    // the type information.
    EXPECT_NE(nullptr, dynamic_cast<PluginSDK::VectorExpression*>(list));
    EXPECT_EQ(nullptr, dynamic_cast<PluginSDK::ScalarExpression*>(list));
    EXPECT_NE(nullptr, dynamic_cast<PluginSDK::ScalarExpression*>(info));
    EXPECT_NE(nullptr, dynamic_cast<PluginSDK::PluginBase*>(plugin));
    // The order matters: expressions go back to their plug-in before it is destroyed, and the
    // library closes last because their code lives in it.
    plugin->disposeExpression(list);
    plugin->disposeExpression(info);
    plugin->cleanup();
    destroy(plugin);
    EXPECT_EQ(0, dlclose(handle));
}

}  // namespace
