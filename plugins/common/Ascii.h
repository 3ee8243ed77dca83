// ASCII case, for the names in other programs' files that those programs compare without it
// (header and field names): bytes outside A-Z stay as they are, whatever the locale.
#pragma once

#include <string_view>

namespace Ascii {

inline char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace Ascii
