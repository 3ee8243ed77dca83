// UTF-16: the code units that the XML parser hands over, to and from Unicode characters.
// Surrogate pairs are joined; a surrogate without its partner becomes U+FFFD, as does, on the
// way back, a value that no UTF-16 can carry (a surrogate, a value past U+10FFFF).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Utf16 {

constexpr char32_t Replacement = 0xFFFD;

inline bool isHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

inline bool isLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Calls emit(c) for each character of units, in order. A text may come in pieces: pendingHigh
// carries a high surrogate that ended the previous piece (0 when none), to join a low surrogate
// at the start of this one; after the last piece, a high surrogate left there has no partner.
template <typename Emit>
void decode(std::u16string_view units, char16_t& pendingHigh, Emit emit) {
    std::size_t i = 0;
    if (pendingHigh != 0) {
        if (!units.empty() && isLowSurrogate(units[0])) {
            emit(0x10000 + ((char32_t{pendingHigh} - 0xD800) << 10) + (units[0] - 0xDC00));
            i = 1;
        } else {
            emit(Replacement);
        }
        pendingHigh = 0;
    }
    for (; i < units.size(); ++i) {
        char32_t c = units[i];
        if (isHighSurrogate(c)) {
            if (i + 1 == units.size()) {
                pendingHigh = static_cast<char16_t>(c);
                return;
            }
            if (isLowSurrogate(units[i + 1])) {
                c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            } else {
                c = Replacement;
            }
        } else if (isLowSurrogate(c)) {
            c = Replacement;
        }
        emit(c);
    }
}

// The wide text of a whole UTF-16 text.
inline std::wstring toWide(std::u16string_view units) {
    std::wstring wide;
    wide.reserve(units.size());
    char16_t pending = 0;
    const auto append = [&wide](char32_t c) { wide.push_back(static_cast<wchar_t>(c)); };
    decode(units, pending, append);
    if (pending != 0) {
        append(Replacement);
    }
    return wide;
}

// The UTF-16 form of a wide text.
inline std::u16string fromWide(std::wstring_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (const wchar_t w : text) {
        const auto c = static_cast<char32_t>(w);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else if (c > 0x10FFFF || isHighSurrogate(c) || isLowSurrogate(c)) {
            units.push_back(static_cast<char16_t>(Replacement));
        } else {
            units.push_back(static_cast<char16_t>(c));
        }
    }
    return units;
}

}  // namespace Utf16
