/*
 * Compares complete XML documents, byte for byte, with text put together from a fixed header, one
 * element per row and a fixed trailer. Groups are built from literals and rendered through a
 * scratch file, while escaping is also tested by itself on single values. Where a document is
 * checked for being well formed, that adds to the comparison only if xmllint is installed.
 */
#include "OutputWriter/XmlWriter.h"
#include "ReportTestSupport.h"

#include <qor/Trace.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using OutputWriter::Writer;
using OutputWriter::XmlWriter;
using reporttest::Group;
using reporttest::render;
using reporttest::wellFormed;

namespace {

const std::string Header =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelbrinQorRegistryScan>\n\n";
const std::string Trailer = "\n</VelbrinQorRegistryScan>\n";

std::string xml(Group& group) {
    return render<XmlWriter>(group.group(), Writer::UTF8);
}

}  // namespace

TEST(XmlWriter, WritesTheDocumentOfOneTable) {
    Group group;
    Data::Table& table = group.add(
        L"Software",
        {{L"Code", L"1", L"String(64)", L"", true}, {L"Name", L"2", L"String", L"", false}},
        {{L"A&B", L"x<y"}});
    table.m_Version = L"1.0";
    // Starts at 1 so that the 0 must come from writeTableGroup; if the file could not be opened,
    // render leaves it untouched.
    long result = 1;
    const std::string document = render<XmlWriter>(group.group(), Writer::UTF8, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(document, reporttest::golden("software.xml"));
    EXPECT_TRUE(wellFormed(document));
}

// Markup becomes entities. Control characters other than tab, line feed and carriage return
// disappear, as do surrogates and the two noncharacters FFFE and FFFF. Values above 0x10FFFF or
// below zero turn into U+FFFD, one for each, so their position stays visible.
TEST(XmlWriter, EscapesMarkupAndDropsCharactersXmlCannotHold) {
    const struct {
        std::wstring value;
        std::wstring expected;
    } cases[] = {
        {L"&", L"&amp;"},
        {L"<", L"&lt;"},
        {L">", L"&gt;"},
        {L"\"", L"&quot;"},
        {L"'", L"&apos;"},
        {L"a\u0001b\u0008c\u000bd\u000ce\u000ef\u001fg", L"abcdefg"},
        {L"\t\n\r", L"\t\n\r"},
        {std::wstring(L"x") + wchar_t(0xD800) + wchar_t(0xDBFF) + wchar_t(0xDC00) +
             wchar_t(0xDFFF) + L"y",
         L"xy"},
        {L"\uFFFE\uFFFF\uFFFD", L"\uFFFD"},
        {L"\U00010000\U0010FFFF", L"\U00010000\U0010FFFF"},
        // No character at all: a plug-in's fault, written as the replacement character.
        {std::wstring(L"a") + wchar_t(0x110000) + L"b" + wchar_t(-1) + wchar_t(0x7FFFFFFF),
         L"a\uFFFDb\uFFFD\uFFFD"},
        {L"", L""},
    };
    // The same buffer serves every case and starts with text in it, so a result that kept anything
    // from before would show.
    String escaped(L"left over");
    for (const auto& c : cases) {
        EXPECT_EQ(XmlWriter::escapeField(String(c.value), escaped).wstr(), c.expected)
            << testing::PrintToString(c.value);
    }
}

TEST(XmlWriter, TablesWithoutRowsWriteNothing) {
    Group group;
    // A group with no tables gives the same document as the group below, whose two tables have no
    // rows.
    EXPECT_EQ(xml(group), Header + Trailer);
    group.add(L"Empty", {{L"Code", L"1", L"String", L"", true}}, {});
    group.add(L"NoColumns", {}, {});
    EXPECT_EQ(xml(group), Header + Trailer);
    EXPECT_TRUE(wellFormed(Header + Trailer));
}

TEST(XmlWriter, RowsOfATableWithoutColumnsAreEmptyElements) {
    Group group;
    // Each row is an element of its own, so two rows without values give two empty elements.
    group.add(L"NoColumns", {}, {{}, {}});
    EXPECT_EQ(xml(group), Header +
                              "\t<NoColumns version=\"\">\n\t</NoColumns>\n\n"
                              "\t<NoColumns version=\"\">\n\t</NoColumns>\n\n" +
                              Trailer);
}

// The table's name and version are repeated for each row, and the key attribute depends on the
// column alone: an empty key value still gets its element with the attribute. Arch shows that a
// key need not be the first column.
TEST(XmlWriter, KeyColumnsCarryTheAttributeInEveryRow) {
    Group group;
    Data::Table& software =
        group.add(L"Software",
                  {{L"Code", L"1", L"String", L"", true},
                   {L"Name", L"2", L"String", L"", false},
                   {L"Arch", L"3", L"String", L"", true}},
                  {{L"c1", L"", L"i386"}, {L"c2", L"tab\there \U0001F600", L""}});
    software.m_Version = L"2";
    // The second table has no version set and gets an empty attribute. The control character
    // behind the 7 is dropped.
    group.add(L"Other", {{L"Value", L"1", L"Integer", L"", false}}, {{L"7\u0007"}});
    const std::string document = xml(group);
    EXPECT_EQ(document, Header +
                            "\t<Software version=\"2\">\n"
                            "\t\t<Code isKey=\"true\">c1</Code>\n"
                            "\t\t<Name></Name>\n"
                            "\t\t<Arch isKey=\"true\">i386</Arch>\n"
                            "\t</Software>\n\n"
                            "\t<Software version=\"2\">\n"
                            "\t\t<Code isKey=\"true\">c2</Code>\n"
                            "\t\t<Name>tab\there \xF0\x9F\x98\x80</Name>\n"
                            "\t\t<Arch isKey=\"true\"></Arch>\n"
                            "\t</Software>\n\n"
                            "\t<Other version=\"\">\n"
                            "\t\t<Value>7</Value>\n"
                            "\t</Other>\n\n" +
                            Trailer);
    EXPECT_TRUE(wellFormed(document));
}

TEST(XmlWriter, EscapedValuesKeepTheDocumentWellFormed) {
    Group group;
    // The value already contains an entity, whose ampersand has to be escaped again, and the
    // sequence ]]>, which XML forbids in plain text. A surrogate and other forbidden characters
    // follow.
    std::wstring hostile = L"<a href=\"x\">&amp;'</a>]]>";
    hostile += wchar_t(0xD800);
    hostile += L"\u0001\uFFFE\r\n\u00e9";
    group.add(L"Software", {{L"Code", L"1", L"String", L"", true}}, {{hostile}, {L"plain"}});
    EXPECT_TRUE(wellFormed(xml(group)));
}

// Values that are no character are told once per run, however many there are. The run is a
// process of its own, as a scan is: the first such value of the process is the one told.
TEST(XmlWriter, ValuesThatAreNoCharacterAreToldOnce) {
    // This style starts the test program afresh for the child. A plain fork would inherit the
    // state of earlier tests, which have already met such values, and the message would be
    // missing.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Two rows hold three bad values between them, yet the pattern allows exactly one line on
    // standard error. The search for two replacement characters behind the x finds the second row
    // and shows that values are still replaced once the message has been given. Output of xmllint
    // is sent to standard output, so it cannot disturb the match.
    EXPECT_EXIT(
        {
            Tracer::initialize(Tracer::StandardError, nullptr);
            Tracer::getInstance(Tracer::System)->setLevel(Tracer::Warning);
            Group group;
            const std::wstring bad = std::wstring(L"x") + wchar_t(0x110000);
            group.add(L"Software", {{L"Code", L"1", L"String", L"", true}},
                      {{bad}, {bad + wchar_t(-5)}, {L"plain"}});
            const std::string document = xml(group);
            Tracer::cleanup();
            std::_Exit(wellFormed(document) &&
                               document.find("x\xEF\xBF\xBD\xEF\xBF\xBD") != std::string::npos
                           ? 0
                           : 1);
        },
        testing::ExitedWithCode(0),
        "^[^\n]*W XmlWriter::escapeField[^\n]*no Unicode character[^\n]*\n$");
}

// The writer escapes each value in place as it writes it: the bytes must be those of
// escapeField's copy written as text, for every kind of character, in both encodings, and
// across the writer's 64 KiB buffer (a value of entities and four-byte sequences longer than
// it). A NUL ends the value, as it ends any text written.
TEST(XmlWriter, ValuesAreWrittenAsTheirEscapedCopy) {
    std::wstring across;
    // Each round adds five characters that become 5 + 2 + 4 + 4 + 1 = 16 bytes in UTF-8. The
    // 20,000 rounds give 320,000 bytes, enough to cross the buffer's end at least four times.
    while (across.size() < 100000) {
        across += L"&\u00e9\U0001F600<x";
    }
    const std::wstring values[] = {
        L"A&B",
        L"plain text",
        std::wstring(L"a\u0001b") + wchar_t(0xD800) + L"\uFFFE\u00e9\t\r\n" + wchar_t(0x110000) +
            wchar_t(-1) + L"\U0010FFFF'\"",
        std::wstring(L"a&b") + L'\0' + L"c<d",
        across,
        L"",
    };
    for (const Writer::Encoding encoding : {Writer::UTF8, Writer::ANSI}) {
        Group group;
        std::vector<std::vector<std::wstring>> rows;
        // The expected document grows along with the rows, one element per value in the same
        // order, so a single render checks all values one after another in the same buffer.
        std::string expected = Header;
        for (const std::wstring& value : values) {
            rows.push_back({value});
            String escaped;
            char* bytes = nullptr;
            unsigned int size = 0;
            const String& text = XmlWriter::escapeField(String(value), escaped);
            ASSERT_EQ(encoding == Writer::UTF8 ? Writer::toUTF8(text.c_str(), bytes, size)
                                               : Writer::toAnsi(text.c_str(), bytes, size),
                      0);
            // The empty value converts to a null buffer, which a string cannot be built from. For
            // the value with a NUL the copy ends there, leaving a&amp;b.
            expected += "\t<T version=\"\">\n\t\t<V>" + std::string(bytes != nullptr ? bytes : "") +
                        "</V>\n\t</T>\n\n";
            std::free(bytes);
        }
        expected += Trailer;
        group.add(L"T", {{L"V", L"1", L"String", L"", false}}, rows);
        EXPECT_EQ(render<XmlWriter>(group.group(), encoding), expected) << encoding;
    }
}
