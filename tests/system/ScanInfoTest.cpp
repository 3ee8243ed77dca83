/*
 * Checks how a scan describes itself: the scan.* fields and the search for the -c option in a raw
 * command line. The first two tests call ScanInfo directly with fixed input and a fixed start
 * time. The last one runs the ravlon binary and looks for the same facts in the row it prints,
 * using ScanInfo::utcTime to bracket the start time.
 */
#include "AppDir.h"
#include "PluginScan.h"
#include "ScanInfo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using System::ScanInfo;

// The s suffix keeps the zero bytes inside each literal; a plain C string would end at the first
// one. The first word is the program's name, so a -c there is no option, and the -c after -o is
// that option's value. A last word without its closing zero does not count.
TEST(ScanInfo, FindsTheConfigurationOptionOfACommandLine) {
    using namespace std::string_literals;
    // (words as /proc/self/cmdline holds them, the -c value or "" for none)
    const std::pair<std::string, std::string> cases[] = {
        {"ravlon\0-c\0/etc/r.xml\0"s, "/etc/r.xml"},
        {"ravlon\0-o\0out.xml\0-c\0my config.xml\0-m\0"s, "my config.xml"},
        {"ravlon\0"s, ""},
        {"ravlon\0-o\0-c\0"s, ""},
        {"-c\0ravlon\0-p\0"s, ""},
        {"ravlon\0-cx\0-C\0a\0"s, ""},
        {"ravlon\0-c\0\0"s, ""},
        {"ravlon\0-c\0unterminated"s, ""},
        {""s, ""},
    };
    for (const auto& [commandLine, expected] : cases) {
        std::string value;
        // An empty expectation means that the call returns false, so a -c followed by an empty
        // word counts as no option at all.
        EXPECT_EQ(ScanInfo::configurationOption(commandLine, value), !expected.empty())
            << commandLine;
        if (!expected.empty()) {
            EXPECT_EQ(value, expected);
        }
    }
}

TEST(ScanInfo, AnswersOnlyItsOwnFields) {
    // 951782400 is 11016 whole days of 86400 seconds after 1970; 2000-01-01 is day 10957, and 59
    // days later comes the leap day.
    const ScanInfo scan(951782400);
    std::string value;
    ASSERT_TRUE(scan.getField("scan.start", value));
    EXPECT_EQ(value, "2000-02-29T00:00:00Z");
    ASSERT_TRUE(scan.getField("scan.version", value));
    EXPECT_EQ(value, RAVLON_VERSION);
    EXPECT_FALSE(ScanInfo::isScanField("scan"));
    EXPECT_FALSE(scan.getField("hostname", value));
    EXPECT_TRUE(ScanInfo::isScanField("scan.configuration"));
}

// Resolves symbolic links, so that a temporary folder reached through a link still compares equal
// to the path in the row. A path that cannot be resolved comes back unchanged.
std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// Through the binary: the row names this ravlon, a start within the run, and the document
// that configured it, given by -c (relative to the working directory) or by default.
TEST(ScanRow, NamesTheScannerItsStartAndItsConfiguration) {
    testsupport::AppDir app;
    app.copyPlugin(std::string(RAVLON_PLUGIN_DIR) + "/libsystem.so");
    const std::string document = testsupport::configuration({"system",
                                                             {{"root", "/"}},
                                                             "system.host",
                                                             "system.info",
                                                             "Scan",
                                                             {{"H", "hostname"},
                                                              {"V", "scan.version"},
                                                              {"S", "scan.start"},
                                                              {"C", "scan.configuration"}}});
    app.writeFile("ravlon.xml", document);
    // Both files hold the same text, so only the C cell can show which one was used.
    app.writeFile("conf/other.xml", document);
    testsupport::RunOptions withOption;
    withOption.args = {"-c", "other.xml"};
    withOption.workingDirectory = app.file("conf");
    // Built after the files are written, because realpath fails on a path that does not exist.
    const std::pair<testsupport::RunOptions, std::string> runs[] = {
        {testsupport::RunOptions(), realPath(app.file("ravlon.xml"))},
        {withOption, realPath(app.file("conf/other.xml"))},
    };
    for (const auto& [options, configurationFile] : runs) {
        // The run is bracketed by two clock readings in the same format. Its fields run from year
        // to second at fixed width, so comparing the texts compares the times.
        const std::string before = ScanInfo::utcTime(std::time(nullptr));
        const testsupport::RunResult run = app.run(options);
        const std::string after = ScanInfo::utcTime(std::time(nullptr));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("<V>" RAVLON_VERSION "</V>"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("<C>" + configurationFile + "</C>"), std::string::npos) << run.out;
        const std::size_t start = run.out.find("<S>");
        ASSERT_NE(start, std::string::npos) << run.out;
        const std::string started = run.out.substr(start + 3, before.size());
        EXPECT_LE(before, started);
        EXPECT_LE(started, after);
    }
}

}  // namespace
