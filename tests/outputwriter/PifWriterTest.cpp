/*
 * Checks the PIF report: the date line, the start and end lines, numbered rows and the escaping of
 * values. A PIF document begins with the current time, so the tests that compare whole documents
 * use a fixture that replaces the writer's clock and sets the time zone to UTC. They render a
 * group built in memory as UTF-8 and compare it with a golden file or with text put together from
 * the same start and end lines. Escaping and the shape of the real time are tested without the
 * fixture.
 */
#include "OutputWriter/PifWriter.h"
#include "ReportTestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using OutputWriter::PifWriter;
using OutputWriter::Writer;
using reporttest::Group;
using reporttest::render;

namespace {

// 2005-03-14 09:26:53 in UTC, the time zone the fixture sets.
std::time_t exampleTime() {
    std::tm moment{};
    // tm counts years from 1900 and months from 0, so 105 and 2 mean March 2005.
    moment.tm_year = 2005 - 1900;
    moment.tm_mon = 2;
    moment.tm_mday = 14;
    moment.tm_hour = 9;
    moment.tm_min = 26;
    moment.tm_sec = 53;
    // timegm reads the fields as UTC whatever TZ says, where mktime would use the local zone.
    return timegm(&moment);
}

const std::string Start = "2005-03-14,09:26:53\n*    Start of PIF document\n";
const std::string End = "*    End of PIF document\n";

class PifFixedClock : public testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        // An unset TZ and an empty one mean different things, so TearDown needs to know which it
        // was. The text is copied because setenv may invalidate the pointer.
        m_HadZone = zone != nullptr;
        m_Zone = m_HadZone ? zone : "";
        setenv("TZ", "UTC0", 1);
        // Makes the C library take over the changed variable; TearDown does the same after putting
        // the old value back.
        tzset();
        PifWriter::setClock(exampleTime);
    }
    void TearDown() override {
        PifWriter::setClock(nullptr);
        if (m_HadZone) {
            setenv("TZ", m_Zone.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    std::string pif(Group& group) { return render<PifWriter>(group.group(), Writer::UTF8); }

private:
    bool m_HadZone = false;
    std::string m_Zone;
};

}  // namespace

TEST_F(PifFixedClock, WritesTheDocumentOfTwoTables) {
    Group group;
    group.add(L"Software",
              {{L"A", L"1", L"String", L"", true}, {L"B", L"2", L"String", L"", false}},
              {{L"A,B", L"7"}, {L"x", L"y"}});
    group.add(L"Other", {{L"A", L"1", L"String", L"", true}, {L"B", L"2", L"String", L"", false}},
              {{L"z", L"1"}});
    long result = 1;
    EXPECT_EQ(render<PifWriter>(group.group(), Writer::UTF8, &result),
              reporttest::golden("software.pif"));
    EXPECT_EQ(result, 0);
}

TEST(PifWriter, EscapesCommasAndBackslashesOnly) {
    // A newline stays a plain newline here and quotes are not touched, unlike in the MIF form.
    const struct {
        const wchar_t* value;
        const wchar_t* expected;
    } cases[] = {
        {L",", L"\\,"}, {L"\\", L"\\\\"}, {L"a\nb", L"a\nb"}, {L"\"<&\t\u00e9", L"\"<&\t\u00e9"},
        {L"", L""},
    };
    String escaped(L"left over");
    for (const auto& c : cases) {
        EXPECT_EQ(PifWriter::escapeField(String(c.value), escaped).wstr(), c.expected)
            << String(c.value).toChar();
    }
}

// Values are escaped in place as they are written: the bytes must be those of escapeField's
// copy, across the writer's 64 KiB buffer too; a NUL ends the value.
TEST_F(PifFixedClock, ValuesAreWrittenAsTheirEscapedCopy) {
    std::wstring across;
    // Each round adds 5 characters, which take 11 bytes once escaped and encoded: 2 for the comma,
    // 2 for the backslash, 2 and 4 for the letters outside ASCII, 1 for x. The 20000 rounds give
    // 220000 bytes, so the buffer fills three times, each time at another place within the group.
    while (across.size() < 100000) {
        across += L",\\\u00e9\U0001F600x";
    }
    const std::wstring values[] = {L"a,b\\c", std::wstring(L"a,b") + L'\0' + L",c", across,
                                   L"\u00e9\t\n", L""};
    Group group;
    std::vector<std::vector<std::wstring>> rows;
    std::string expected = Start + "*    Start of T\n";
    unsigned row = 0;
    for (const std::wstring& value : values) {
        rows.push_back({value, L"z"});
        String escaped;
        char* bytes = nullptr;
        unsigned int size = 0;
        // c_str() ends the second value at its NUL, so its row is expected as "1,a\,b,z". The
        // bytes may be null, which is taken as empty text, and belong to this test until it frees
        // them.
        ASSERT_EQ(
            Writer::toUTF8(PifWriter::escapeField(String(value), escaped).c_str(), bytes, size), 0);
        expected +=
            std::to_string(row++) + "," + std::string(bytes != nullptr ? bytes : "") + ",z\n";
        std::free(bytes);
    }
    expected += "*    End of table\n" + End;
    group.add(L"T", {{L"A", L"1", L"String", L"", false}, {L"B", L"2", L"String", L"", false}},
              rows);
    EXPECT_EQ(pif(group), expected);
}

TEST_F(PifFixedClock, RowNumbersRunAcrossTablesAndNamesStayUnescaped) {
    Group group;
    group.add(L"First,Table", {{L"A", L"1", L"String", L"", false}},
              {{L"line\nbreak"}, {L"\u00e9"}});
    group.add(L"Empty", {{L"A", L"1", L"String", L"", false}}, {});
    group.add(L"Blank",
              {{L"A", L"1", L"S", L"", false},
               {L"B", L"2", L"S", L"", false},
               {L"C", L"3", L"S", L"", false}},
              {{L"", L"", L""}});
    group.add(L"NoColumns", {}, {{}});
    // Numbers go on from table to table: First,Table has 0 and 1, Empty uses none, Blank gets 2
    // and NoColumns 3. Each cell adds a comma before it, so three empty cells give "2,,," and a
    // row without cells is the bare number. The comma in the table name has no backslash.
    EXPECT_EQ(pif(group),
              Start +
                  "*    Start of First,Table\n0,line\nbreak\n1,\xC3\xA9\n*    End of table\n"
                  "*    Start of Empty\n*    End of table\n"
                  "*    Start of Blank\n2,,,\n*    End of table\n"
                  "*    Start of NoColumns\n3\n*    End of table\n" +
                  End);
}

TEST_F(PifFixedClock, EmptyGroupHasTheDateAndTheDocumentLines) {
    Group group;
    EXPECT_EQ(pif(group), Start + End);
}

TEST(PifWriter, TimeStringIsTheLocalDateAndTime) {
    String text(L"left over");
    const std::string time = PifWriter::getTimeString(text).toChar();
    const std::string shape = "0000-00-00,00:00:00";
    // The lengths must agree first, because the loop reads time at every position of shape.
    ASSERT_EQ(time.size(), shape.size()) << time;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // A 0 in shape stands for any digit, other characters for themselves. The cast is needed
        // because isdigit is undefined for negative char values.
        EXPECT_TRUE(shape[i] == '0' ? std::isdigit(static_cast<unsigned char>(time[i])) != 0
                                    : time[i] == shape[i])
            << time;
    }
}
