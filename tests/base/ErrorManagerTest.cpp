/*
 * Checks the shared record of a failure: one origin with its code, function and source position,
 * and the ordered path of functions the failure passed through on its way out. The first test
 * fills the record directly through ErrorManager, the later ones through ErrorScope, where
 * QOR_FAIL marks the origin and pass() hands a result on to the caller. The record outlives a
 * single test, so the fixture clears it after each one.
 */
#include <qor/ErrorManager.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ErrorManagerTest : public testing::Test {
protected:
    void TearDown() override { ErrorManager::clear(); }
};

TEST_F(ErrorManagerTest, DescribesWhereTheFailureStartedAndItsWayOut) {
    EXPECT_EQ(ErrorManager::describe(), "");
    // Without a recorded failure there is nothing to extend, so the added name has to vanish.
    ErrorManager::addFunction("ignored()");
    EXPECT_EQ(ErrorManager::describe(), "");

    QOR_SET_ERROR(-1805, "Configuration::prepareConfiguration(CommandLine &)");
    EXPECT_EQ(ErrorManager::getCode(), -1805);
    // The macro fills in this file's own line number, which moves with each edit; rfind with
    // position 0 therefore compares only the start of the text.
    EXPECT_EQ(ErrorManager::describe().rfind(
                  "error -1805 in Configuration::prepareConfiguration(CommandLine &) "
                  "(ErrorManagerTest.cpp:",
                  0),
              0u)
        << ErrorManager::describe();

    // An explicit path and line make the whole text predictable, and show that only the last part
    // of the path is printed.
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

// Three functions as the system writes them: the innermost fails, the middle one passes the
// failure on after its clean-up, the outer one as well; a function that ends well adds nothing.
long origin(long code) {
    Trace trace(Tracer::getInstance(Tracer::System), "origin()");
    ErrorScope errors(trace);
    // QOR_FAIL yields the code it records, so the failure can be set and returned in one
    // expression.
    return code != 0 ? QOR_FAIL(errors, code) : 0;
}

long middle(long code, std::vector<std::string>& o_PathAtCleanUp) {
    Trace trace(Tracer::getInstance(Tracer::System), "middle()");
    ErrorScope errors(trace);
    const long r = origin(code);
    // Copied before pass() is called, so the copy shows what the path holds while this function is
    // still cleaning up.
    o_PathAtCleanUp = ErrorManager::getPath();
    return errors.pass(r);
}

long outer(long code, std::vector<std::string>& o_PathAtCleanUp) {
    Trace trace(Tracer::getInstance(Tracer::System), "outer()");
    ErrorScope errors(trace);
    return errors.pass(middle(code, o_PathAtCleanUp));
}

TEST_F(ErrorManagerTest, ScopeSetsAtTheOriginAndAddsEachCallerOnceAsItIsLeft) {
    std::vector<std::string> pathAtCleanUp;
    EXPECT_EQ(outer(-1301, pathAtCleanUp), -1301);
    EXPECT_EQ(ErrorManager::getCode(), -1301);
    EXPECT_EQ(ErrorManager::getFunction(), "origin()");
    EXPECT_EQ(ErrorManager::getPath(), (std::vector<std::string>{"middle()", "outer()"}));
    // At that moment only origin() had been left, and the function that starts a failure is not
    // part of the path.
    EXPECT_TRUE(pathAtCleanUp.empty());

    // Success leaves the record of an earlier failure as it was.
    EXPECT_EQ(outer(0, pathAtCleanUp), 0);
    EXPECT_EQ(ErrorManager::getPath(), (std::vector<std::string>{"middle()", "outer()"}));
}

TEST_F(ErrorManagerTest, ScopeThatStartsAFailureNeverAlsoAddsItself) {
    {
        // The inner block destroys the scope before the checks, so a name added on leaving it
        // would show up in the path.
        Trace trace(Tracer::getInstance(Tracer::System), "both()");
        ErrorScope errors(trace);
        EXPECT_EQ(errors.pass(QOR_FAIL(errors, -7)), -7);
    }
    EXPECT_EQ(ErrorManager::getFunction(), "both()");
    EXPECT_TRUE(ErrorManager::getPath().empty());
}

}  // namespace
