// UTF-8: the one codec of the system and its plug-ins, between bytes and the wide text
// (one wchar_t, 32 bits, per character) that String and the plug-in SDK carry.
//
// Decoding never fails. Each byte that does not begin a well-formed sequence (a stray
// continuation byte, an overlong form, an encoded surrogate, a value past U+10FFFF, a sequence
// cut short) becomes one U+FFFD, and decoding goes on at the next byte. A NUL byte follows the
// caller's policy:
//   NulByte::Keep     U+0000, for the values plug-ins read from other programs' files: a value
//                     then ends there wherever it is used as text, as it does in the program
//                     that wrote the file;
//   NulByte::Replace  U+FFFD, for the system's own texts (properties, trace and configuration
//                     names), where a NUL would cut a name or a path short without a word.
//
// toWide and toUtf8 are the returning forms; toWide keeps NUL unless told otherwise, as the
// plug-ins' values need.
//
// Encoding takes Unicode scalar values; any other value (a surrogate, a value past U+10FFFF, a
// negative wchar_t) becomes U+FFFD, so the bytes are always valid UTF-8. The report writer's
// format instead encodes every 32-bit value by its bits, in up to seven bytes: utf8BitsLength
// and encodeUtf8Bits give that form, one character at a time for its buffered hot path.
#pragma once

#include <qor/Export.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class NulByte { Keep, Replace };

// Appends the decoded bytes to o_Text.
QOR_EXPORT void decodeUtf8(std::string_view bytes, std::wstring& o_Text, NulByte nul);

// Appends the UTF-8 form of text to o_Bytes.
QOR_EXPORT void encodeUtf8(std::wstring_view text, std::string& o_Bytes);

inline std::wstring toWide(std::string_view bytes, NulByte nul = NulByte::Keep) {
    std::wstring text;
    decodeUtf8(bytes, text, nul);
    return text;
}

inline std::string toUtf8(std::wstring_view text) {
    std::string bytes;
    encodeUtf8(text, bytes);
    return bytes;
}

// The most bytes that encodeUtf8Bits writes for one value: a lead byte and six continuations.
constexpr std::size_t MaxUtf8BitsLength = 7;

// The number of bytes of value's by-bits form.
inline std::size_t utf8BitsLength(std::uint32_t value) {
    return value < 0x80         ? 1
           : value < 0x800      ? 2
           : value < 0x10000    ? 3
           : value < 0x200000   ? 4
           : value < 0x4000000  ? 5
           : value < 0x80000000 ? 6
                                : 7;
}

// Writes the utf8BitsLength(value) bytes of value at out; returns their number.
inline std::size_t encodeUtf8Bits(std::uint32_t value, char* out) {
    const std::size_t length = utf8BitsLength(value);
    if (length == 1) {
        out[0] = static_cast<char>(value);
        return 1;
    }
    for (std::size_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (value & 0x3F));
        value >>= 6;
    }
    // The lead byte starts with as many one bits as the sequence has bytes.
    out[0] = static_cast<char>(((0xFFu << (8 - length)) & 0xFF) | value);
    return length;
}

// Appends value's by-bits form to o_Bytes: for a value below U+110000 its UTF-8 form, a
// surrogate's too (an escape in another program's file may name one).
inline void appendUtf8Bits(std::uint32_t value, std::string& o_Bytes) {
    char bytes[MaxUtf8BitsLength];
    o_Bytes.append(bytes, encodeUtf8Bits(value, bytes));
}
