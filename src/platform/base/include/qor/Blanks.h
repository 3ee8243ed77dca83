// Blanks: the white space of the line formats read from other programs' files (space, tab, CR,
// LF, VT, FF), whatever the locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace Blanks {

constexpr std::string_view Characters = " \t\r\n\v\f";

// text without the blanks at both ends.
inline std::string_view trimmed(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(Characters);
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(Characters) - begin + 1);
}

}  // namespace Blanks
