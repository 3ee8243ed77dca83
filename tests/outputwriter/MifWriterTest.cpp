/*
 * Checks the MIF report: column types, the escaping of values, key lists, empty tables and the
 * encoding of the output. Most tests build a group of tables in memory, render it through
 * MifWriter with the ANSI encoding and compare the text with a golden file or with blocks put
 * together here. ANSI output depends on the locale of the process, so those tests share a fixture
 * that sets C.UTF-8 and puts the former locale back. The static and type functions are tested
 * directly, without a document.
 */
#include "OutputWriter/MifWriter.h"
#include "Reference.h"
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

using OutputWriter::MifWriter;
using OutputWriter::Writer;
using reporttest::Group;
using reporttest::render;

namespace {

const std::string Header = "Start Component\nName = \"Velbrin Orvantic (QOR) Registry Scan\"\n\n";
const std::string Trailer = "\nEnd Component\n";

class MifLocale : public testing::Test {
protected:
    void SetUp() override {
        // The name is copied into a string because the buffer setlocale returns may be overwritten
        // by the next call.
        m_Previous = std::setlocale(LC_ALL, nullptr);
        // If this locale is missing, the test body does not run, but TearDown still does;
        // m_Previous is already set by then.
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    }
    void TearDown() override { std::setlocale(LC_ALL, m_Previous.c_str()); }
    std::string mif(Group& group) { return render<MifWriter>(group.group(), Writer::ANSI); }

private:
    std::string m_Previous;
};

// Adds a table with one key column and one number column. A column is given as name, id, type,
// default value and whether it belongs to the key; class and id of the table are not arguments of
// add() and are set afterwards. The table stays in the group, and the reference lets the caller
// change it there.
Data::Table& addSoftware(Group& group) {
    Data::Table& table = group.add(
        L"Software",
        {{L"Code", L"1", L"String(64)", L"", true}, {L"Count", L"2", L"Integer", L"0", false}},
        {{L"A\"B", L"7"}});
    table.m_Class = L"Inventory";
    table.m_Id = L"5";
    return table;
}

// The table block of a table named T, class C, id 9.
std::string tableBlock(const std::string& rows) {
    // The rows must bring their own two tabs, braces and newline; an empty text gives the block of
    // a table without rows.
    return "\tStart Table\n\t\tName = \"T\"\n\t\tClass = \"C\"\n\t\tId = 9\n" + rows +
           "\tEnd Table\n\n";
}

}  // namespace

TEST_F(MifLocale, WritesTheDocumentOfOneTable) {
    Group group;
    addSoftware(group);
    // Starts at 1 so that the 0 expected below can only come from render().
    long result = 1;
    EXPECT_EQ(render<MifWriter>(group.group(), Writer::ANSI, &result),
              reporttest::golden("software.mif"));
    EXPECT_EQ(result, 0);
}

TEST(MifWriter, LiteralLengthOfColumnTypes) {
    // A length of -1 means that no limit was found. Any type containing "string", in upper or
    // lower case, is a literal, so DisplayString is one; Integer(5) is not, and its number is
    // ignored. Blanks around the number and text after it do no harm: "String(12abc)" gives 12.
    // "String(0)" is a real limit of 0, while "String(00)" gives -1.
    const struct {
        const wchar_t* type;
        bool literal;
        int length;
    } cases[] = {
        {L"String(64)", true, 64},  {L"String( 16 )", true, 16},  {L"string", true, -1},
        {L"String(abc)", true, -1}, {L"String()", true, -1},      {L"String(0)", true, 0},
        {L"STRING(64)", true, 64},  {L"DisplayString", true, -1}, {L"Integer", false, -1},
        {L"Integer(5)", false, -1}, {L"String(-5)", true, -5},    {L"String(12abc)", true, 12},
        {L"String)5(", true, -1},   {L"String(00)", true, -1},    {L"String(7", true, -1},
    };
    const MifWriter writer;
    for (const auto& c : cases) {
        EXPECT_EQ(writer.isMifLiteral(String(c.type)), c.literal) << String(c.type).toChar();
        EXPECT_EQ(writer.getMifLiteralLength(String(c.type)), c.length) << String(c.type).toChar();
    }
}

TEST(MifWriter, EscapesQuotesBackslashesAndControlCharacters) {
    // A control character becomes \x and two hexadecimal digits, so a newline, code 10, is written
    // \x0a. Characters that matter only in XML and letters outside ASCII stay unchanged.
    const struct {
        const wchar_t* value;
        const wchar_t* expected;
    } cases[] = {
        {L"A\"B", L"A\\\"B"}, {L"a\\b", L"a\\\\b"}, {L"a\nb", L"a\\x0ab"},
        {L"\r", L"\\x0d"},    {L"\t", L"\\x09"},    {L"<&>,'\u00e9", L"<&>,'\u00e9"},
        {L"", L""},
    };
    // One string serves all cases and starts with text in it, so a result that was appended
    // instead of replaced would show, above all in the empty last case.
    String escaped(L"left over");
    for (const auto& c : cases) {
        EXPECT_EQ(MifWriter::escapeField(String(c.value), escaped).wstr(), c.expected)
            << String(c.value).toChar();
    }
}

TEST_F(MifLocale, CellsAreCutBeforeEscapingAndOnlyStringCellsQuoted) {
    Group group;
    // 60 letters, 4 quotes and 6 letters make 70 characters. Cutting to 64 keeps all four quotes,
    // which escaping then doubles to 68 characters in all; escaping first would lose two of them
    // at the cut.
    const std::wstring seventy = std::wstring(60, L'a') + L"\"\"\"\"bbbbbb";
    Data::Table& table = group.add(
        L"T",
        {{L"Long", L"1", L"String(64)", L"", false},
         {L"None", L"2", L"String(0)", L"", false},
         {L"Count", L"3", L"Integer", L"0", false},
         {L"Short", L"4", L"String( 16 )", L"", false},
         {L"Free", L"5", L"string", L"", false}},
        {{seventy, L"gone", L"", L"0123456789abcdefXYZ", L"x\"y\n"}, {L"", L"", L"12", L"", L""}});
    table.m_Class = L"C";
    table.m_Id = L"9";
    // The limit 0 leaves an empty quoted cell, the empty Integer cell has nothing between its
    // commas, and the 19 characters of Short are cut to 16. Free has no limit and is only escaped.
    const std::string expectedFirst =
        "\t\t{\"" + std::string(60, 'a') +
        "\\\"\\\"\\\"\\\"\",\"\",,\"0123456789abcdef\",\"x\\\"y\\x0a\"}\n";
    const std::string document = mif(group);
    // No column belongs to the key, so the line ends after the equals sign and its blank.
    EXPECT_NE(document.find("\t\tKey = \n\tEnd Group\n"), std::string::npos) << document;
    EXPECT_NE(document.find(tableBlock(expectedFirst + "\t\t{\"\",\"\",12,\"\",\"\"}\n")),
              std::string::npos)
        << document;
    // Default values follow the same rule as cells: bare for Integer, quoted for string types even
    // when empty.
    EXPECT_NE(document.find("\t\t\tType = Integer\n\t\t\tValue = 0\n"), std::string::npos);
    EXPECT_NE(document.find("\t\t\tType = string\n\t\t\tValue = \"\"\n"), std::string::npos);
}

TEST_F(MifLocale, KeyIdsAreJoinedInColumnOrder) {
    Group group;
    Data::Table& table = group.add(L"T",
                                   {{L"A", L"3", L"Integer", L"", true},
                                    {L"B", L"1", L"Integer", L"", false},
                                    {L"C", L"7", L"Integer", L"", true}},
                                   {{L"", L"x", L""}});
    table.m_Class = L"C";
    table.m_Id = L"9";
    const std::string document = mif(group);
    // The numbers are the ids of the key columns A and C, not their positions; B is left out.
    EXPECT_NE(document.find("\t\tKey = 3,7\n"), std::string::npos) << document;
    // The text x in an Integer column is written as it is, without quotes: the type decides on
    // quoting, not on what is a valid value.
    EXPECT_NE(document.find(tableBlock("\t\t{,x,}\n")), std::string::npos) << document;
}

TEST_F(MifLocale, EmptyGroupsAndTablesWithoutRows) {
    Group group;
    EXPECT_EQ(mif(group), Header + Trailer);
    // A table without columns and rows still gets both its group block and its table block.
    Data::Table& table = group.add(L"T", {}, {});
    table.m_Class = L"C";
    table.m_Id = L"9";
    EXPECT_EQ(mif(group), Header +
                              "\tStart Group\n\t\tName = \"T\"\n\t\tClass = \"C\"\n\t\tKey = \n"
                              "\tEnd Group\n" +
                              tableBlock("") + Trailer);
}

TEST_F(MifLocale, ValuesAreWrittenInTheLocaleEncoding) {
    Group group;
    Data::Table& table =
        group.add(L"T", {{L"Name", L"1", L"String", L"", false}}, {{L"caf\u00e9"}});
    table.m_Class = L"C";
    table.m_Id = L"9";
    EXPECT_NE(mif(group).find("{\"caf\xC3\xA9\"}"), std::string::npos);

    // A Latin-1 locale compiled into a scratch directory; skipped where it cannot be made.
    reporttest::ScratchDirectory locales;
    const std::string command = "localedef -i en_US -f ISO-8859-1 '" + locales.path() +
                                "/en_US.ISO-8859-1' >/dev/null 2>&1";
    // The value is copied before setenv, which may invalidate the pointer from getenv. Whether the
    // variable existed is remembered as well, since setting it to an empty text is not the same as
    // removing it.
    const char* previousPath = std::getenv("LOCPATH");
    const std::string savedPath = previousPath != nullptr ? previousPath : "";
    setenv("LOCPATH", locales.path().c_str(), 1);
    // LOCPATH has to be set before setlocale, which looks there for the compiled locale. The
    // locale is only tried when localedef succeeded.
    const bool made =
        std::system(command.c_str()) == 0 && std::setlocale(LC_ALL, "en_US.ISO-8859-1") != nullptr;
    std::string latin1;
    if (made) {
        latin1 = mif(group);
    }
    // Locale and variable are put back before any check that may end the test, so later tests do
    // not run with the scratch directory's locale.
    std::setlocale(LC_ALL, "C.UTF-8");
    if (previousPath != nullptr) {
        setenv("LOCPATH", savedPath.c_str(), 1);
    } else {
        unsetenv("LOCPATH");
    }
    if (!made) {
        REFERENCE_MISSING() << "no ISO-8859-1 locale could be made";
    }
    // In Latin-1 the letter is the single byte E9, where the UTF-8 locale above gave C3 A9.
    EXPECT_NE(latin1.find("{\"caf\xE9\"}"), std::string::npos) << latin1;
}
