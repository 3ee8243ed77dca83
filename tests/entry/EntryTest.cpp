#include "UsageText.h"
#include "main/VpdMain.h"

#include <gtest/gtest.h>

#include <climits>
#include <utility>
#include <vector>

namespace {

TEST(GetCliErrorCode, MapsRunResultsToExitCodes) {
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

TEST(Usage, PrintsTheTextAndReturnsItsArgument) {
    for (const int result : {0, -1803, 7}) {
        testing::internal::CaptureStdout();
        const int returned = usage(result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), kUsageText);
        EXPECT_EQ(returned, result);
    }
}

}  // namespace
