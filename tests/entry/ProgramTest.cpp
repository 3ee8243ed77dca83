// The built program run in a private application directory.
#include "AppDir.h"
#include "UsageText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::AppDir;
using testsupport::RunOptions;
using testsupport::RunResult;

// Runs the program in a directory of its own and checks the exit code, both output streams and
// whether a trace file appeared. The fixture first fills that directory with the test plug-in, a
// scan configuration and trace properties; a test then changes one of these files or the arguments
// and calls app.run. The configuration and the plug-in meet through the expression names, so a
// renamed expression must change in both. The word "value" in a report comes from the plug-in's
// info expression.
const char* const PluginPath = "libentry_test_plugin.so";

// Both arguments go into the XML as they are, so they must not hold quotes, ampersands or angle
// brackets. failOnError is the attribute's text, "true" or "false", not a bool.
std::string configuration(const char* failOnError = "false",
                          const char* listOperand = "EntryCodes") {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<Scan>\n"
               "  <DataProviders>\n"
               "    <DataProvider platform=\"*\" name=\"Entry\" listOperand=\"") +
           listOperand + "\" infoOperand=\"EntryField\" failOnError=\"" + failOnError +
           "\"/>\n"
           "  </DataProviders>\n"
           "  <Xml><TableGroup><Table name=\"Entry\" version=\"1\">\n"
           "    <Columns><Column name=\"Code\" infoName=\"code\"/></Columns>\n"
           "    <DataProviderLinks><DataProviderLink name=\"Entry\"/></DataProviderLinks>\n"
           "  </Table></TableGroup></Xml>\n"
           "</Scan>\n";
}

// A trace properties file in the application directory that traces everything into
// trace.log: runs that must not trace, or must trace elsewhere, leave no such file.
const char* const TraceEverything = "trace.level=3\ntrace.file=trace.log\n";

// googletest builds a new fixture object for each test, so the files one test rewrites or removes
// do not carry over through app.
class Program : public testing::Test {
protected:
    void SetUp() override {
        app.copyPlugin(PluginPath);
        app.writeFile("ravlon.xml", configuration());
        app.writeFile("QorTrace.properties", TraceEverything);
    }
    // Looks in the application directory itself; a trace written to conf/trace.log does not count.
    bool traced() const { return AppDir::exists(app.file("trace.log")); }

    AppDir app;
};

bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

TEST_F(Program, HelpPrintsUsageOnlyAndTracesNothing) {
    const RunResult result = app.run({"-h"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, UsageText);
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(traced());
}

TEST_F(Program, RefusedCommandLinesPrintUsageAndExitWithOne) {
    // Covers unknown options, stray words, missing values, repeated options and -m together with
    // -p. A leading -h does not excuse the rest of the line. The empty argument is refused too,
    // unlike no argument at all, which starts a scan.
    const std::vector<std::vector<std::string>> refused = {
        {"-x"},
        {"word"},
        {"-m", "word"},
        {"-c"},
        {"-c", "a", "-c", "b"},
        {"-o", "a", "-o", "b"},
        {"-o", "-m"},
        {"-m", "-p"},
        {"-H"},
        {"-h", "-m", "-p"},
        {"-l"},
        {"-h", "word"},
        {""},
    };
    for (const auto& args : refused) {
        std::string words;
        for (const std::string& arg : args) {
            // The quotes make an empty argument visible as '' in a failure message.
            words += " '" + arg + "'";
        }
        SCOPED_TRACE("args:" + words);
        const RunResult result = app.run(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, UsageText);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_FALSE(traced());
}

TEST_F(Program, ProgramWordAloneScansWithTheDefaultConfigurationIntoStandardOutput) {
    // The type is spelled out because run also takes a RunOptions, which a bare {} could mean as
    // well.
    const RunResult result = app.run(std::vector<std::string>{});
    EXPECT_EQ(result.exitCode, 0);
    // rfind from position 0 can match at the start alone, so this fails if anything is printed
    // before the XML declaration.
    EXPECT_EQ(result.out.rfind("<?xml", 0), 0u) << result.out;
    EXPECT_TRUE(contains(result.out, "value")) << result.out;
    EXPECT_EQ(result.err, "");
}

// The three flags say which severities must show up in the trace at that level. The test of the
// trace properties leaves error unchecked.
struct LevelCase {
    const char* level;
    bool information;
    bool warning;
    bool error;
};

TEST_F(Program, LevelOptionTracesToStandardErrorInsteadOfTheTraceFile) {
    // A level includes the more severe ones: medium shows warnings and errors but no information.
    // Unknown words, and HIGH since case counts, do not stop the scan; they trace nothing.
    const std::vector<LevelCase> cases = {
        {"high", true, true, true},     {"medium", false, true, true}, {"low", false, false, true},
        {"debug", false, false, false}, {"HIGH", false, false, false},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(std::string("-l ") + c.level);
        const RunResult scan = app.run({"-l", c.level});
        EXPECT_EQ(scan.exitCode, 0);
        EXPECT_EQ(contains(scan.err, "startVpdManager finishing with RC = 0"), c.information)
            << scan.err;
        EXPECT_EQ(contains(scan.err, "Unable to get configuration properties for plugin"),
                  c.warning)
            << scan.err;

        // The error message needs a run that fails, so a second run names a configuration file
        // that does not exist.
        const RunResult missing = app.run({"-l", c.level, "-c", app.file("missing.xml")});
        EXPECT_EQ(missing.exitCode, 5);
        EXPECT_EQ(contains(missing.err, "does not exists"), c.error) << missing.err;
        EXPECT_EQ(contains(missing.err, "the commandline parm 0 is "), c.information)
            << missing.err;
        // The checks above look for single messages; with tracing off the stream must hold nothing
        // at all.
        if (!c.information && !c.warning && !c.error) {
            EXPECT_EQ(scan.err, "");
            EXPECT_EQ(missing.err, "");
        }
    }
    EXPECT_FALSE(traced());
}

TEST_F(Program, WithoutLevelOptionTracingFollowsTheTracePropertiesOfConfigDir) {
    // With config_dir set, the trace properties in conf count, and the fixture's own in the
    // application directory must be ignored.
    const std::string configDir = app.file("conf");
    app.writeProperties("config_dir=" + configDir + "\n");
    const std::vector<LevelCase> cases = {
        {"3", true, true, false},
        {"2", false, true, false},
        {"0", false, false, false},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(std::string("trace.level=") + c.level);
        // Without this the trace of level 3 would still be there when level 2 is checked. On the
        // first pass there is nothing to remove yet.
        app.removeFile("conf/trace.log");
        app.writeFile("conf/QorTrace.properties",
                      std::string("trace.level=") + c.level + "\ntrace.file=trace.log\n");
        RunOptions options;
        // The trace file has a relative name; starting in / shows that it is resolved against the
        // configuration directory and not the working directory.
        options.workingDirectory = "/";
        const RunResult result = app.run(options);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, "");
        const std::string trace = AppDir::readFile(configDir + "/trace.log");
        EXPECT_EQ(contains(trace, "startVpdManager finishing with RC = 0"), c.information) << trace;
        EXPECT_EQ(contains(trace, "Unable to get configuration properties for plugin"), c.warning)
            << trace;
    }
    EXPECT_FALSE(traced());
}

TEST_F(Program, MissingPropertiesFileStillAnswersHelp) {
    app.removeFile("Qor.properties");
    const RunResult help = app.run({"-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, UsageText);
    EXPECT_EQ(help.err, "");

    // The same directory without -h: a scan does need the properties, and ends with 13 without a
    // word on either stream.
    const RunResult scan = app.run(std::vector<std::string>{});
    EXPECT_EQ(scan.exitCode, 13);
    EXPECT_EQ(scan.out, "");
    EXPECT_EQ(scan.err, "");
}

TEST_F(Program, RunResultsBecomeExitCodes) {
    app.writeFile("broken.xml", "<Scan><DataProviders>");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {"scan", {}, 0},
        {"missing configuration", {"-c", app.file("missing.xml")}, 5},
        {"malformed configuration", {"-c", app.file("broken.xml")}, 2},
        {"output cannot be opened", {"-o", app.file("no/such/dir/out.xml")}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult result = app.run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // No case passes -l, so even failing runs leave standard error empty and the exit code
        // alone tells them apart.
        EXPECT_EQ(result.err, "");
    }

    // Comes after the loop because it replaces the properties that the runs above depend on.
    app.writeFile("Qor.properties", "config_dir=" + app.path() + "\n");
    EXPECT_EQ(app.run(std::vector<std::string>{}).exitCode, 21);
}

TEST_F(Program, FailingProviderMarkedFailOnErrorCompletesWithFiftyTwo) {
    // Both arguments matter: the plug-in has no NoSuchExpression, so the provider fails, and
    // "true" makes that failure count. The report is still written; the traced result is -400
    // while the process exits with 52.
    app.writeFile("ravlon.xml", configuration("true", "NoSuchExpression"));
    const RunResult result = app.run({"-l", "high"});
    EXPECT_EQ(result.exitCode, 52);
    EXPECT_EQ(result.out.rfind("<?xml", 0), 0u) << result.out;
    EXPECT_TRUE(contains(result.err, "processing completed")) << result.err;
    EXPECT_TRUE(contains(result.err, "startVpdManager finishing with RC = -400")) << result.err;
}

TEST_F(Program, FailedProcessingTracesTheErrorContext) {
    app.removeFile(std::string("plugins/") + PluginPath);
    // Level low is enough here, since the messages expected below are errors.
    const RunResult result = app.run({"-l", "low"});
    EXPECT_EQ(result.exitCode, 8);
    EXPECT_TRUE(contains(result.err, "unable to process the catalog (result = ")) << result.err;
    EXPECT_TRUE(contains(result.err, "startVpdManager()")) << result.err;
    EXPECT_FALSE(contains(result.err, "processing completed")) << result.err;
}

TEST_F(Program, ArgumentsThatAreNotValidInTheLocaleAreStillHandled) {
    RunOptions options;
    options.env = {{"LC_ALL", "C.UTF-8"}};
    // Not valid UTF-8: the byte ff never occurs in it, and c3 needs a continuation byte where a
    // dot follows. The name must end like any other missing file, with 5.
    options.args = {"-c", "\xff\xfe-\xc3.xml"};
    const RunResult missing = app.run(options);
    // A signal here would mean that the program was killed, for example by an abort after a failed
    // conversion.
    EXPECT_EQ(missing.signal, 0);
    EXPECT_EQ(missing.exitCode, 5);
    EXPECT_EQ(missing.err, "");

    // The locale set in options.env still applies to this second run.
    options.args = {"-\xff"};
    const RunResult refused = app.run(options);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, UsageText);
}

}  // namespace
