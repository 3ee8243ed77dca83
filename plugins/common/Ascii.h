// ASCII case, for the names in other programs' files that those programs compare without it
// (header and field names): bytes outside A-Z stay as they are, whatever the locale. The
// classes of ASCII characters, which those files' grammars name whatever the locale. And the
// blanks around the values of such files' lines.
#pragma once

#include <cstddef>
#include <string_view>

namespace Ascii {

inline char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A space or a tab.
inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

inline bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool isLetterOrDigit(char c) {
    return isDigit(c) || isLetter(c);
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

// text without the blanks and tabs at both ends, and a carriage return at its end.
inline std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace Ascii
