#include <qor/ErrorManager.h>

#include <gtest/gtest.h>

namespace {

class ErrorManagerTest : public testing::Test {
protected:
    void TearDown() override { ErrorManager::clear(); }
};

TEST_F(ErrorManagerTest, DescribesWhereTheFailureStartedAndItsWayOut) {
    EXPECT_EQ(ErrorManager::describe(), "");
    ErrorManager::addFunction("ignored()");
    EXPECT_EQ(ErrorManager::describe(), "");

    QOR_SET_ERROR(-1805, "Configuration::prepareConfiguration(CommandLine &)");
    EXPECT_EQ(ErrorManager::getCode(), -1805);
    EXPECT_EQ(ErrorManager::describe().rfind(
                  "error -1805 in Configuration::prepareConfiguration(CommandLine &) "
                  "(ErrorManagerTest.cpp:",
                  0),
              0u)
        << ErrorManager::describe();

    ErrorManager::setError(-1805, "Configuration::prepareConfiguration(CommandLine &)",
                           "src/vpd/Common/Configuration/Configuration.cpp", 120);
    ErrorManager::addFunction("Configuration::initialize(CommandLine&)");
    EXPECT_EQ(ErrorManager::describe(),
              "error -1805 in Configuration::prepareConfiguration(CommandLine &) "
              "(Configuration.cpp:120), passed through Configuration::initialize(CommandLine&)");
    ErrorManager::addFunction("vpdMain(int, wchar_t**)");
    EXPECT_EQ(ErrorManager::getPath(),
              (std::vector<std::string>{"Configuration::initialize(CommandLine&)",
                                        "vpdMain(int, wchar_t**)"}));
    EXPECT_NE(
        ErrorManager::describe().find(
            "passed through Configuration::initialize(CommandLine&), vpdMain(int, wchar_t**)"),
        std::string::npos);

    // A new failure replaces the whole record.
    ErrorManager::setError(-1501, "OutputWriter::initialize()", "OutputWriter.cpp", 9);
    EXPECT_EQ(ErrorManager::describe(),
              "error -1501 in OutputWriter::initialize() (OutputWriter.cpp:9)");
    EXPECT_EQ(ErrorManager::getFunction(), "OutputWriter::initialize()");

    ErrorManager::clear();
    EXPECT_EQ(ErrorManager::describe(), "");
    EXPECT_EQ(ErrorManager::getCode(), 0);
}

}  // namespace
