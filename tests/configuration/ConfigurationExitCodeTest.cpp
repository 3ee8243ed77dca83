// Configuration failures seen from outside: the exit code of the real binary and the trace
// record that names the fault.
#include "AppDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::AppDir;
using testsupport::RunResult;

// Well-formed and complete but for the DataProviders element, so the failure comes from the check
// of the content and not from the parser.
const char* const NoDataProvidersDocument =
    "<Ravlon><Xml><TableGroup><Table name=\"t\"><Columns/><DataProviderLinks/></Table>"
    "</TableGroup></Xml></Ravlon>";
// Has the Xml section but no Mif, the section that -m asks for. The tests of the properties file
// use it as well.
const char* const XmlSectionOnly = "<Ravlon><DataProviders/><Xml><TableGroup/></Xml></Ravlon>";

TEST(ConfigurationExitCode, EachConfigurationFailureEndsWithItsCode) {
    struct Case {
        const char* name;
        const char* document;  // written as ravlon.xml; null: none
        std::vector<std::string> options;
        int exitCode;
        std::string record;  // a text of the trace on standard error
    };
    const Case cases[] = {
        {"missing file", nullptr, {}, 5, " does not exists"},
        {"malformed", "<Ravlon>\n  <Xml>\n</Ravlon>\n", {}, 2, "/ravlon.xml:3:"},
        {"document type declaration",
         "<!DOCTYPE Ravlon [<!ENTITY e SYSTEM \"/etc/passwd\">]><Ravlon>&e;</Ravlon>",
         {},
         2,
         "/ravlon.xml:1:"},
        {"no DataProviders", NoDataProvidersDocument, {}, 8, "No DataProviders tag found"},
        {"missing section",
         XmlSectionOnly,
         {"-m"},
         8,
         "The configuration section <Mif> has not been found"},
        {"no TableGroup",
         "<Ravlon><DataProviders/><Xml/></Ravlon>",
         {},
         8,
         "No TableGroup tag found"},
        {"invalid table",
         "<Ravlon><DataProviders/><Xml><TableGroup><Table name=\"half\"><Columns/></Table>"
         "</TableGroup></Xml></Ravlon>",
         {},
         8,
         "invalid table half: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no document of an earlier case is left for the one that
        // needs none.
        AppDir app;
        if (c.document != nullptr) {
            app.writeFile("ravlon.xml", c.document);
        }
        std::vector<std::string> args = {"-l", "high"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult result = app.run(args);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.record), std::string::npos) << result.err;
        // A failure must leave standard output empty, as its message belongs to standard error.
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
}

// Both parts use the same ravlon.xml, so only the state of Qor.properties differs: 13 when the
// file is gone, 21 when it is there but lacks a key. Neither is one of the codes 2, 5 and 8 above.
TEST(ConfigurationExitCode, PropertiesFileProblemsPassTheReadersCodeOn) {
    {
        AppDir app;
        app.writeFile("ravlon.xml", XmlSectionOnly);
        app.removeFile("Qor.properties");
        const RunResult result = app.run(std::vector<std::string>{"-l", "high"});
        EXPECT_EQ(result.exitCode, 13) << result.err;
    }
    {
        AppDir app;
        app.writeFile("ravlon.xml", XmlSectionOnly);
        // This text sets the folder and the priority but not dalvex.default_config_file, the key
        // that the record must name.
        app.writeFile("Qor.properties", "config_dir=" + app.path() + "\ndalvex.changepriority=0\n");
        const RunResult result = app.run(std::vector<std::string>{"-l", "high"});
        EXPECT_EQ(result.exitCode, 21) << result.err;
        EXPECT_NE(result.err.find("no default configuration file (dalvex.default_config_file)"),
                  std::string::npos)
            << result.err;
    }
}

}  // namespace
