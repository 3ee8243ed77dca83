// The scope names of the trace as a scan writes them. Some of them look unfinished (a missing
// closing parenthesis, a parameter where the function takes none): they are part of the trace
// interface that tools read, kept as they are. This test keeps anyone from tidying them.
#include "ScanFixture.h"

#include <string>

namespace {

class TraceScopeNames : public scan::ScanTest {};

TEST_F(TraceScopeNames, AreWrittenExactlyAsTheTraceInterfaceHasThem) {
    m_App.copyPlugin("libtestplugin.so");
    m_App.writeFile("data.txt", "A\tname=Alpha\n");
    const std::string configuration =
        scan::document(scan::pluginSettings("test", {{"data", m_App.file("data.txt")}}),
                       scan::provider("p", "test.list", "test.info", " type=\"\""),
                       scan::table("T", "1.0", scan::column("Name", "infoName=\"name\""), {"p"}));
    const testsupport::RunResult result = runScan(configuration);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // Each name is followed by the record's source file, so that nothing may be appended.
    const char* const names[] = {
        " Manager::initialize(String) Manager.cpp:",
        " Processor::getTableGroup(Data::Table::TableGroup & Processor.cpp:",
        " Processor::getTableValues(DataProviders &, const Configuration::Columns *, "
        "Data::Table & Processor.cpp:",
        " Processor::fillTable(const Configuration::DataProvider *, const StringVector &, "
        "Data::Table & Processor.cpp:",
        " Processor::resolveExpressions(const String &, const String &, "
        "PluginManager::ExpressionShell *&,PluginManager::ExpressionShell *& Processor.cpp:",
    };
    for (const char* name : names) {
        EXPECT_NE(result.err.find(name), std::string::npos) << name << "\n" << result.err;
    }
}

}  // namespace
