// ASCII case, for the names in other programs' files that those programs compare without it
// (header and field names): bytes outside A-Z stay as they are, whatever the locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace Ascii {

inline char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Inline: the dpkg plug-in compares field names per value, and most differ in length.
inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace Ascii
