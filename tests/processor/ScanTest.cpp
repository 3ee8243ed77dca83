// Table group computation through the built binary and the test plug-ins.
#include "ScanFixture.h"

#include <string>
#include <vector>

namespace {

using scan::column;
using scan::document;
using scan::pluginSettings;
using scan::provider;
using scan::report;
using scan::row;
using scan::table;

// Sets up an application directory with two plug-ins: "test" knows the codes A and B, "test2"
// knows C. A row's code therefore tells which plug-in it came from.
class ProcessorScan : public scan::ScanTest {
protected:
    ProcessorScan() {
        m_App.copyPlugin("libtestplugin.so");
        m_App.copyPlugin("libtestplugin2.so");
        m_App.writeFile("data1.txt", "A\tname=Alpha\tversion=1\nB\tname=Beta\tversion=2\n");
        m_App.writeFile("data2.txt", "C\tname=Gamma\tversion=3\n");
    }
    // The two plug-ins on their data, with further properties for "test2".
    std::string plugins(const std::vector<std::pair<std::string, std::string>>& test2 = {},
                        const std::vector<std::pair<std::string, std::string>>& test = {}) {
        // The data property comes first and the caller's properties follow in their given order.
        // This matters for throwIn, which takes effect on calls after it is set.
        std::vector<std::pair<std::string, std::string>> first = {
            {"data", m_App.file("data1.txt")}};
        first.insert(first.end(), test.begin(), test.end());
        std::vector<std::pair<std::string, std::string>> second = {
            {"data", m_App.file("data2.txt")}};
        second.insert(second.end(), test2.begin(), test2.end());
        return pluginSettings("test", first) + pluginSettings("test2", second);
    }
};

TEST_F(ProcessorScan, TablesInDocumentOrderWithEveryLinkAndValueMacro) {
    // The isKey values differ on purpose of the check below: "TRUE" and "True" mark a key column,
    // while "yes", "1", an empty value and a missing attribute do not.
    const std::string columns = column("Code", "infoName=\"##value(code)##\" isKey=\"TRUE\"") +
                                column("Name", "infoName=\"name\" isKey=\"yes\"") +
                                column("Pos", "infoName=\"##position(row)##\" isKey=\"True\"") +
                                column("Prov", "infoName=\"##provider(name)##\" isKey=\"1\"") +
                                column("Sig", "infoName=\"##md5(code)##\" isKey=\"\"") +
                                column("Tag", "infoName=\"##concat('v',version,'/',code)##\"");
    // The first table links p1 twice and an unknown provider between, so p1's rows are expected
    // twice and "nobody" adds none. The second table has only the unknown link: it gives no rows
    // but still counts as computed.
    const std::string configuration = document(
        plugins(),
        provider("p1", "test.list", "test.info", " type=\"\"") +
            provider("p2", "test2.list", "test2.info", " type=\"software\""),
        table("Second", "2.0", columns, {"p1", "p2", "nobody", "p1"}) +
            table("Empty", "1.0", column("Name", "infoName=\"name\" isKey=\"true\""), {"nobody"}) +
            table("First", "1.0", column("Name", "infoName=\"name\" isKey=\"true\""), {"p1"}));

    const testsupport::RunResult result = runScan(configuration);
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // Builds an expected row of table "Second". Only Code and Pos carry the key attribute.
    auto second = [](const std::string& code, const std::string& name, int position,
                     const std::string& providerName, const std::string& signature,
                     const std::string& version) {
        return row("Second", "2.0",
                   {"<Code isKey=\"true\">" + code + "</Code>", "<Name>" + name + "</Name>",
                    "<Pos isKey=\"true\">" + std::to_string(position) + "</Pos>",
                    "<Prov>" + providerName + "</Prov>", "<Sig>" + signature + "</Sig>",
                    "<Tag>v" + version + "/" + code + "</Tag>"});
    };
    // The MD5 digests of the one-letter codes "A", "B" and "C", as the md5(code) macro should give
    // them.
    const std::string a = "7fc56270e7a70fa81a5935b72eacbe29";
    const std::string b = "9d5ed678fe57bcca610140957afab571";
    const std::string c = "0d61f8370cad1d412f80b84d143e1257";
    // Positions run on through all providers of a table: p1 gives 0 and 1, p2 gives 2 and the
    // second pass over p1 gives 3 and 4. The tables follow the document, not their names.
    EXPECT_EQ(result.out,
              report(second("A", "Alpha", 0, "p1", a, "1") + second("B", "Beta", 1, "p1", b, "2") +
                     second("C", "Gamma", 2, "p2", c, "3") + second("A", "Alpha", 3, "p1", a, "1") +
                     second("B", "Beta", 4, "p1", b, "2") +
                     row("First", "1.0", {"<Name isKey=\"true\">Alpha</Name>"}) +
                     row("First", "1.0", {"<Name isKey=\"true\">Beta</Name>"})));

    // The links of a table are resolved before its columns are read, and the list expression is
    // fetched before the info expression.
    const std::vector<std::string> trace = scan::lines(result.err);
    EXPECT_TRUE(scan::inOrder(
        trace, {"Getting data-providers for table Second", "Adding data-provider p1",
                "Adding data-provider p2", "Adding data-provider p1",
                "Getting definition for table Second", "Retrieving values for table Second",
                "Getting info names", "Filling table for data-provider p1",
                "Getting expression test.list", "Getting expression test.info",
                "Getting row for code A", "Table Second successfully computed",
                "Table Empty successfully computed", "Table First successfully computed"}));
    // Three come from table "Second" (p1, p2, p1) and one from "First".
    EXPECT_EQ(scan::count(trace, "Adding data-provider"), 4) << "the unknown link adds nothing";

    const std::vector<std::string> log = callLog();
    EXPECT_TRUE(scan::everyExpressionDisposedOnce(log));
    EXPECT_EQ(scan::count(log, "test: expression test.list setProperty type="), 0)
        << "an empty type sets no property";
    // The type has to be set before the evaluation, whose log line shows the value the expression
    // saw.
    EXPECT_TRUE(scan::inOrder(log, {"test2: expression test2.list setProperty type=software",
                                    "test2: evaluate test2.list type=software"}));
}

TEST_F(ProcessorScan, FailingListFailsTheRunOnlyWhenFailOnErrorIsExactlyTrue) {
    // Unlike isKey, this attribute is compared with case and spaces: only "true" turns the failing
    // provider into exit code 52.
    const struct {
        const char* failOnError;
        int exitCode;
    } cases[] = {
        {" failOnError=\"true\"", 52},
        {" failOnError=\"True\"", 0},
        {" failOnError=\"TRUE \"", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failOnError);
        // The failing provider is linked first, so the test also shows that the provider after it
        // is still processed.
        const std::string configuration =
            document(plugins({{"failList", "1"}}),
                     provider("bad", "test2.list", "test2.info", c.failOnError) +
                         provider("p1", "test.list", "test.info"),
                     table("T", "1",
                           column("Code", "infoName=\"##value(code)##\"") +
                               column("Pos", "infoName=\"##position(row)##\""),
                           {"bad", "p1"}));

        const testsupport::RunResult result = runScan(configuration);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        // The report is the same in all cases. The failed provider uses up no position, so p1's
        // rows start at 0 even though it is linked second.
        EXPECT_EQ(result.out, report(row("T", "1", {"<Code>A</Code>", "<Pos>0</Pos>"}) +
                                     row("T", "1", {"<Code>B</Code>", "<Pos>1</Pos>"})));
        const std::vector<std::string> trace = scan::lines(result.err);
        // The -44 is the plug-in's own code for failList, passed on unchanged. The table and the
        // run are still reported as finished, also when the exit code is 52.
        EXPECT_TRUE(
            scan::inOrder(trace, {"Unable to get result from expression test2.list ( err = -44)",
                                  "Unable to fill table for data-provider bad",
                                  "Table T successfully computed", "processing completed"}));
        EXPECT_TRUE(scan::everyExpressionDisposedOnce(callLog()));
    }
}

TEST_F(ProcessorScan, ProviderWhoseExpressionsCannotBeUsedAddsNoRowsAndLeaksNothing) {
    // Each case breaks one step: an expression of the wrong kind in either place, a name no
    // plug-in lists, a refusal by the plug-in, and exceptions from the evaluation and from setting
    // a property. The plug-in's -33 is passed on as it is, while both exceptions appear as -1608.
    const struct {
        const char* list;
        const char* info;
        std::vector<std::pair<std::string, std::string>> testProperties;
        std::vector<std::string> records;
    } cases[] = {
        {"test.scalarAsList",
         "test.info",
         {},
         {"Expression test.scalarAsList is not a Vector expression",
          "Unable to get plugin expressions (err=-1401)"}},
        {"test.list",
         "test.vectorAsInfo",
         {},
         {"Expression test.vectorAsInfo is not a Scalar expression",
          "Unable to get plugin expressions (err=-1402)"}},
        {"test.nowhere",
         "test.info",
         {},
         {"Unable to get expression test.nowhere", "Unable to get plugin expressions (err=-1607)"}},
        {"test.list",
         "test.info",
         {{"failGetExpression", "test.info"}},
         {"Unable to get expression test.info", "Unable to get plugin expressions (err=-33)"}},
        {"test.list",
         "test.info",
         {{"throwIn", "evaluate"}},
         {"Unable to get result from expression test.list ( err = -1608)"}},
        {"test.list",
         "test.info",
         {{"throwIn", "expressionSetProperty"}},
         {"Unable to get result from expression test.list ( err = -1608)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.info);
        // The non-empty type is needed for the last case: an empty one sets no property on the
        // list expression, so expressionSetProperty would not be reached there. The failure
        // properties go to "test" only, which leaves p2 working.
        const std::string configuration = document(
            plugins({}, c.testProperties),
            provider("bad", c.list, c.info, " type=\"kind\" failOnError=\"true\"") +
                provider("p2", "test2.list", "test2.info"),
            table("T", "1", column("Code", "infoName=\"##value(code)##\""), {"bad", "p2"}));

        const testsupport::RunResult result = runScan(configuration);
        // failOnError makes the run fail with 52, yet the row of the provider that works is still
        // reported.
        EXPECT_EQ(result.exitCode, 52) << result.err;
        EXPECT_EQ(result.out, report(row("T", "1", {"<Code>C</Code>"})));
        std::vector<std::string> records = c.records;
        // This record ends every case, whatever step failed before it.
        records.push_back("Unable to fill table for data-provider bad");
        EXPECT_TRUE(scan::inOrder(scan::lines(result.err), records));
        // Matters most where only one of the two expressions is unusable: whatever the plug-in had
        // already handed out must still be given back.
        EXPECT_TRUE(scan::everyExpressionDisposedOnce(callLog()));
    }
}

TEST_F(ProcessorScan, FailingFieldsGiveEmptyValuesAndKeepTheRow) {
    // The version lookup fails with -55 and the column without infoName asks for a field the data
    // does not have, which gives -67. Both end as empty elements, and concat keeps its other
    // parts: "A" and "-" give "A-".
    const std::string configuration = document(
        plugins({}, {{"failField", "version"}}), provider("p1", "test.list", "test.info"),
        table("T", "1",
              column("Name", "infoName=\"name\"") + column("Version", "infoName=\"version\"") +
                  column("Tag", "infoName=\"##concat(code,'-',version)##\"") + column("None", ""),
              {"p1"}));

    const testsupport::RunResult result = runScan(configuration);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(
        result.out,
        report(
            row("T", "1",
                {"<Name>Alpha</Name>", "<Version></Version>", "<Tag>A-</Tag>", "<None></None>"}) +
            row("T", "1",
                {"<Name>Beta</Name>", "<Version></Version>", "<Tag>B-</Tag>", "<None></None>"})));
    // A column without infoName asks for the field with an empty name.
    EXPECT_EQ(scan::count(callLog(), "test: evaluate test.info code=A field="), 4);
    // The Version column and the concat macro each ask for it, so the value is looked up twice for
    // one row. With name and the empty field that makes the four lookups counted above.
    EXPECT_EQ(scan::count(callLog(), "test: evaluate test.info code=A field=version"), 2);
}

}  // namespace
