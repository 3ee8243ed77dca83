/*
 * Checks the program's exit codes and usage text. Run results are mapped to exit codes by
 * getCliErrorCode, the codes in the Result tables must agree among themselves, and the README
 * table must equal the text built from ExitStatuses. The usage test captures standard output and
 * compares it whole.
 */
#include "Common/Result.h"
#include "TempDir.h"
#include "UsageText.h"
#include "main/VpdMain.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(GetCliErrorCode, MapsRunResultsToExitCodes) {
    // Pairs of run result and expected exit code. 13 and 21 keep their value while their
    // neighbours 12, 14 and 22 fall to 8, and LONG_MIN and LONG_MAX show that extreme results do
    // so too.
    const std::vector<std::pair<long, long>> cases = {
        {0, 0},     {-400, 52}, {-1501, 4}, {-1801, 15},   {-1802, 1},    {-1803, 1},
        {-1804, 2}, {-1805, 5}, {-1806, 5}, {13, 13},      {21, 21},      {41, 8},
        {-1, 8},    {-101, 8},  {-102, 8},  {-1001, 8},    {-1104, 8},    {-1301, 8},
        {-1502, 8}, {-1607, 8}, {-1807, 8}, {-1800, 8},    {1, 8},        {12, 8},
        {14, 8},    {22, 8},    {52, 8},    {LONG_MIN, 8}, {LONG_MAX, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getCliErrorCode(c.first), c.second) << "run result " << c.first;
    }
}

// Every exit status a result leads to is documented, once.
TEST(ExitStatuses, DocumentEveryResultOnce) {
    std::set<int> documented;
    for (const Result::ExitStatus& row : Result::ExitStatuses) {
        EXPECT_TRUE(documented.insert(row.status).second) << "exit status " << row.status;
    }
    // Several results may share a status, so only its presence among the documented ones is
    // checked.
    for (const Result::ResultExit& row : Result::ResultExits) {
        EXPECT_EQ(documented.count(row.exitStatus), 1u) << "result " << row.code;
    }
    EXPECT_EQ(documented.count(Result::OtherFailure), 1u);
}

// The README's exit-code table is ExitStatuses, row for row; on a change, paste the expected
// text into the README.
TEST(ExitStatuses, AreTheReadmeTable) {
    std::string expected = "| Code | Meaning |\n|---|---|\n";
    for (const Result::ExitStatus& row : Result::ExitStatuses) {
        expected += "| " + std::to_string(row.status) + " | " + row.meaning + " |\n";
    }
    const std::string readme = testsupport::readFile(RAVLON_SOURCE_DIR "/README.md");
    const std::string heading = "## Exit codes\n\n";
    const std::size_t start = readme.find(heading);
    ASSERT_NE(start, std::string::npos);
    const std::size_t tableStart = start + heading.size();
    const std::size_t tableEnd = readme.find("\n\n", tableStart);
    // The table ends at the first blank line, and the + 1 keeps the line feed of its last row,
    // which expected has too.
    EXPECT_EQ(readme.substr(tableStart, tableEnd + 1 - tableStart), expected);
}

TEST(Usage, PrintsTheTextAndReturnsItsArgument) {
    for (const int result : {0, -1803, 7}) {
        testing::internal::CaptureStdout();
        const int returned = usage(result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), UsageText);
        EXPECT_EQ(returned, result);
    }
}

}  // namespace
