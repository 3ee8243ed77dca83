/*
 * Converts text between UTF-8 bytes and wide characters, appending to what the caller's string
 * already holds. Both directions grow the string to the worst case, write through a raw pointer
 * and shrink it to what was written. One wchar_t stands for one whole code point, so no surrogate
 * pairs are made or joined. Bad input never stops a conversion: it turns into U+FFFD and the loop
 * goes on.
 */
#include <qor/Utf8.h>

namespace {

constexpr wchar_t Replacement = 0xFFFD;

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the well-formed sequence at bytes[i] (lead byte 0x80 or above) and its character,
// or 0 when the lead byte does not start one.
std::size_t decodeSequence(std::string_view bytes, std::size_t i, wchar_t& o_Char) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length;
    char32_t value;
    char32_t minimum;
    // C0 and C1 could only begin overlong forms of ASCII, and F5 and above would pass U+10FFFF, so
    // neither counts as a lead byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // The caller keeps i below the size, so the subtraction cannot wrap. A sequence cut off by the
    // end of the input is malformed.
    if (bytes.size() - i < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + k]);
        if (!isContinuation(next)) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    // The byte pattern alone is not enough: E0 80 AF yields 0x2F, below the three-byte minimum
    // 0x800, and ED A0 80 yields the surrogate 0xD800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    o_Char = static_cast<wchar_t>(value);
    return length;
}

template <bool kReplaceNul>
void decode(std::string_view bytes, std::wstring& o_Text) {
    // No byte makes more than one character: the text is decoded in place and cut to size.
    const std::size_t start = o_Text.size();
    o_Text.resize(start + bytes.size());
    wchar_t* const first = &o_Text[0] + start;
    wchar_t* out = first;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            *out++ = kReplaceNul && byte == 0 ? Replacement : static_cast<wchar_t>(byte);
            ++i;
            continue;
        }
        wchar_t decoded;
        const std::size_t length = decodeSequence(bytes, i, decoded);
        if (length == 0) {
            *out++ = Replacement;
            // Only one byte is skipped, so that a valid character after a broken sequence
            // survives: E2 82 41 gives two replacements and then 'A'.
            ++i;
        } else {
            *out++ = decoded;
            i += length;
        }
    }
    o_Text.resize(start + static_cast<std::size_t>(out - first));
}

}  // namespace

void decodeUtf8(std::string_view bytes, std::wstring& o_Text, NulByte nul) {
    if (nul == NulByte::Replace) {
        decode<true>(bytes, o_Text);
    } else {
        decode<false>(bytes, o_Text);
    }
}

void encodeUtf8(std::wstring_view text, std::string& o_Bytes) {
    // At most four bytes a character: encoded in place and cut to size.
    const std::size_t start = o_Bytes.size();
    o_Bytes.resize(start + 4 * text.size());
    char* const first = &o_Bytes[0] + start;
    char* out = first;
    for (const wchar_t c : text) {
        auto value = static_cast<char32_t>(c);
        if (value < 0x80) {
            *out++ = static_cast<char>(value);
            continue;
        }
        // A negative wchar_t becomes a huge char32_t and is caught here too. The replacement then
        // takes the three-byte branch below.
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            value = Replacement;
        }
        if (value < 0x800) {
            *out++ = static_cast<char>(0xC0 | (value >> 6));
            *out++ = static_cast<char>(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            *out++ = static_cast<char>(0xE0 | (value >> 12));
            *out++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (value & 0x3F));
        } else {
            *out++ = static_cast<char>(0xF0 | (value >> 18));
            *out++ = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (value & 0x3F));
        }
    }
    o_Bytes.resize(start + static_cast<std::size_t>(out - first));
}
