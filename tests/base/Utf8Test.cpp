/*
 * Tests the UTF-8 codec in both directions, covering the forms that append to a given string and
 * those that return a new one. Bad input never stops a conversion: each undecodable byte, and each
 * value that is not a scalar, becomes one U+FFFD. NUL is valid UTF-8 but has its own policy, which
 * the caller chooses when decoding. The last test walks through the code points to show that
 * encoding followed by decoding loses nothing.
 */
#include <qor/Utf8.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::wstring decoded(const std::string& bytes, NulByte nul) {
    // The leading mark shows that decodeUtf8 appends to the text and does not overwrite it.
    std::wstring text = L"<";
    decodeUtf8(bytes, text, nul);
    return text;
}

TEST(Utf8Codec, DecodingReplacesEachBadByteAndFollowsTheNulPolicy) {
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring kept;  // NulByte::Keep; NulByte::Replace differs only in NUL
    };
    // A failed sequence is not skipped as a whole. After E0, the byte 80 is out of range, so E0 is
    // replaced alone and decoding resumes at 80, which is replaced in turn, as is AF.
    const Case cases[] = {
        {"empty", "", L""},
        {"ASCII", "plain", L"plain"},
        {"two, three, four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", L"é€\U0001F600"},
        {"first and last scalar of each length",
         "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"
         "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         L"\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
        {"NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"stray continuation",
         "a\x80"
         "b",
         L"a\uFFFDb"},
        {"overlong two bytes", "\xc0\xaf", L"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xe0\x80\xaf", L"\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"no lead byte F5 to FF", "\xf5\xfe\xff", L"\uFFFD\uFFFD\uFFFD"},
        {"cut short at the end", "a\xf0\x9f\x98", L"a\uFFFD\uFFFD\uFFFD"},
        {"cut short by ASCII", "\xe2\x82(", L"\uFFFD\uFFFD("},
    };
    for (const Case& c : cases) {
        // The expectation for Replace is derived from the one for Keep, so each row states its
        // text once.
        std::wstring replaced = c.kept;
        for (wchar_t& character : replaced) {
            character = character == L'\0' ? L'\uFFFD' : character;
        }
        EXPECT_EQ(decoded(c.bytes, NulByte::Keep), L"<" + c.kept) << c.name;
        EXPECT_EQ(decoded(c.bytes, NulByte::Replace), L"<" + replaced) << c.name;
    }
}

TEST(Utf8Codec, EncodingGivesValidUtf8AndAppends) {
    std::string bytes = "<";
    const wchar_t text[] = {L'a',
                            L'\0',
                            static_cast<wchar_t>(0xD800),
                            static_cast<wchar_t>(0xDFFF),
                            static_cast<wchar_t>(0x110000),
                            static_cast<wchar_t>(-1),
                            L'é'};
    // The view carries an explicit length because the array contains a NUL and has no terminator.
    encodeUtf8(std::wstring_view(text, std::size(text)), bytes);
    // Four replacements are expected: two surrogates, the value past U+10FFFF, and -1.
    EXPECT_EQ(bytes, std::string("<a\0", 3) +
                         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
                         "\xc3\xa9");
}

// The returning forms start from empty text, and toWide keeps NUL unless told otherwise.
TEST(Utf8Codec, ReturningFormsKeepThePolicies) {
    const std::string bytes("a\0\xff", 3);
    EXPECT_EQ(toWide(bytes), std::wstring(L"a\0\uFFFD", 3));
    EXPECT_EQ(toWide(bytes, NulByte::Replace), L"a\uFFFD\uFFFD");
    const wchar_t text[] = {L'a', L'\0', static_cast<wchar_t>(0xD800)};
    EXPECT_EQ(toUtf8(std::wstring_view(text, std::size(text))), std::string("a\0\xef\xbf\xbd", 5));
}

// Every scalar value survives encoding and decoding, and the writer's by-bits form is the same
// bytes for it.
TEST(Utf8Codec, EveryScalarValueRoundTrips) {
    std::wstring all;
    // Starts at 1 because decoding below uses NulByte::Replace, which would turn a NUL into U+FFFD
    // and break the comparison.
    for (std::uint32_t value = 1; value <= 0x10FFFF; ++value) {
        // Surrogates are not scalar values; encodeUtf8 would replace them, so they could not
        // survive the round trip.
        if (value < 0xD800 || value > 0xDFFF) {
            all.push_back(static_cast<wchar_t>(value));
        }
    }
    std::string bytes;
    encodeUtf8(all, bytes);
    std::string byBits;
    for (const wchar_t c : all) {
        char buffer[MaxUtf8BitsLength];
        // encodeUtf8Bits returns the number of bytes it wrote, and only those are appended from
        // the buffer.
        byBits.append(buffer, encodeUtf8Bits(static_cast<std::uint32_t>(c), buffer));
    }
    EXPECT_EQ(bytes, byBits);
    std::wstring back;
    decodeUtf8(bytes, back, NulByte::Replace);
    EXPECT_EQ(back, all);
}

}  // namespace
