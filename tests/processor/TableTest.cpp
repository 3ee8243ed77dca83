/*
 * Pins how setRow treats its index: the next free one appends, a used one replaces, and one
 * further out grows the table, leaving empty rows at 2 and 3.
 */
#include "Common/Table.h"

#include <gtest/gtest.h>

namespace {

Data::Table::Row rowOf(const wchar_t* value) {
    return Data::Table::Row{String(value)};
}

TEST(TableRows, SetRowAppendsReplacesAndGrowsOverAGap) {
    Data::Table table;
    table.setRow(0, rowOf(L"a"));
    table.setRow(1, rowOf(L"b"));
    table.setRow(0, rowOf(L"c"));
    table.setRow(4, rowOf(L"e"));
    ASSERT_EQ(table.m_Rows.size(), 5u);
    EXPECT_EQ(table.m_Rows[0], rowOf(L"c"));
    EXPECT_EQ(table.m_Rows[1], rowOf(L"b"));
    EXPECT_TRUE(table.m_Rows[2].empty());
    EXPECT_TRUE(table.m_Rows[3].empty());
    EXPECT_EQ(table.m_Rows[4], rowOf(L"e"));
}

}  // namespace
