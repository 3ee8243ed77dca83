#include "PluginManager/PluginManager.h"
#include "Processor/Processor.h"

#include <gtest/gtest.h>

namespace {

// Without a loaded configuration the plug-ins cannot be loaded: the processor stays absent.
TEST(ProcessorLifecycle, FailedPluginLoadingLeavesNoInstance) {
    EXPECT_EQ(Processor::Processor::initialize(), PluginManager::NoConfiguration);
    EXPECT_EQ(Processor::Processor::getInstance(), nullptr);
    EXPECT_NE(PluginManager::PluginManager::getInstance(), nullptr)
        << "the plug-in manager is kept as loadPlugins left it";
    EXPECT_EQ(Processor::Processor::initialize(), PluginManager::NoConfiguration);
    EXPECT_EQ(Processor::Processor::getInstance(), nullptr);
    EXPECT_EQ(Processor::Processor::cleanup(), 0);
}

}  // namespace
