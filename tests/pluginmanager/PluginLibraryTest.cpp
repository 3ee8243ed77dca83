/*
 * Follows a plug-in library from loading through creation of its plug-in to release and unloading,
 * including the ways each step can fail. Small test libraries are copied into a scratch directory
 * and record their entry point calls in a log there. The tests read that log and ask the loader
 * whether the library is still mapped, so both the order of calls and the unloading are observed
 * from outside.
 */
#include "PluginManager/PluginLibrary.h"

#include "PluginTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using plugintest::CallLog;
using plugintest::ScratchDir;
using testing::ElementsAre;
using testing::HasSubstr;

bool isLoaded(const std::string& path) {
    // RTLD_NOLOAD gives a handle only if the library is already loaded. That handle counts as a
    // reference, so it must be closed again or the probe itself would keep the library in memory.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

class PluginLibraryTest : public testing::Test {
protected:
    ScratchDir dir;
    // The log is tied to dir, which therefore has to be declared first.
    CallLog calls{dir};
};

TEST_F(PluginLibraryTest, InitCreatesOnceAndDestructionDestroysAndUnloads) {
    dir.copyPlugin("libtestplugin.so", "libtestplugin.so");
    {
        PluginManager::PluginLibrary library(String(dir.path().c_str()),
                                             String("libtestplugin.so"));
        EXPECT_EQ("libtestplugin.so", library.getName().toChar());
        EXPECT_EQ(dir.path(), library.getDirectory().toChar());
        ASSERT_EQ(0, library.init());
        PluginSDK::Plugin* plugin = library.getPlugin();
        ASSERT_NE(nullptr, plugin);
        // A second init succeeds without creating another plug-in: the pointer stays the same and
        // the log holds one createPlugin.
        EXPECT_EQ(0, library.init());
        EXPECT_EQ(plugin, library.getPlugin());
        EXPECT_TRUE(isLoaded(dir.file("libtestplugin.so")));
    }
    EXPECT_FALSE(isLoaded(dir.file("libtestplugin.so")));
    EXPECT_THAT(calls.lines(), ElementsAre("test: createPlugin", "test: destroyPlugin"));
}

TEST_F(PluginLibraryTest, LibraryWithoutDestroyPluginIsRefusedBeforeCreatingAnything) {
    dir.copyPlugin("libtestnodestroy.so", "libtestnodestroy.so");
    PluginManager::PluginLibrary library(String(dir.path().c_str()), String("libtestnodestroy.so"));
    // The missing symbol is found before createPlugin is called, so no plug-in exists that could
    // not be destroyed. The empty log proves it.
    EXPECT_EQ(DynamicLibrary::SymbolMissing, library.init());
    EXPECT_THAT(library.getFailure(), HasSubstr("destroyPlugin"));
    EXPECT_EQ(nullptr, library.getPlugin());
    EXPECT_FALSE(isLoaded(dir.file("libtestnodestroy.so")));
    EXPECT_TRUE(calls.lines().empty());
}

TEST_F(PluginLibraryTest, NullPluginIsRefusedAndEveryGetPluginTriesAgain) {
    dir.copyPlugin("libtestnullplugin.so", "libtestnullplugin.so");
    {
        PluginManager::PluginLibrary library(String(dir.path().c_str()),
                                             String("libtestnullplugin.so"));
        EXPECT_EQ(-1601, library.init());
        EXPECT_EQ("createPlugin returned null", library.getFailure());
        EXPECT_FALSE(isLoaded(dir.file("libtestnullplugin.so")));
        // After the failed init this call loads the library once more, which accounts for the
        // second createPlugin line. With no plug-in there is nothing to destroy.
        EXPECT_EQ(nullptr, library.getPlugin());
    }
    EXPECT_THAT(calls.lines(), ElementsAre("testnull: createPlugin", "testnull: createPlugin"));
}

TEST_F(PluginLibraryTest, MissingOrBrokenLibraryGivesTheLoaderCodeAndMessage) {
    // One file exists but is no library, the other does not exist; both give the same code, and
    // the message names the file.
    dir.write("libbroken.so", "not a shared object");
    for (const char* name : {"libbroken.so", "libabsent.so"}) {
        PluginManager::PluginLibrary library(String(dir.path().c_str()), String(name));
        EXPECT_EQ(DynamicLibrary::LoadFailed, library.init()) << name;
        EXPECT_THAT(library.getFailure(), HasSubstr(name));
    }
}

TEST_F(PluginLibraryTest, NeverInitialisedLibraryCallsNoEntryPoint) {
    dir.copyPlugin("libtestplugin.so", "libtestplugin.so");
    {
        PluginManager::PluginLibrary library(String(dir.path().c_str()),
                                             String("libtestplugin.so"));
    }
    EXPECT_TRUE(calls.lines().empty());
}

TEST_F(PluginLibraryTest, ThrowingDestroyPluginIsReportedAndTheLibraryStillUnloads) {
    dir.copyPlugin("libtestplugin.so", "libtestplugin.so");
    PluginManager::PluginLibrary library(String(dir.path().c_str()), String("libtestplugin.so"));
    ASSERT_EQ(0, library.init());
    // Tells the test plug-in to throw from its own destroyPlugin.
    library.getPlugin()->setProperty(L"throwIn", L"destroyPlugin");
    EXPECT_EQ(PluginManager::PluginCallFailed, library.releasePlugin());
    EXPECT_THAT(library.getFailure(), HasSubstr("destroyPlugin threw an exception"));
    EXPECT_FALSE(isLoaded(dir.file("libtestplugin.so")));
    // The failed call has still let go of the library, so a second release finds nothing to do and
    // answers 0.
    EXPECT_EQ(0, library.releasePlugin());
}

}  // namespace
