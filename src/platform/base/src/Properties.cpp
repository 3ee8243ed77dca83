/*
 * Reads "key=value" lines into a map of strings and looks values up by key. readFile loads a whole
 * file and hands its bytes to parse, which rebuilds the map. Both start by emptying it, so a
 * failed read leaves no entries from an earlier one.
 */
#include <qor/Properties.h>

#include <qor/FileRead.h>

#include <fcntl.h>

#include <cerrno>
#include <string>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// [begin, end) without the blanks at both ends.
void trim(const char*& begin, const char*& end) {
    while (begin < end && isBlank(*begin)) {
        ++begin;
    }
    while (end > begin && isBlank(end[-1])) {
        --end;
    }
}

}  // namespace

// Only the first '=' splits a line, so "a = b=c" stores "b=c" under "a". A repeated key keeps its
// last value, and a line without '=' or with an empty key is skipped.
void Properties::parse(const char* text, std::size_t length) {
    m_Entries.clear();
    const char* const stop = text + length;
    const char* line = text;
    while (line < stop) {
        const char* lineEnd = line;
        while (lineEnd < stop && *lineEnd != '\n') {
            ++lineEnd;
        }
        const char* begin = line;
        const char* end = lineEnd;
        line = lineEnd + 1;
        trim(begin, end);
        if (begin == end || *begin == '#' || *begin == '!') {
            continue;
        }
        const char* equals = begin;
        while (equals < end && *equals != '=') {
            ++equals;
        }
        if (equals == end) {
            continue;
        }
        const char* keyBegin = begin;
        const char* keyEnd = equals;
        const char* valueBegin = equals + 1;
        const char* valueEnd = end;
        trim(keyBegin, keyEnd);
        trim(valueBegin, valueEnd);
        if (keyBegin == keyEnd) {
            continue;
        }
        m_Entries[std::string(keyBegin, keyEnd)].assign(valueBegin, valueEnd);
    }
}

int Properties::readFile(const char* path) {
    m_Entries.clear();
    if (path == nullptr) {
        return ENOENT;
    }
    std::string content;
    int error = 0;
    if (FileRead::readAt(AT_FDCWD, path, content, error, MaxFileSize) != FileRead::Read::Done) {
        // A failure that set no error code must still not return 0, which means success.
        return error != 0 ? error : EIO;
    }
    parse(content.data(), content.size());
    return 0;
}

// The returned pointer refers into the map and dies at the next parse or readFile.
const std::string* Properties::find(const std::string& key) const {
    const auto found = m_Entries.find(key);
    return found == m_Entries.end() ? nullptr : &found->second;
}
