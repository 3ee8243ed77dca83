/*
 * Drives Manager objects inside the test process and judges them by return value, recorded error,
 * singletons and captured trace. A manager accepts process() and interrupt() only between
 * initialize() and cleanup(); the tests cover both sides of that boundary. The error record, the
 * tracer and the interrupt flag are shared by the whole process, so errors are cleared before each
 * refused call and the flag stays raised once set.
 */
#include "Manager/Manager.h"

#include "Common/Execution.h"
#include "OutputWriter/OutputWriter.h"
#include "PluginManager/PluginManager.h"
#include "Processor/Processor.h"

#include <qor/ErrorManager.h>
#include <qor/Trace.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Counts matches that do not overlap: "aa" is found once in "aaa", because the search resumes
// after the match. The piece must not be empty, or the position would never advance.
int occurrences(const std::string& text, const std::string& piece) {
    int n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size())) {
        ++n;
    }
    return n;
}

class ManagerTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The tracer has to write to standard error
    // because that is the stream traced() captures.
    static void SetUpTestSuite() {
        Tracer::initialize(Tracer::StandardError, nullptr);
        Tracer::getInstance(Tracer::System)->setLevel(Tracer::Information);
    }
    // The trace records written while action runs.
    static std::string traced(const std::function<void()>& action) {
        ::testing::internal::CaptureStderr();
        // gtest allows one standard error capture at a time, so an action must not call traced()
        // itself, nor throw, which would leave the capture open.
        action();
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(ManagerTest, ProcessOnAManagerNotInitialisedFailsWithoutTouchingTheSingletons) {
    Manager::Manager fresh;
    Manager::Manager cleaned;
    ASSERT_EQ(cleaned.initialize(), 0);
    cleaned.cleanup();
    for (Manager::Manager* manager : {&fresh, &cleaned}) {
        // Clearing on each pass ensures that the second manager's error is its own and not left
        // over from the first.
        ErrorManager::clear();
        long result = 0;
        const std::string trace = traced([&] { result = manager->process(); });
        EXPECT_EQ(result, Manager::NotInitialized);
        EXPECT_EQ(ErrorManager::getCode(), -1301);
        EXPECT_EQ(ErrorManager::getFunction(), "Manager::process()");
        EXPECT_TRUE(ErrorManager::getPath().empty());
        EXPECT_EQ(occurrences(trace, "The manager has not been inited"), 1) << trace;
        EXPECT_EQ(occurrences(trace, "Initializing the processor"), 0) << trace;
        // Null singletons show that process() returned before creating any component.
        EXPECT_EQ(Processor::Processor::getInstance(), nullptr);
        EXPECT_EQ(PluginManager::PluginManager::getInstance(), nullptr);
        EXPECT_EQ(OutputWriter::OutputWriter::getInstance(), nullptr);
    }
}

TEST_F(ManagerTest, InitializeAndCleanupWriteTheirRecordOncePerStateChange) {
    const std::string trace = traced([] {
        // The manager lives inside the lambda so that its destructor runs while the trace is still
        // captured; declared outside, its cleanup record would be missed and the count would be 1.
        Manager::Manager manager;
        EXPECT_EQ(manager.cleanup(), 0);  // fresh: nothing to clean
        EXPECT_EQ(manager.initialize(), 0);
        EXPECT_EQ(manager.initialize(), 0);
        EXPECT_EQ(manager.cleanup(), 0);
        EXPECT_EQ(manager.cleanup(), 0);
        EXPECT_EQ(manager.initialize(), 0);
        // The destructor cleans up the second initialisation.
    });
    EXPECT_EQ(occurrences(trace, "Initialization completed"), 2) << trace;
    EXPECT_EQ(occurrences(trace, "Cleaning-up resources"), 2) << trace;
    // Both searches return the first match, so a record from the cleanup of the fresh manager
    // would come first and fail this check.
    EXPECT_LT(trace.find("Initialization completed"), trace.find("Cleaning-up resources"));
}

// One test, because the flag cannot be lowered again within the process.
TEST_F(ManagerTest, InterruptRaisesTheFlagOnlyOnAnInitialisedManager) {
    // Were the flag already up, the later checks could not tell which call raised it.
    ASSERT_FALSE(Common::Execution::isInterrupted());

    Manager::Manager manager;
    ErrorManager::clear();
    long result = 0;
    std::string trace = traced([&] { result = manager.interrupt(); });
    EXPECT_EQ(result, Manager::NotInitialized);
    EXPECT_EQ(ErrorManager::getCode(), -1301);
    EXPECT_EQ(ErrorManager::getFunction(), "Manager::interrupt()");
    EXPECT_NE(trace.find("The manager has not been inited"), std::string::npos) << trace;
    EXPECT_FALSE(Common::Execution::isInterrupted());

    ASSERT_EQ(manager.initialize(), 0);
    trace = traced([&] { result = manager.interrupt(); });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Common::Execution::isInterrupted());
    EXPECT_LT(trace.find("Interrupting the manager"), trace.find("Manager interrupted")) << trace;
    // Needed beside the order check, since a missing second message gives npos, the largest value,
    // and the comparison would still pass.
    EXPECT_NE(trace.find("Manager interrupted"), std::string::npos) << trace;

    // It stays raised, also after the manager is cleaned up.
    manager.cleanup();
    EXPECT_TRUE(Common::Execution::isInterrupted());
}

}  // namespace
