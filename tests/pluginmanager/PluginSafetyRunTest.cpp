// A root run of the built binary: a plugins directory that others may change ends the run
// with the plug-in manager's listing failure, a trusted one scans as before.
#include "AppDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using testsupport::AppDir;
using testsupport::RunResult;

// Links table T to a provider that lists codes with test.list and reads values with test.info. A
// data line "A", tab, "name=Alpha" therefore ends up as <Name>Alpha</Name> in the output. The file
// name is inserted without escaping.
std::string document(const std::string& dataFile) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Scan>\n<Plugins>\n"
           "<Plugin name=\"test\" version=\"1\"><Attribute name=\"data\" value=\"" +
           dataFile +
           "\"/></Plugin>\n</Plugins>\n<DataProviders>\n"
           "<DataProvider platform=\"*\" name=\"p\" listOperand=\"test.list\" "
           "infoOperand=\"test.info\"/>\n</DataProviders>\n<Xml><TableGroup>\n"
           "<Table name=\"T\" version=\"1\" id=\"1\" class=\"c\"><Columns>"
           "<Column name=\"Name\" infoName=\"name\"/></Columns><DataProviderLinks>"
           "<DataProviderLink name=\"p\"/></DataProviderLinks></Table>\n"
           "</TableGroup></Xml>\n</Scan>\n";
}

TEST(RootPluginRun, OnlyATrustedPluginsDirectoryIsScanned) {
    // Other users are not held to these directory rules, so the world-writable case would not be
    // refused for them.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const struct {
        const char* name;
        mode_t pluginsMode;
        int exitCode;
        bool scanned;
    } cases[] = {
        {"root-owned, 0755", 0755, 0, true},
        {"world-writable", 0777, 8, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new application directory for each case, so that no mode or output carries over.
        AppDir app;
        app.copyPlugin("libtestplugin.so");
        app.writeFile("data.txt", "A\tname=Alpha\n");
        app.writeFile("ravlon.xml", document(app.file("data.txt")));
        // Set explicitly, since the umask may remove bits from the mode a directory is created
        // with.
        ASSERT_EQ(0, chmod(app.file("plugins").c_str(), c.pluginsMode));

        const RunResult result = app.run({"-l", "high"});
        EXPECT_EQ(c.exitCode, result.exitCode) << result.err;
        // Compares two truth values, so the refused case also requires that the name is absent.
        // The refusal text is checked the opposite way round.
        EXPECT_EQ(c.scanned, result.out.find("<Name>Alpha</Name>") != std::string::npos)
            << result.out;
        const std::string refusal = "plug-ins directory " + app.file("plugins") +
                                    " is not used: it is writable by group or others";
        EXPECT_EQ(!c.scanned, result.err.find(refusal) != std::string::npos) << result.err;
    }
}

}  // namespace
