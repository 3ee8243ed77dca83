/*
 * Checks String's searching, cutting, comparing, editing and number formatting, then its
 * conversions between wide text and bytes. Conversions come in several kinds with different rules
 * for bad input: report text loses undecodable bytes, path text keeps them, and the UTF-8
 * functions ignore the locale. The locale is process-wide state, so the tests that depend on it
 * hold a LocaleScope for as long as they convert. Buffers returned by the i_ helpers belong to the
 * caller and are released with free.
 */
#include <qor/String.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Runs the test body under the given locale and restores "C" afterwards.
class LocaleScope {
public:
    // setlocale returns null when the system lacks the locale and then changes nothing, so tests
    // assert ok() before relying on it.
    explicit LocaleScope(const char* name) : m_Ok(std::setlocale(LC_ALL, name) != nullptr) {}
    ~LocaleScope() { std::setlocale(LC_ALL, "C"); }
    bool ok() const { return m_Ok; }

private:
    bool m_Ok;
};

TEST(StringTest, SearchingFollowsTheIndexRules) {
    const String text(L"abcabc");
    struct Case {
        const wchar_t* needle;
        int from;
        int expected;
    };
    // A negative start counts as 0 and a start past the end finds nothing. The empty needle is
    // found even at index 6, the length of the text. From 2, "bc" skips the match at 1 and is
    // found at 4.
    const Case cases[] = {
        {L"bc", 0, 1},  {L"bc", 1, 1}, {L"bc", 2, 4}, {L"bc", 5, -1}, {L"x", 0, -1},
        {L"abc", 3, 3}, {L"", 6, 6},   {L"a", -4, 0}, {L"a", 99, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text.indexOf(String(c.needle), c.from), c.expected)
            << c.needle << " from " << c.from;
        // One-character needles also run through the overload that takes a single character, which
        // must give the same index.
        if (std::wcslen(c.needle) == 1) {
            EXPECT_EQ(text.indexOf(c.needle[0], c.from), c.expected)
                << c.needle << " from " << c.from;
        }
    }

    EXPECT_TRUE(text.startsWith(String(L"abc")));
    EXPECT_TRUE(text.startsWith(String(L"ca"), 2));
    EXPECT_FALSE(text.startsWith(String(L"ca"), 1));
    EXPECT_FALSE(text.startsWith(String(L"bcx"), 4));
    // Offset 7 lies past the six characters, so nothing matches there, while the empty prefix
    // still matches at offset 6.
    EXPECT_FALSE(text.startsWith(String(L"a"), 7));
    EXPECT_TRUE(text.startsWith(String(L""), 6));
    EXPECT_TRUE(text.endsWith(String(L"cabc")));
    EXPECT_FALSE(text.endsWith(String(L"ab")));
    EXPECT_FALSE(String(L"c").endsWith(String(L"abc")));
}

TEST(StringTest, SubstringIncludesTheEndIndexAndDeleteCutsToTheEnd) {
    const String text(L"0123456789");
    struct Case {
        int begin;
        int end;
        const wchar_t* expected;
    };
    // The end index is inclusive, so 2..4 gives three characters. An end past the text is cut to
    // its last character, and an end before the begin, or a begin at or past the length, gives
    // empty text.
    const Case ranges[] = {{0, 0, L"0"},    {2, 4, L"234"}, {0, 9, L"0123456789"},
                           {7, 99, L"789"}, {5, 4, L""},    {10, 12, L""}};
    for (const Case& c : ranges) {
        EXPECT_EQ(text.substring(c.begin, c.end).wstr(), c.expected) << c.begin << ".." << c.end;
    }
    EXPECT_EQ(text.substring(7).wstr(), L"789");
    EXPECT_EQ(text.substring(10).wstr(), L"");

    String cut(L"0123456789");
    EXPECT_EQ(cut.deleteSubstring(4).wstr(), L"0123");
    // The text is now four characters long, so cutting at 4 again changes nothing.
    EXPECT_EQ(cut.deleteSubstring(4).wstr(), L"0123");
    EXPECT_EQ(cut.deleteSubstring(0).wstr(), L"");
}

TEST(StringTest, CompareToIsExactWithWideTextAndOrdersStrings) {
    EXPECT_EQ(String(L"Table").compareTo(L"Table"), 0);
    EXPECT_NE(String(L"Table").compareTo(L"table"), 0);
    EXPECT_NE(String(L"Table").compareTo(L"Tabl"), 0);
    // A null wide pointer compares equal to the empty string.
    EXPECT_EQ(String().compareTo(static_cast<const wchar_t*>(nullptr)), 0);

    struct Case {
        const wchar_t* left;
        const wchar_t* right;
        int ignoreCase;
        int expected;
    };
    const Case cases[] = {
        {L"abc", L"abd", 0, -1}, {L"abd", L"abc", 0, 1},  {L"abc", L"abc", 0, 0},
        {L"ab", L"abc", 0, -1},  {L"abc", L"ab", 0, 1},   {L"ABC", L"abc", 0, -1},
        {L"ABC", L"abc", 1, 0},  {L"abC", L"ABd", 1, -1}, {L"Abd", L"aBC", 1, 1},
        {L"B", L"a", 0, -1},     {L"B", L"a", 1, 1},
    };
    for (const Case& c : cases) {
        const int result = String(c.left).compareTo(String(c.right), c.ignoreCase);
        // Only the sign of the result is compared, so the size of the difference is free. For B
        // against a the sign flips with ignoreCase: 0x42 is below 0x61, but b comes after a.
        EXPECT_EQ((result > 0) - (result < 0), c.expected)
            << c.left << " vs " << c.right << " ignoreCase " << c.ignoreCase;
    }
}

TEST(StringTest, EditsWorkInPlace) {
    String text(L"  \tMixed Case Ä\n ");
    EXPECT_EQ(text.trim().wstr(), L"Mixed Case Ä");
    EXPECT_EQ(String(L" \t\n").trim().wstr(), L"");
    {
        // The block keeps the UTF-8 locale to the one check that lowers a letter outside ASCII, Ä
        // to ä.
        LocaleScope utf8("C.UTF-8");
        ASSERT_TRUE(utf8.ok());
        EXPECT_EQ(text.toLowerCase().wstr(), L"mixed case ä");
    }

    String built(L"md5");
    // The chain works because each concat returns the string itself; it mixes narrow text, wide
    // text, a character and a String.
    built.concat("-").concat(L"sum").concat(L'!').concat(String(L"?"));
    built += String(L"#");
    EXPECT_EQ(built.wstr(), L"md5-sum!?#");
    EXPECT_EQ(built.insertSubstring(0, String(L"/opt/")).wstr(), L"/opt/md5-sum!?#");
    // Inserting at the length is allowed and appends. The ten characters of md5-sum!?# plus five
    // for /opt/ and one for the dot make the 16 checked next.
    EXPECT_EQ(built.insertSubstring(built.length(), String(L".")).wstr(), L"/opt/md5-sum!?#.");
    EXPECT_EQ(built.length(), 16);
    EXPECT_EQ(built.charAt(5), L'm');
}

TEST(StringTest, ValueOfWritesDigitsInTheRadix) {
    struct Case {
        unsigned long value;
        int radix;
        const wchar_t* expected;
    };
    // Digits above 9 are lower-case letters, up to z for 35 in radix 36. Radix 1 falls back to
    // decimal. The row for ~0UL expects 16 hex digits, so it assumes a 64-bit long.
    const Case cases[] = {
        {0, 10, L"0"},  {1234567890, 10, L"1234567890"}, {255, 16, L"ff"}, {5, 2, L"101"},
        {35, 36, L"z"}, {~0UL, 16, L"ffffffffffffffff"}, {42, 1, L"42"}};
    for (const Case& c : cases) {
        EXPECT_EQ(String::valueOf(c.value, c.radix).wstr(), c.expected)
            << c.value << " radix " << c.radix;
    }
    EXPECT_EQ(String::valueOf(-42L).wstr(), L"-42");
    // The smallest long has no positive counterpart, so negating it as a long would overflow. It
    // is written as a subtraction because its digits alone do not fit a long literal.
    EXPECT_EQ(String::valueOf(static_cast<long>(-9223372036854775807L - 1)).wstr(),
              L"-9223372036854775808");
}

TEST(StringTest, ConvertsThroughTheUtf8Locale) {
    LocaleScope utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    const char* bytes = "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac";
    const String text(bytes);
    EXPECT_EQ(text.wstr(), L"café \U0001F600 €");
    // Each code point takes one wide character: four for café, two spaces, the emoji and the euro
    // sign make 8, although the bytes number 13.
    EXPECT_EQ(text.length(), 8);
    EXPECT_EQ(text.toChar(), bytes);

    char* converted = i_wcstombs(text.c_str());
    EXPECT_STREQ(converted, bytes);
    std::free(converted);

    // Each byte of an invalid or cut-off sequence becomes U+FFFD and decoding goes on.
    EXPECT_EQ(String("a\xff"
                     "b\xc3")
                  .wstr(),
              L"a\uFFFDb\uFFFD");
    // The first two bytes start a three-byte sequence that x cuts off. Each becomes its own
    // U+FFFD, and x itself is kept.
    EXPECT_EQ(String("\xe2\x82x").wstr(), L"\uFFFD\uFFFDx");
    EXPECT_EQ(String("\xc0\xaf").wstr(), L"\uFFFD\uFFFD");
}

TEST(StringTest, TheCLocaleNeitherCrashesNorLosesAsciiText) {
    LocaleScope plain("C");
    const String text("ok \x80\xff end");
    // Three characters for "ok ", one for each of the two high bytes and four for " end" make 9,
    // so the indexes below stay aligned with the bytes.
    EXPECT_EQ(text.length(), 9);
    EXPECT_EQ(text.substring(0, 2).wstr(), L"ok ");
    EXPECT_EQ(text.substring(5).wstr(), L" end");
    // Characters the encoding cannot represent become '?'.
    EXPECT_EQ(String(L"x\u00e9\U0001F600y").toChar(), "x??y");
}

TEST(StringTest, PathsSurviveTheTripThroughWideTextInEveryLocale) {
    const std::string paths[] = {
        "/opt/d\xc3\xa9p\xc3\xb4t/ravlon",  // UTF-8
        "/opt/d\xe9p\xf4t/ravlon",          // Latin-1
        "r\xc3\xa9sum\xc3\xa9.xml",
        "\xed\xb2\x80\xed\xb3\xbf",   // the UTF-8 form of the escapes themselves
        "\xe2\x82 cut \xf0\x9f\x98",  // cut sequences
        "\x80\xff\xc0\xaf",           // bytes that are never UTF-8
    };
    for (const char* locale : {"C", "C.UTF-8"}) {
        LocaleScope scope(locale);
        ASSERT_TRUE(scope.ok()) << locale;
        for (const std::string& path : paths) {
            // The bytes must return unchanged, whatever they decode to. If the escapes' own UTF-8
            // form were decoded to U+DC80, it would come back as the single byte 0x80 and name
            // another file.
            EXPECT_EQ(String::fromPath(path.c_str()).toPath(), path) << locale << " " << path;
        }
    }
    LocaleScope utf8("C.UTF-8");
    // Text decodes as text; only the undecodable byte is escaped, and report text keeps U+FFFD.
    EXPECT_EQ(String::fromPath("caf\xc3\xa9\xe9").wstr(), L"café\xDCE9");
    // The path form above escapes byte 0xE9 as 0xDC00 + 0xE9 = 0xDCE9, which toPath can turn back.
    // The plain constructor gives U+FFFD and forgets the byte.
    EXPECT_EQ(String("caf\xc3\xa9\xe9").wstr(), L"café\uFFFD");
    EXPECT_EQ(String(L"x\xDCE9").toChar(), "x?");
    // A NUL byte names no file, never a shorter name.
    EXPECT_EQ(String::fromPath("a\0b", 3).toPath(),
              "a\xef\xbf\xbd"
              "b");
    LocaleScope plain("C");
    // Characters the locale lacks go out as UTF-8, the likeliest encoding of a name.
    EXPECT_EQ(String(L"d\u00e9p\u00f4t").toPath(), "d\xc3\xa9p\xc3\xb4t");
}

TEST(StringTest, Utf8ConversionIndependentOfLocale) {
    struct Case {
        std::string bytes;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {"plain", L"plain"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", L"é€\U0001F600"},
        {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xe0\x80\xaf", L"\uFFFD\uFFFD\uFFFD"},            // overlong
        {"\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"a\xf0\x9f\x98", L"a\uFFFD\uFFFD\uFFFD"},          // cut off
        {std::string("a\0b", 3), L"a\uFFFDb"},
    };
    // No LocaleScope is held here, since these conversions must not depend on one. The length is
    // passed along so that the NUL in the last row does not end the input.
    for (const Case& c : cases) {
        EXPECT_EQ(String::fromUtf8(c.bytes.data(), c.bytes.size()).wstr(), c.expected);
    }
    EXPECT_EQ(String(L"é€\U0001F600").toUtf8(), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    // Surrogates and values above U+10FFFF cannot be written as universal character names, so the
    // array is built from casts and ends in a zero for the constructor.
    const wchar_t invalid[] = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000),
                               0};
    EXPECT_EQ(String(invalid).toUtf8(), "a\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(StringTest, BufferHelpersReturnMallocedCopies) {
    char* copy = i_strdup("text");
    EXPECT_STREQ(copy, "text");
    std::free(copy);
    char* formatted = i_sprintf("%s-%d-%05.1f", "err", -1805, 2.5);
    // The double dash is the separator followed by the minus sign; %05.1f pads 2.5 with zeros to
    // five characters.
    EXPECT_STREQ(formatted, "err--1805-002.5");
    std::free(formatted);
    // A result of 100001 characters shows that the length is not capped by a small fixed buffer.
    const std::string large(100000, 'x');
    char* long_text = i_sprintf("%s!", large.c_str());
    EXPECT_EQ(std::strlen(long_text), large.size() + 1);
    std::free(long_text);
}

}  // namespace
