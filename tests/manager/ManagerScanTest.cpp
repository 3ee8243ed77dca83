// The manager's run through the built binary: what is written, returned and torn down.
#include "ScanFixture.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

using scan::column;
using scan::document;
using scan::pluginSettings;
using scan::provider;
using scan::table;

// gtest builds the fixture again for each test, so the constructor puts the plugin and data file
// in place before every body, including after a test that deleted plugins or replaced the
// executable.
class ManagerScan : public scan::ScanTest {
protected:
    ManagerScan() {
        m_App.copyPlugin("libtestplugin.so");
        // One tab-separated record. Its name=Alpha field is what the column with infoName="name"
        // reads, and it surfaces as <Name>Alpha</Name> in the complete run.
        m_App.writeFile("data.txt", "A\tname=Alpha\n");
    }
    // One table from a provider that works and, when failList is set, one that fails with
    // failOnError "true".
    std::string configuration(bool failingProvider) {
        std::vector<std::pair<std::string, std::string>> properties = {
            {"data", m_App.file("data.txt")}};
        // The document has one provider and one table either way; the flag only adds a plugin
        // property. Its value must match the info expression given to p1 below, test.info, or p1
        // would not fail and failOnError would have nothing to act on.
        if (failingProvider) {
            properties.emplace_back("failGetExpression", "test.info");
        }
        return document(pluginSettings("test", properties),
                        provider("p1", "test.list", "test.info", " failOnError=\"true\""),
                        table("T", "1", column("Name", "infoName=\"name\""), {"p1"}));
    }
};

TEST_F(ManagerScan, CompleteRunBringsUpComputesWritesAndTearsDownInOrder) {
    const testsupport::RunResult result = runScan(configuration(false));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("<Name>Alpha</Name>"), std::string::npos) << result.out;
    // Without -o the report goes to standard output and the trace to standard error, so each can
    // be searched without the other mixed in.
    EXPECT_TRUE(scan::inOrder(scan::lines(result.err),
                              {"Initialization completed", "Initializing the processor",
                               "Loading plugins from directory " + m_App.file("plugins"),
                               "Processor successfully created", "Initializing the output writer",
                               "Processing the table group", "Writing the table group",
                               "Unloading plugins", "Cleaning-up resources"}));
}

TEST_F(ManagerScan, FailedProviderFlaggedToFailStillWritesAndTheWriterDecidesTheResult) {
    const std::string reportFile = m_App.file("report.xml");
    // Both cases use the same failing provider and differ only in the destination. /dev/full can
    // be opened but refuses data for lack of space, so the writer starts and the failure comes at
    // the write, where exit code 8 replaces 52.
    const struct {
        std::string output;
        int exitCode;
        bool writeFails;
    } cases[] = {
        {reportFile, 52, false},
        {"/dev/full", 8, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const testsupport::RunResult result = runScan(configuration(true), {"-o", c.output});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        const std::vector<std::string> trace = scan::lines(result.err);
        EXPECT_TRUE(scan::inOrder(trace, {"Writing the table group", "Unloading plugins"}));
        // find gives -1 for an absent line, so comparing the two booleans demands the message in
        // one case and its absence in the other.
        EXPECT_EQ(scan::find(trace, "Unable to write the table group") >= 0, c.writeFails);
        EXPECT_EQ(scan::find(trace, "processing completed") >= 0, !c.writeFails);
    }
    // The closing root tag shows that the report was written to its end although the provider
    // failed.
    EXPECT_NE(testsupport::AppDir::readFile(reportFile).find("</VelbrinQorRegistryScan>"),
              std::string::npos);
}

TEST_F(ManagerScan, OutputWriterThatCannotStartEndsTheRunAfterTheProcessorIsCleanedUp) {
    // Nothing here creates the directory "missing", so the report file cannot be opened and the
    // writer fails at start-up, earlier than with /dev/full.
    const testsupport::RunResult result =
        runScan(configuration(false), {"-o", m_App.file("missing/report.xml")});
    EXPECT_EQ(result.exitCode, 4) << result.err;
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> trace = scan::lines(result.err);
    EXPECT_TRUE(scan::inOrder(trace, {"Unable to initialize the output writer", "Unloading plugins",
                                      "unable to process the catalog (result = -1501)"}));
    EXPECT_EQ(scan::find(trace, "Processing the table group"), -1);
    // The plugin's own call log confirms the teardown from its side: cleanup comes before
    // destroyPlugin even though no table group was processed.
    EXPECT_TRUE(scan::inOrder(callLog(), {"test: cleanup", "test: destroyPlugin"}));
}

TEST_F(ManagerScan, ASecondProcessAfterAFailedOutputOpenFailsTheSameWay) {
    // runScan starts whatever sits at the executable's path, so another program is put there.
    // Without overwrite_existing, copy_file would throw because the target exists.
    std::filesystem::copy_file(RAVLON_TWO_SCANS, m_App.executable(),
                               std::filesystem::copy_options::overwrite_existing);
    const testsupport::RunResult result =
        runScan(configuration(false), {"-o", m_App.file("missing/report.xml")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The replacement program prints one result per line and itself exits with 0, so the failures
    // show here and not in the exit code.
    EXPECT_EQ(result.out, "-1501\n-1501\n") << result.err;
    EXPECT_EQ(scan::count(scan::lines(result.err), "Unable to initialize the output writer"), 2);
}

TEST_F(ManagerScan, ProcessorThatCannotLoadPluginsEndsTheRunBeforeAnyOutput) {
    std::filesystem::remove_all(m_App.file("plugins"));
    const std::string reportFile = m_App.file("report.xml");
    const testsupport::RunResult result = runScan(configuration(false), {"-o", reportFile});
    EXPECT_EQ(result.exitCode, 8) << result.err;
    const std::vector<std::string> trace = scan::lines(result.err);
    // The messages run from the cause outwards: the plugin load, then the processor, then the
    // whole run with its result.
    EXPECT_TRUE(scan::inOrder(
        trace, {"Unable to load plugins from directory", "Unable to initialize the processor",
                "unable to process the catalog (result = -1602)"}));
    EXPECT_EQ(scan::find(trace, "Initializing the output writer"), -1);
    EXPECT_FALSE(testsupport::AppDir::exists(reportFile));
}

}  // namespace
