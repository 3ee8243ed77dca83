/*
 * Looks up a key in text made of KEY=value lines, with values quoted as in a shell. find splits
 * the text into lines and passes the value of each match to unquote, which removes quotes and
 * escapes.
 */
#include <qor/OsRelease.h>

#include <qor/Blanks.h>

#include <cstddef>

namespace OsRelease {

using Blanks::trimmed;

// The last line with the key wins, as with repeated shell assignments. Without a match o_Value
// keeps what it held.
bool find(std::string_view text, std::string_view key, std::string& o_Value) {
    bool found = false;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t feed = text.find('\n', position);
        if (feed == std::string_view::npos) {
            feed = text.size();
        }
        const std::string_view line = trimmed(text.substr(position, feed - position));
        position = feed + 1;
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Only the first equals sign divides the line, so A="x=y" has the value x=y.
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos && trimmed(line.substr(0, equals)) == key) {
            o_Value = unquote(line.substr(equals + 1));
            found = true;
        }
    }
    return found;
}

// Quoted and bare pieces join into one value, which ends at the first blank outside quotes: "a
// b"'c' d gives a bc. An unclosed quote runs to the end of the text.
std::string unquote(std::string_view text) {
    text = trimmed(text);
    std::string value;
    enum class Quote { None, Single, Double } quote = Quote::None;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (quote) {
            case Quote::None:
                if (c == ' ' || c == '\t') {
                    return value;
                } else if (c == '\\' && i + 1 < text.size()) {
                    value += text[++i];
                } else if (c == '\'') {
                    quote = Quote::Single;
                } else if (c == '"') {
                    quote = Quote::Double;
                } else {
                    value += c;
                }
                break;
            case Quote::Single:
                if (c == '\'') {
                    quote = Quote::None;
                } else {
                    value += c;
                }
                break;
            case Quote::Double:
                if (c == '"') {
                    quote = Quote::None;
                } else if (c == '\\' && i + 1 < text.size() &&
                           std::string_view("$`\"\\").find(text[i + 1]) != std::string_view::npos) {
                    // Inside double quotes a backslash escapes only the four characters tested
                    // above; before any other it stays in the value, so "\n" remains two
                    // characters.
                    value += text[++i];
                } else {
                    value += c;
                }
                break;
        }
    }
    return value;
}

}  // namespace OsRelease
