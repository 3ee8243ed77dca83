#include "Text.h"

#include <algorithm>

namespace Dpkg {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

void lowerInPlace(char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        text[i] = lowerAscii(text[i]);
    }
}

std::string_view cutAtNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

std::string_view trimmed(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(WhiteSpace);
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(WhiteSpace) - begin + 1);
}

std::string_view withoutCarriageReturn(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// Most lines of a stanza are told apart by their first bytes, without looking for the colon.
bool fieldValue(std::string_view line, std::string_view lowerName, std::string_view& o_Value) {
    if (line.size() <= lowerName.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lowerName.size(); ++i) {
        if (lowerAscii(line[i]) != lowerName[i]) {
            return false;
        }
    }
    std::size_t colon = lowerName.size();
    if (line[colon] == '\0') {
        colon = line.find(':', colon);
        if (colon == std::string_view::npos) {
            return false;
        }
    } else if (line[colon] != ':') {
        return false;
    }
    o_Value = line.substr(colon + 1);
    return true;
}

std::size_t splitWords(std::string_view text, std::string_view* o_Words, std::size_t count) {
    std::size_t found = 0;
    std::size_t position = 0;
    while (found < count) {
        const std::size_t begin = text.find_first_not_of(WhiteSpace, position);
        if (begin == std::string_view::npos) {
            break;
        }
        std::size_t end = text.find_first_of(WhiteSpace, begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        o_Words[found++] = text.substr(begin, end - begin);
        position = end;
    }
    return found;
}

bool isValidPackageName(std::string_view name) {
    const auto alphanumeric = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (name.empty() || !alphanumeric(name[0])) {
        return false;
    }
    return std::all_of(name.begin() + 1, name.end(),
                       [&](char c) { return alphanumeric(c) || c == '+' || c == '-' || c == '.'; });
}

void normaliseVersion(std::string& version) {
    const std::size_t colon = version.find(':');
    if (colon == std::string::npos || colon == 0) {
        return;
    }
    if (version.find_first_not_of('0') >= colon) {
        version.erase(0, colon + 1);
    }
}

void renderValue(std::string_view text, std::string& o_Bytes) {
    const std::size_t start = o_Bytes.size();
    std::size_t position = 0;
    bool first = true;
    while (position <= text.size()) {
        std::size_t feed = text.find('\n', position);
        if (feed == std::string_view::npos) {
            feed = text.size();
        }
        std::string_view line = withoutCarriageReturn(text.substr(position, feed - position));
        if (first) {
            line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
            first = false;
        } else {
            o_Bytes += '\n';
        }
        o_Bytes += line;
        position = feed + 1;
    }
    const std::size_t last = o_Bytes.find_last_not_of(WhiteSpace);
    o_Bytes.resize(last == std::string::npos || last < start ? start : last + 1);
    const std::size_t nul = o_Bytes.find('\0', start);
    if (nul != std::string::npos) {
        o_Bytes.resize(nul);
    }
}

}  // namespace Dpkg
