// Text helpers of the dpkg database reader: ASCII case, white space, words, and the forms in
// which dpkg prints the values it parses.
#pragma once

#include "Ascii.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace Dpkg {

// Blank, tab, line feed, vertical tab, form feed and carriage return.
inline bool isWhiteSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

using Ascii::equalsIgnoringCase;

// Equal without regard to ASCII case, lowerB being in lower case already.
inline bool equalsLowerCase(std::string_view a, std::string_view lowerB) {
    if (a.size() != lowerB.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Ascii::lower(a[i]) != lowerB[i]) {
            return false;
        }
    }
    return true;
}

void lowerInPlace(char* text, std::size_t length);
std::string_view cutAtNul(std::string_view text);
std::string_view trimmed(std::string_view text);
// The position of the first white-space character from position on, or npos.
std::size_t findWhiteSpace(std::string_view text, std::size_t position = 0);
inline bool isBlank(std::string_view text) {
    for (const char c : text) {
        if (!isWhiteSpace(c)) {
            return false;
        }
    }
    return true;
}
std::string_view withoutCarriageReturn(std::string_view line);

inline bool isContinuationLine(std::string_view line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// True when the line is a field whose name, cut at a NUL, is the lower-case name ignoring case;
// o_Value is then the text after the colon.
bool fieldValue(std::string_view line, std::string_view lowerName, std::string_view& o_Value);

// The whitespace-separated words of text, at most count of them; the number found.
std::size_t splitWords(std::string_view text, std::string_view* o_Words, std::size_t count);

// A name dpkg accepts for a package: a lower-case letter or digit, then those or "+-._".
bool isValidPackageName(std::string_view name);

// The version as dpkg prints it: the epoch as a number, left out where it is zero and the rest
// has no colon.
void normaliseVersion(std::string& version);

// The value as dpkg keeps it: the first line without leading blanks, each continuation line
// after a line feed as it stands, no white space at the end, nothing from a NUL on. Appended.
void renderValue(std::string_view text, std::string& o_Bytes);

}  // namespace Dpkg
