/*
 * Drives the plug-in manager end to end: real shared objects are copied into a scratch directory,
 * a configuration is loaded, and return codes, trace records and the plug-in's own call log are
 * compared with exact expected values. The fixture's helpers go through the manager singleton, so
 * a configuration has to be in place before load() can succeed. Expressions are then obtained in
 * shells, evaluated through the guarded calls, and given back before their plug-in is unloaded.
 * TearDown resets the singletons so that no test inherits another's state.
 */
#include "PluginManager/PluginManager.h"

#include "PluginTestSupport.h"

#include <qor/ErrorManager.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <memory>

namespace {

using plugintest::CallLog;
using plugintest::ScratchDir;
using plugintest::TraceCapture;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Compared as the text of a single record. It starts with a newline, so the record's first log
// line carries no text, and the final newline comes back as an empty continuation line when the
// log is parsed.
const char* const TestListing =
    "\nExpressions supported by plugin [libtestplugin.so]:\n"
    " --> [ test.list ]\n"
    " --> [ test.info ]\n"
    " --> [ test.scalarAsList ]\n"
    " --> [ test.vectorAsInfo ]\n";

// Keeps the array's order, since callers compare the result element by element.
std::vector<std::string> names(const ObjectArray<String>& array) {
    std::vector<std::string> result;
    for (const String& name : array) {
        result.push_back(name.toChar());
    }
    return result;
}

class PluginManagerTest : public testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so plug-ins that are still loaded are
    // unloaded while the trace file, the call log and the directory still exist.
    void TearDown() override { plugintest::resetSingletons(); }

    // Configures the test plug-in "test" with the given attributes (name, value pairs),
    // after the settings of another plug-in.
    void configure(const std::vector<std::pair<std::string, std::string>>& attributes) {
        // The settings of "other" come first to show that settings are picked by plug-in name and
        // not by position. If the wrong element were used, a "setProperty no=no" line would break
        // the exact call lists below.
        std::string xml =
            "<Plugin name=\"other\"><Attribute name=\"no\" value=\"no\"/></Plugin>\n"
            "<Plugin name=\"test\" version=\"1\">\n";
        // Pairs in a vector keep duplicates and order, which a map would lose. The values go into
        // the XML unescaped, so they must not contain quotes, ampersands or angle brackets.
        for (const auto& attribute : attributes) {
            xml += "<Attribute name=\"" + attribute.first + "\" value=\"" + attribute.second +
                   "\"/>\n";
        }
        // A failed ASSERT returns from this helper only; the calling test goes on and fails at its
        // next step.
        ASSERT_EQ(0, plugintest::loadConfiguration(dir, xml + "</Plugin>\n"));
    }
    std::string plugins() const { return dir.file("plugins"); }
    long load() { return manager().loadPlugins(String(plugins().c_str())); }
    // create() returns the existing instance if there is one, so repeated calls reach the same
    // manager, and the first call after a destroy() makes a new one.
    PluginManager::PluginManager& manager() { return *PluginManager::PluginManager::create(); }
    // Takes ownership of the shell, so dropping the result hands the expression back to its
    // plug-in. A failure is recorded under the expression's name without stopping the test, so
    // callers check for null before they use the result.
    std::unique_ptr<PluginManager::ExpressionShell> expression(const char* name) {
        PluginManager::ExpressionShell* shell = nullptr;
        EXPECT_EQ(0, manager().getExpression(String(name), &shell)) << name;
        return std::unique_ptr<PluginManager::ExpressionShell>(shell);
    }

    // Declared first because the trace and the call log place their files in it. Members are
    // destroyed in reverse order, so the directory goes last.
    ScratchDir dir;
    TraceCapture trace{dir};
    CallLog calls{dir};
};

// getInstance() does not create anything: it gives null before create() and again after destroy(),
// while a second create() returns the first object.
TEST_F(PluginManagerTest, SingletonIsMadeOnceAndDestroyed) {
    EXPECT_EQ(nullptr, PluginManager::PluginManager::getInstance());
    PluginManager::PluginManager* made = PluginManager::PluginManager::create();
    EXPECT_EQ(made, PluginManager::PluginManager::create());
    EXPECT_EQ(made, PluginManager::PluginManager::getInstance());
    PluginManager::PluginManager::destroy();
    EXPECT_EQ(nullptr, PluginManager::PluginManager::getInstance());
}

TEST_F(PluginManagerTest, LoadingWithoutConfigurationFails) {
    // The plug-in file is there, so the failure can come only from the missing configuration. The
    // empty call log shows that the check precedes any use of the plug-in.
    dir.copyPlugin("libtestplugin.so", "plugins/libtestplugin.so");
    EXPECT_EQ(-1001, load());
    EXPECT_TRUE(calls.lines().empty());
}

TEST_F(PluginManagerTest, DirectoryFailures) {
    // Without a configuration each load would already end with -1001 and the directory would not
    // be looked at.
    configure({});
    EXPECT_EQ(-1602, load());
    EXPECT_EQ(1, trace.count('I', "Plug-ins directory " + plugins() + " does not exist"));

    // The directory now exists, but none of the names ends in exactly ".so": one has another
    // extension, one a version suffix, one upper case letters. The result changes from -1602 (no
    // directory) to -1603 (nothing to load).
    dir.write("plugins/readme.txt", "");
    dir.write("plugins/libold.so.1", "");
    dir.write("plugins/libupper.SO", "");
    EXPECT_EQ(-1603, load());
    EXPECT_EQ(1, trace.count('E', "No plug-ins found in directory " + plugins()));

    // The path exists but cannot be listed, which is told apart from a missing directory: -1606
    // instead of -1602. The ".so" ending does not make the manager load the path itself.
    dir.write("notadirectory.so", "");
    EXPECT_EQ(-1606, manager().loadPlugins(String(dir.file("notadirectory.so").c_str())));
    EXPECT_EQ(
        1, trace.count('E', "Unable to access plug-in directory " + dir.file("notadirectory.so")));
    EXPECT_EQ(-1606, ErrorManager::getCode());
}

TEST_F(PluginManagerTest, EveryPluginFailingStillLoadsAndLeavesNothingBehind) {
    // Each file fails at a later step than the one before: opening the library (-1701), finding
    // the entry points (-1702), createPlugin (-1601) and initialize (-1608).
    dir.write("plugins/libbroken.so", "not a shared object");
    dir.copyPlugin("libtestnodestroy.so", "plugins/libnodestroy.so");
    dir.copyPlugin("libtestnullplugin.so", "plugins/libnull.so");
    dir.copyPlugin("libtestplugin.so", "plugins/libthrows.so");
    configure({{"throwIn", "initialize"}});

    // A failing plug-in is traced and passed over, so the load as a whole still returns 0.
    EXPECT_EQ(0, load());
    EXPECT_THAT(names(manager().getLoadedPlugins()), IsEmpty());
    // Counts the matching files in the directory, not the plug-ins that load, hence 4 although
    // none stays.
    EXPECT_EQ(1, trace.count('I', "Found 4 plug-in(s)"));
    EXPECT_EQ(1, trace.count('E', "Unable to load plug-in libbroken.so err = -1701"));
    EXPECT_EQ(1, trace.count('E', "Unable to load plug-in libnodestroy.so err = -1702"));
    EXPECT_EQ(1, trace.count('E', "Unable to load plug-in libnull.so err = -1601"));
    EXPECT_EQ(1, trace.count('E', "Unable to load plug-in libthrows.so err = -1608"));
    EXPECT_EQ(1, trace.count('E', "Plug-in libnodestroy.so: missing entry point destroyPlugin"));
    EXPECT_EQ(1, trace.count('E', "Plug-in libnull.so: createPlugin returned null"));
    EXPECT_EQ(1, trace.count('E',
                             "Plug-in libthrows.so threw an exception from initialize: "
                             "test plug-in throws from initialize"));
    // The loader's wording depends on the platform, so just the prefix and the file name are
    // checked. The prefix "Plug-in libbroken.so: " has 8 + 12 + 2 = 22 characters, and searching
    // from 22 keeps it from matching its own mention of the file.
    bool loaderMessage = false;
    for (const auto& record : trace.records()) {
        loaderMessage |= record.level == 'E' && record.text.find("Plug-in libbroken.so: ") == 0 &&
                         record.text.find("libbroken.so", 22) != std::string::npos;
    }
    EXPECT_TRUE(loaderMessage) << "no record with the loader's message";

    // The throwing plug-in was unloaded again in the usual order; libnodestroy was never asked
    // to create a plug-in.
    EXPECT_THAT(calls.lines(), Not(Contains("testnodestroy: createPlugin")));
    EXPECT_THAT(calls.lines(), Contains("testnull: createPlugin"));
    // The prefix includes the colon, so lines starting with "testnull:" are left out. A plug-in
    // that throws from initialize still gets cleanup and destroyPlugin, but it is not asked for
    // its expressions.
    EXPECT_THAT(calls.matching("test: "),
                ElementsAre("test: createPlugin", "test: getName",
                            "test: setProperty throwIn=initialize", "test: setInterruptSignaler",
                            "test: initialize", "test: cleanup live=0", "test: destroyPlugin"));
    for (const char* name : {"libnodestroy.so", "libnull.so", "libthrows.so"}) {
        std::string path = plugins() + "/" + name;
        // With RTLD_NOLOAD, dlopen loads nothing and returns a handle only if the library is
        // already in the process. Null therefore shows that the manager closed its handle on the
        // failure path too.
        EXPECT_EQ(nullptr, dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) << name;
    }

    PluginManager::ExpressionShell* shell = nullptr;
    // With no plug-in left the name is unknown, and the output pointer keeps its null.
    EXPECT_EQ(-1607, manager().getExpression(String("test.list"), &shell));
    EXPECT_EQ(nullptr, shell);
    EXPECT_EQ(1, trace.count('E', "Expression could not be resolved: test.list"));
    EXPECT_EQ(-1607, ErrorManager::getCode());
    EXPECT_EQ("PluginManager::getExpression(String, ExpressionShell**)",
              ErrorManager::getFunction());
}

TEST_F(PluginManagerTest, AFailedInitializeIsAWarningAndThePluginStaysInUse) {
    dir.copyPlugin("libtestplugin.so", "plugins/libtestplugin.so");
    // A returned error is treated differently from an exception: -7 gives a warning and the
    // plug-in stays in use, while a throw from initialize unloads it with -1608.
    configure({{"failInitialize", "-7"}});
    ASSERT_EQ(0, load());
    EXPECT_THAT(names(manager().getLoadedPlugins()), ElementsAre("libtestplugin.so"));
    EXPECT_EQ(1, trace.count('W',
                             "Plug-in libtestplugin.so: initialize returned -7; its expressions "
                             "are used all the same"));
    EXPECT_NE(nullptr, expression("test.list"));
}

TEST_F(PluginManagerTest, PropertiesAreSetInDocumentOrderBeforeInitialize) {
    dir.copyPlugin("libtestplugin.so", "plugins/libtestplugin.so");
    // The repeated zeta and the unsorted names show that the settings are neither merged nor
    // sorted: a map would give alpha first and a single zeta.
    configure({{"zeta", "1"}, {"alpha", "two words"}, {"zeta", "3"}});
    ASSERT_EQ(0, load());

    // getName has to come before the properties, because the name selects the settings. The
    // properties and the interrupt signaler are in place before initialize, and the expressions
    // are listed after it.
    EXPECT_THAT(
        calls.lines(),
        ElementsAre("test: createPlugin", "test: getName", "test: setProperty zeta=1",
                    "test: setProperty alpha=two words", "test: setProperty zeta=3",
                    "test: setInterruptSignaler", "test: initialize", "test: listExpressions"));
    EXPECT_EQ(1, trace.count('I', "Loading plug-in libtestplugin.so"));
    EXPECT_EQ(1, trace.count('I', "Setting configuration properties for plugin test"));
    EXPECT_EQ(1, trace.count('I', "alpha = two words"));
    EXPECT_EQ(1, trace.count('W', TestListing));
    EXPECT_EQ(0, trace.count('W', "Unable to get configuration properties for plugin test"));
}

TEST_F(PluginManagerTest, PluginWithoutSettingsGetsNoPropertiesAndLoads) {
    dir.copyPlugin("libtestplugin.so", "plugins/libtestplugin.so");
    // The settings belong to "Test" while the plug-in calls itself "test". Names are compared with
    // case, so no settings are found, which costs a warning but not the plug-in.
    ASSERT_EQ(0, plugintest::loadConfiguration(
                     dir, "<Plugin name=\"Test\"><Attribute name=\"a\" value=\"b\"/></Plugin>\n"));
    ASSERT_EQ(0, load());
    EXPECT_EQ(1, trace.count('W', "Unable to get configuration properties for plugin test"));
    EXPECT_THAT(calls.matching("test: setProperty"), IsEmpty());
    EXPECT_THAT(names(manager().getLoadedPlugins()), ElementsAre("libtestplugin.so"));
    EXPECT_NE(nullptr, expression("test.list"));
}

TEST_F(PluginManagerTest, ListingIsOneWarningRecordOfExactText) {
    dir.copyPlugin("libtestplugin.so", "plugins/libtestplugin.so");
    configure({{"extraExpressions", "1"}});
    ASSERT_EQ(0, load());
    // The extra expression is reported after the four standard ones, so its line is appended at
    // the end.
    const std::string listing = std::string(TestListing) + " --> [ test.extra0 ]\n";
    // Collected by a part of the text instead of counted by the whole, so that a listing split
    // over several records, or a second one, is noticed.
    std::vector<plugintest::TraceRecord> listings;
    for (const auto& record : trace.records()) {
        if (record.text.find("Expressions supported by plugin") != std::string::npos) {
            listings.push_back(record);
        }
    }
    ASSERT_EQ(1u, listings.size());
    EXPECT_EQ('W', listings[0].level);
    EXPECT_EQ("PluginManager::loadPlugin(String, String)", listings[0].scope);
    EXPECT_EQ(listing, listings[0].text);
}

TEST_F(PluginManagerTest, FirstLoadedPluginProvidesASharedExpression) {
    struct Case {
        const char* first;   // built plug-in under the smaller file name
        const char* second;  // built plug-in under the larger file name
        const char* provider;
    };
    // Both plug-ins offer test.list, and swapping their file names between the rounds swaps the
    // provider. This proves that liba.so wins by its name, whichever plug-in is behind it.
    for (const Case& c : {Case{"libtestplugin.so", "libtestplugin2.so", "test: "},
                          Case{"libtestplugin2.so", "libtestplugin.so", "test2: "}}) {
        SCOPED_TRACE(c.provider);
        ScratchDir pluginsDir;
        pluginsDir.copyPlugin(c.first, "liba.so");
        pluginsDir.copyPlugin(c.second, "libb.so");
        // The loop runs within one test, so the manager and configuration of the previous round
        // have to be dropped here before new ones are made.
        plugintest::resetSingletons();
        configure({});
        ASSERT_EQ(0, manager().loadPlugins(String(pluginsDir.path().c_str())));

        auto shell = expression("test.list");
        ASSERT_NE(nullptr, shell);
        // The call log goes on growing over both rounds, but the provider prefix differs in each,
        // so exactly one line matches. "test: " does not match a line that starts with "test2: ".
        EXPECT_THAT(
            calls.matching(std::string(c.provider) + "getExpression test.list"),
            ElementsAre(std::string(c.provider) + "getExpression test.list result=0 live=1"));
        // Both listings show the shared name.
        for (const char* file : {"liba.so", "libb.so"}) {
            bool shown = false;
            for (const auto& record : trace.records()) {
                shown |= record.level == 'W' &&
                         record.text.find(std::string("[") + file + "]:\n") != std::string::npos &&
                         record.text.find(" --> [ test.list ]\n") != std::string::npos;
            }
            EXPECT_TRUE(shown) << file;
        }
        // The shell gives its expression back to the plug-in, so it must go before destroy()
        // unloads that plug-in.
        shell.reset();
        PluginManager::PluginManager::destroy();
    }
}

TEST_F(PluginManagerTest, UnloadingGoesByAscendingFileNameWhateverTheLoadingOrder) {
    configure({});
    dir.copyPlugin("libtestplugin.so", "plugins/libz.so");
    dir.copyPlugin("libtestplugin2.so", "plugins/liba.so");
    const auto* configuration = Configuration::Configuration::getInstance();
    // Loaded one by one to get the order libz.so, liba.so, which loading the directory would not
    // give.
    ASSERT_EQ(0, manager().loadPlugin(String(plugins().c_str()), String("libz.so"), configuration));
    ASSERT_EQ(0, manager().loadPlugin(String(plugins().c_str()), String("liba.so"), configuration));
    EXPECT_THAT(names(manager().getLoadedPlugins()), ElementsAre("liba.so", "libz.so"));

    EXPECT_EQ(0, manager().unloadPlugins());
    // Collects the closing calls of both plug-ins. liba.so holds test2, so its cleanup and
    // destroyPlugin both come before those of libz.so: each plug-in is finished completely before
    // the next one is touched.
    std::vector<std::string> ends;
    for (const std::string& line : calls.lines()) {
        if (line.find("cleanup") != std::string::npos ||
            line.find("destroyPlugin") != std::string::npos) {
            ends.push_back(line);
        }
    }
    EXPECT_THAT(ends, ElementsAre("test2: cleanup live=0", "test2: destroyPlugin",
                                  "test: cleanup live=0", "test: destroyPlugin"));
    EXPECT_EQ(1, trace.count('I', "Unloading 2 plug-in(s)"));
    EXPECT_EQ(1, trace.count('I', "Unloading plug-in liba.so"));
    EXPECT_THAT(names(manager().getLoadedPlugins()), IsEmpty());
    // Unloading with nothing loaded succeeds and leaves an information record, whereas naming a
    // plug-in that is not loaded is an error, -1605. The trailing space is part of the record's
    // text.
    EXPECT_EQ(0, manager().unloadPlugins());
    EXPECT_EQ(1, trace.count('I', "No loaded plug-ins "));
    EXPECT_EQ(-1605, manager().unloadPlugin(String("liba.so")));
}

TEST_F(PluginManagerTest, ExpressionsAreHandedOutByExactNameAndDisposedWithTheirShell) {
    dir.copyPlugin("libtestplugin.so", "plugins/libtestplugin.so");
    configure({});
    ASSERT_EQ(0, load());

    PluginManager::ExpressionShell* shell = nullptr;
    // Near misses of "test.list": different case, a trailing space, and just the part before the
    // dot. None may resolve, and the shell stays null.
    for (const char* other : {"Test.List", "test.list ", "test"}) {
        EXPECT_EQ(-1607, manager().getExpression(String(other), &shell)) << other;
    }
    EXPECT_EQ(nullptr, shell);

    auto list = expression("test.list");
    auto info = expression("test.info");
    auto wrongList = expression("test.scalarAsList");
    auto wrongInfo = expression("test.vectorAsInfo");
    // Stops the test here if a shell is missing, since the casts below dereference all four.
    ASSERT_TRUE(list && info && wrongList && wrongInfo);
    EXPECT_EQ(1, trace.count('I', "obtained expression: test.list"));
    // The SDK's type information is shared with the plug-in.
    EXPECT_NE(nullptr, dynamic_cast<PluginSDK::VectorExpression*>(list->getExpression()));
    EXPECT_NE(nullptr, dynamic_cast<PluginSDK::ScalarExpression*>(info->getExpression()));
    // The manager hands out an expression without checking its kind, so obtaining it succeeds and
    // a caller finds a mismatch through the null result of the cast.
    EXPECT_EQ(nullptr, dynamic_cast<PluginSDK::VectorExpression*>(wrongList->getExpression()));
    EXPECT_EQ(nullptr, dynamic_cast<PluginSDK::ScalarExpression*>(wrongInfo->getExpression()));
    EXPECT_EQ(list->getPlugin(), info->getPlugin());

    // Releasing one shell disposes of one expression, so the live count in the log falls from 4 to
    // 3, 2, 1 and 0 in the order of these calls.
    list.reset();
    info.reset();
    wrongList.reset();
    wrongInfo.reset();
    EXPECT_THAT(calls.matching("test: disposeExpression"),
                ElementsAre("test: disposeExpression test.list live=3",
                            "test: disposeExpression test.info live=2",
                            "test: disposeExpression test.scalarAsList live=1",
                            "test: disposeExpression test.vectorAsInfo live=0"));
}

TEST_F(PluginManagerTest, EvaluationThroughTheGuardedCalls) {
    // The comment line and the empty line yield no codes, so the list has two entries, A and B. B
    // has no version field, which the last check relies on.
    dir.write("data.txt", "# code, fields\nA\tname=Alpha\tversion=1\n\nB\tname=Beta\n");
    dir.copyPlugin("libtestplugin.so", "plugins/libtestplugin.so");
    configure({{"data", dir.file("data.txt")}});
    ASSERT_EQ(0, load());

    auto list = expression("test.list");
    auto info = expression("test.info");
    auto* vector = dynamic_cast<PluginSDK::VectorExpression*>(list->getExpression());
    auto* scalar = dynamic_cast<PluginSDK::ScalarExpression*>(info->getExpression());
    // A null from either cast would otherwise reach the guarded calls below.
    ASSERT_TRUE(vector && scalar);

    // The value must arrive in the plug-in, whose log line for the evaluation repeats it as
    // "type=packages".
    EXPECT_EQ(0, PluginManager::safeSetProperty(vector, L"type", L"packages"));
    PluginSDK::StringVector codes;
    ASSERT_EQ(0, PluginManager::safeEvaluate(vector, codes));
    ASSERT_EQ(2, codes.size());
    EXPECT_STREQ(L"A", codes[0]);
    EXPECT_STREQ(L"B", codes[1]);
    EXPECT_THAT(calls.lines(), Contains("test: evaluate test.list type=packages"));
    EXPECT_THAT(calls.lines(), Contains("test: poll 0"));

    ASSERT_EQ(0, PluginManager::safeSetProperty(scalar, L"code", L"B"));
    ASSERT_EQ(0, PluginManager::safeSetProperty(scalar, L"field", L"name"));
    PluginSDK::String value;
    ASSERT_EQ(0, PluginManager::safeEvaluate(scalar, value));
    EXPECT_STREQ(L"Beta", value);
    // Properties last between evaluations: code is still B and just the field changes. B has no
    // version, so the evaluation fails; the exact code is left open.
    ASSERT_EQ(0, PluginManager::safeSetProperty(scalar, L"field", L"version"));
    EXPECT_NE(0, PluginManager::safeEvaluate(scalar, value));
}

TEST_F(PluginManagerTest, PluginFailureCodesPassUnchanged) {
    dir.copyPlugin("libtestplugin.so", "plugins/libtestplugin.so");
    // Three separate switches, one for each call that can fail. The first names a single
    // expression, so test.list and test.info can still be obtained.
    configure({{"failGetExpression", "test.vectorAsInfo"}, {"failList", "1"}, {"failField", "f"}});
    ASSERT_EQ(0, load());

    PluginManager::ExpressionShell* shell = nullptr;
    // -33 is the plug-in's own code and comes back as it is, both as the return value and in
    // ErrorManager, instead of being replaced by a manager code such as -1607.
    EXPECT_EQ(-33, manager().getExpression(String("test.vectorAsInfo"), &shell));
    EXPECT_EQ(nullptr, shell);
    EXPECT_EQ(1, trace.count('E', "plugin failed while getting expression: test.vectorAsInfo"));
    EXPECT_EQ(-33, ErrorManager::getCode());

    auto list = expression("test.list");
    PluginSDK::StringVector codes;
    // static_cast does not check the type, so this relies on test.list being a VectorExpression.
    EXPECT_EQ(-44, PluginManager::safeEvaluate(
                       static_cast<PluginSDK::VectorExpression*>(list->getExpression()), codes));
    auto info = expression("test.info");
    auto* scalar = static_cast<PluginSDK::ScalarExpression*>(info->getExpression());
    ASSERT_EQ(0, PluginManager::safeSetProperty(scalar, L"field", L"f"));
    PluginSDK::String value;
    EXPECT_EQ(-55, PluginManager::safeEvaluate(scalar, value));
}

TEST_F(PluginManagerTest, GeneratedCodesAndSizedValues) {
    dir.copyPlugin("libtestplugin.so", "plugins/libtestplugin.so");
    // Three generated codes end with "code2" at index 2. A value size of 5 cuts the value that
    // starts with field, colon and code down to "f:cod".
    configure({{"generate", "3"}, {"valueSize", "5"}});
    ASSERT_EQ(0, load());
    auto list = expression("test.list");
    auto info = expression("test.info");
    PluginSDK::StringVector codes;
    ASSERT_EQ(0, PluginManager::safeEvaluate(
                     static_cast<PluginSDK::VectorExpression*>(list->getExpression()), codes));
    ASSERT_EQ(3, codes.size());
    EXPECT_STREQ(L"code2", codes[2]);
    auto* scalar = static_cast<PluginSDK::ScalarExpression*>(info->getExpression());
    scalar->setProperty(L"code", L"code1");
    scalar->setProperty(L"field", L"f");
    PluginSDK::String value;
    ASSERT_EQ(0, PluginManager::safeEvaluate(scalar, value));
    EXPECT_STREQ(L"f:cod", value);
}

TEST_F(PluginManagerTest, ExceptionsFromThePluginNeverEscape) {
    dir.copyPlugin("libtestplugin.so", "plugins/libtestplugin.so");
    configure({});
    ASSERT_EQ(0, load());
    // Obtained before the exceptions are switched on; afterwards getExpression throws and there
    // would be nothing to evaluate or dispose of.
    auto list = expression("test.list");
    ASSERT_NE(nullptr, list);
    // Set on the running plug-in through the shell, because the same setting in the configuration
    // would already take effect before the first expression is obtained.
    list->getPlugin()->setProperty(L"throwIn",
                                   L"getExpression,evaluate,expressionSetProperty,"
                                   L"disposeExpression,cleanup,destroyPlugin");

    PluginManager::ExpressionShell* shell = nullptr;
    EXPECT_EQ(-1608, manager().getExpression(String("test.info"), &shell));
    EXPECT_EQ(nullptr, shell);
    // Two records for one failure: this one from the guard with the exception's text, the next
    // from the manager with the name of the expression.
    EXPECT_EQ(1, trace.count('E',
                             "plugin threw an exception from getExpression: "
                             "test plug-in throws from getExpression"));
    EXPECT_EQ(1, trace.count('E', "plugin failed while getting expression: test.info"));

    auto* vector = static_cast<PluginSDK::VectorExpression*>(list->getExpression());
    PluginSDK::StringVector codes;
    EXPECT_EQ(-1608, PluginManager::safeEvaluate(vector, codes));
    EXPECT_EQ(-1608, PluginManager::safeSetProperty(vector, L"type", L"x"));
    EXPECT_EQ(1, trace.count('E',
                             "expression threw an exception from evaluate: "
                             "test plug-in throws from evaluate"));
    // The plug-in throws while the shell is being destroyed. An exception leaving the destructor
    // would end the process, so reaching the next line is part of the check.
    list.reset();
    EXPECT_EQ(1, trace.count('E',
                             "plugin threw an exception from disposeExpression: "
                             "test plug-in throws from disposeExpression"));

    // Unloading reports success although cleanup throws. destroyPlugin is still called after that,
    // throws as well, and the library is closed all the same, as the dlopen check at the end
    // shows.
    EXPECT_EQ(0, manager().unloadPlugins());
    EXPECT_EQ(1, trace.count('E',
                             "Plug-in libtestplugin.so threw an exception from cleanup: "
                             "test plug-in throws from cleanup"));
    EXPECT_EQ(1, trace.count('E',
                             "Plug-in libtestplugin.so: destroyPlugin threw an exception: "
                             "test plug-in throws from destroyPlugin"));
    EXPECT_THAT(names(manager().getLoadedPlugins()), IsEmpty());
    EXPECT_EQ(nullptr, dlopen((plugins() + "/libtestplugin.so").c_str(), RTLD_NOW | RTLD_NOLOAD));
}

TEST_F(PluginManagerTest, LoadingTwiceReplacesThePluginsAndTheirExpressions) {
    dir.copyPlugin("libtestplugin.so", "plugins/libtestplugin.so");
    configure({});
    ASSERT_EQ(0, load());
    ASSERT_EQ(0, load());
    // Two creations but a single getExpression line: the second load makes a new plug-in, and the
    // first one is no longer asked for expressions.
    EXPECT_THAT(calls.matching("test: createPlugin"), testing::SizeIs(2));
    auto list = expression("test.list");
    ASSERT_NE(nullptr, list);
    EXPECT_THAT(calls.matching("test: getExpression"),
                ElementsAre("test: getExpression test.list result=0 live=1"));
    list.reset();

    // Removing the plug-in must remove its expressions too. A name left over from either load
    // would still resolve here instead of giving -1607.
    EXPECT_EQ(0, manager().unloadPlugin(String("libtestplugin.so")));
    PluginManager::ExpressionShell* shell = nullptr;
    EXPECT_EQ(-1607, manager().getExpression(String("test.list"), &shell));
}

}  // namespace
