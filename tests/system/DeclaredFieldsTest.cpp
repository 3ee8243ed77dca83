// A configured field that the plug-in's declarations lack is told at load, once per column,
// before any row is computed, a field item of a macro too; declared fields, a macro's literals
// and code, macros without fields and the fields of a plug-in that names only some of its
// fields (python: every metadata header) are not.
#include "AppDir.h"
#include "PluginScan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DeclaredFields, AColumnAskingForAnUndeclaredFieldWarnsAtLoad) {
    testsupport::AppDir app;
    app.copyPlugin(std::string(RAVLON_PLUGIN_DIR) + "/libsystem.so");
    app.writeFile("ravlon.xml",
                  testsupport::configuration({"system",
                                              {{"root", "/"}},
                                              "system.host",
                                              "system.info",
                                              "Host",
                                              {{"Name", "hostname"},
                                               {"Typo", "hostnmae"},
                                               {"Sum", "##md5(code,hostnmae)##"},
                                               {"Case", "Hostname"},
                                               {"Joined", "##concat('os.id',os.id,os.idd)##"},
                                               {"Quoted", "##value('osid,code)##"},
                                               {"Open", "##value(unclosed"},
                                               {"Row", "##position(row)##"}}}));
    const testsupport::RunResult run = app.run({"-l", "high"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const struct {
        const char* field;
        int records;
    } cases[] = {{"hostnmae", 2}, {"Hostname", 1}, {"hostname", 0}, {"os.idd", 1},
                 {"os.id\"", 0},  {"'os.id'", 0},  {"'osid\"", 1},  {"code", 0},
                 {"unclosed", 0}, {"##", 0},       {"row", 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(
            testsupport::recordCount(run.err, std::string("asks for the field \"") + c.field, 'W'),
            c.records)
            << c.field << "\n"
            << run.err;
    }
    // Told before the first row is asked for.
    EXPECT_LT(run.err.find("which no plug-in has"), run.err.find("Getting row for code"));
    EXPECT_NE(run.out.find("<Name isKey=\"true\">"), std::string::npos) << run.out;
}

TEST(DeclaredFields, APluginThatNamesOnlySomeOfItsFieldsIsNeverWarnedOf) {
    testsupport::AppDir app;
    app.copyPlugin(std::string(RAVLON_PLUGIN_DIR) + "/libpythondist.so");
    app.writeFile("ravlon.xml", testsupport::configuration({"python",
                                                            {{"root", app.file("empty")}},
                                                            "python.packages",
                                                            "python.field",
                                                            "Python",
                                                            {{"Any", "Any-Header"}}}));
    const testsupport::RunResult run = app.run({"-l", "high"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("which no plug-in has"), std::string::npos) << run.err;
}

}  // namespace
