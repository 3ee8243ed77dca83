/*
 * Checks conversion between UTF-16 units and wide characters, where a surrogate pair stands for
 * one character. Whole strings go through toWide and fromWide; text in pieces goes through decode,
 * which carries a waiting high surrogate from call to call. Whatever cannot be paired or encoded
 * becomes U+FFFD.
 */
#include <qor/Utf16.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Utf16, JoinsSurrogatePairsAndReplacesLoneOnes) {
    struct Case {
        std::u16string units;
        std::wstring wide;
    };
    // For D83D DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. In the last row the first
    // high surrogate is replaced and the second still finds its partner.
    const Case cases[] = {
        {u"", L""},
        {u"a\u00e9\u20ac", L"a\u00e9\u20ac"},
        {{0xD83D, 0xDE00}, {0x1F600}},
        {{0xDBFF, 0xDFFF}, {0x10FFFF}},
        {{0xD83D}, {0xFFFD}},
        {{0xDE00, u'a'}, {0xFFFD, L'a'}},
        {{0xD83D, u'a'}, {0xFFFD, L'a'}},
        {{0xD83D, 0xD83D, 0xDE00}, {0xFFFD, 0x1F600}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf16::toWide(c.units), c.wide);
    }
    EXPECT_EQ(Utf16::fromWide(L"a\u20ac"), u"a\u20ac");
    EXPECT_EQ(Utf16::fromWide(std::wstring{0x1F600}), (std::u16string{0xD83D, 0xDE00}));
    EXPECT_EQ(Utf16::fromWide(std::wstring{0xD800, 0x110000, -1}),
              (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));
}

// Text handed over in pieces: a pair split between two pieces is still one character.
TEST(Utf16, JoinsAPairSplitAcrossPieces) {
    const std::u16string pieces[][2] = {
        {{u'a', 0xD83D}, {0xDE00, u'b'}},
        {{u'a', 0xD83D}, {u'b'}},
        {{u'a', 0xD83D}, {}},
    };
    const std::vector<char32_t> expected[] = {
        {U'a', 0x1F600, U'b'}, {U'a', 0xFFFD, U'b'}, {U'a', 0xFFFD}};
    for (std::size_t i = 0; i < 3; ++i) {
        std::vector<char32_t> decoded;
        // Must start at 0 and be passed to each call for the same text.
        char16_t pending = 0;
        const auto keep = [&decoded](char32_t c) { decoded.push_back(c); };
        Utf16::decode(pieces[i][0], pending, keep);
        Utf16::decode(pieces[i][1], pending, keep);
        // After the last piece no partner can come, so the caller, not decode, adds the
        // replacement.
        if (pending != 0) {
            decoded.push_back(Utf16::Replacement);
        }
        EXPECT_EQ(decoded, expected[i]) << i;
    }
}

}  // namespace
