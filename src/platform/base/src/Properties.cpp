#include <qor/Properties.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

struct Closer {
    int descriptor;
    ~Closer() { close(descriptor); }
};

}  // namespace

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
    // O_NONBLOCK: a FIFO in the file's place must not stall the run; it is refused below.
    const int descriptor = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        return errno != 0 ? errno : EIO;
    }
    const Closer closer{descriptor};
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        return errno != 0 ? errno : EIO;
    }
    if (!S_ISREG(status.st_mode)) {
        return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    }
    if (status.st_size > static_cast<off_t>(MaxFileSize)) {
        return EFBIG;
    }
    // Read one byte past the bound, so that a file that grew meanwhile is refused too.
    std::string content(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == content.size()) {
            if (content.size() > MaxFileSize) {
                return EFBIG;
            }
            content.resize(std::min(content.size() * 2, MaxFileSize + 1));
        }
        const ssize_t count = read(descriptor, &content[used], content.size() - used);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return errno != 0 ? errno : EIO;
        }
        if (count == 0) {
            break;
        }
        used += static_cast<std::size_t>(count);
    }
    parse(content.data(), used);
    return 0;
}

const std::string* Properties::find(const std::string& key) const {
    const auto found = m_Entries.find(key);
    return found == m_Entries.end() ? nullptr : &found->second;
}
