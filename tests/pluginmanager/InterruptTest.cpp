// The interrupt flag cannot be lowered again, so this runs in a process of its own.
#include "Common/Execution.h"
#include "PluginManager/PluginManager.h"

#include "PluginTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

TEST(PluginManagerInterrupt, PluginsPollTheProcessInterruptFlag) {
    plugintest::ScratchDir dir;
    plugintest::CallLog calls(dir);
    dir.copyPlugin("libtestplugin.so", "plugins/libtestplugin.so");
    // The configuration is loaded before the manager loads its plug-ins.
    ASSERT_EQ(0, plugintest::loadConfiguration(dir, ""));
    auto* manager = PluginManager::PluginManager::create();
    ASSERT_EQ(0, manager->loadPlugins(String(dir.file("plugins").c_str())));

    PluginManager::ExpressionShell* shell = nullptr;
    ASSERT_EQ(0, manager->getExpression(String("test.list"), &shell));
    auto* list = static_cast<PluginSDK::VectorExpression*>(shell->getExpression());
    PluginSDK::StringVector codes;
    // Both evaluations use the same expression, so only the flag differs between them. The first
    // poll reads 0 and evaluation succeeds; after interrupt the poll reads 1 and evaluation fails.
    EXPECT_EQ(0, PluginManager::safeEvaluate(list, codes));
    Common::Execution::interrupt();
    EXPECT_NE(0, PluginManager::safeEvaluate(list, codes));
    EXPECT_THAT(calls.matching("test: poll"), testing::ElementsAre("test: poll 0", "test: poll 1"));

    // The shell obtained from getExpression is deleted by the caller, here before the singletons
    // are reset.
    delete shell;
    plugintest::resetSingletons();
}

}  // namespace
