// Properties text from memory: whatever the bytes, reading them and asking for keys neither
// crashes nor loses an entry. Every key of the text that survives the trip through wide text
// must be found with the value of its last occurrence, and the priority lookup must leave the
// error state alone.
#include "FuzzCheck.h"

#include <qor/QorCfg.h>
#include <qor/String.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

namespace {

bool isBlank(char c) {
    return std::strchr(" \t\r\f\v", c) != nullptr && c != '\0';
}

void trim(const char*& begin, const char*& end) {
    while (begin < end && isBlank(*begin)) {
        ++begin;
    }
    while (end > begin && isBlank(end[-1])) {
        --end;
    }
}

// The entries a reader of the format has to keep, worked out line by line on its own.
std::map<std::string, std::string> expectedEntries(const char* text, std::size_t length) {
    std::map<std::string, std::string> entries;
    const char* const stop = text + length;
    for (const char* line = text; line < stop;) {
        const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', stop - line));
        if (lineEnd == nullptr) {
            lineEnd = stop;
        }
        const char* begin = line;
        const char* end = lineEnd;
        line = lineEnd + 1;
        trim(begin, end);
        if (begin == end || *begin == '#' || *begin == '!') {
            continue;
        }
        const char* equals = static_cast<const char*>(std::memchr(begin, '=', end - begin));
        if (equals == nullptr) {
            continue;
        }
        const char* keyEnd = equals;
        const char* valueBegin = equals + 1;
        const char* valueEnd = end;
        trim(begin, keyEnd);
        trim(valueBegin, valueEnd);
        if (begin != keyEnd) {
            entries[std::string(begin, keyEnd)].assign(valueBegin, valueEnd);
        }
    }
    return entries;
}

String wide(const std::string& bytes) {
    return String::fromUtf8(bytes.data(), bytes.size());
}

void checkLookup(const String& key) {
    QorCfg::getKey(key);
    const int error = QorCfg::getError();
    FUZZ_CHECK(error == QorCfg::None || error == QorCfg::KeyAbsent, "getKey set an unknown error");
    QorCfg::getPriorityChange(key);
    FUZZ_CHECK(QorCfg::getError() == error, "getPriorityChange changed the error state");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    QorCfg::initializeFromText(text, size);
    FUZZ_CHECK(QorCfg::getError() == QorCfg::None, "text from memory is always usable");

    for (const wchar_t* key :
         {L"config_dir", L"dalvex.default_config_file", L"dalvex.changepriority", L""}) {
        checkLookup(key);
    }
    const std::map<std::string, std::string> entries = expectedEntries(text, size);
    for (const auto& [key, value] : entries) {
        const String wideKey = wide(key);
        if (wideKey.toUtf8() != key) {
            continue;  // invalid UTF-8 or a NUL: no wide key names these bytes
        }
        const String found = QorCfg::getKey(wideKey);
        FUZZ_CHECK(QorCfg::getError() == QorCfg::None, "a key of the text is reported absent");
        FUZZ_CHECK(found == String::fromPath(value.data(), value.size()),
                   "a key of the text has another value");
        FUZZ_CHECK(value.find('\0') != std::string::npos || found.toPath() == value,
                   "a value does not come back as its bytes");
        checkLookup(wideKey);
    }
    const char absentKey[] =
        "\x1f"
        "absent"
        "\x1f";
    if (entries.count(absentKey) == 0) {
        QorCfg::getKey(absentKey);
        FUZZ_CHECK(QorCfg::getError() == QorCfg::KeyAbsent, "an absent key is reported present");
    }
    QorCfg::cleanup();
    return 0;
}
