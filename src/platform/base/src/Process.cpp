/*
 * Deals with the running process itself: its nice value, the path of its executable, its standard
 * descriptors and the signals raised by failed writes. The path comes from /proc where that can be
 * read, and otherwise from a search for the program's name as a shell would make it. Failures are
 * reported as -1 or an empty path.
 */
#include <qor/Process.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>

namespace {

std::string readOwnExecutable() {
    std::string buffer(PATH_MAX, '\0');
    for (;;) {
        const ssize_t size = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (size < 0) {
            return std::string();
        }
        // readlink neither ends the text with a NUL nor reports a cut. A result that fills the
        // buffer may be incomplete, so it is read again into one twice the size.
        if (static_cast<std::size_t>(size) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(size));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string resolve(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return std::string();
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool isExecutableFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// An empty PATH entry is the working directory.
std::string findProgram(const std::string& word) {
    if (word.empty()) {
        return std::string();
    }
    // A word with a slash names a path and is not looked up in PATH; it is resolved without a
    // check that it can be executed.
    if (word.find('/') != std::string::npos) {
        return resolve(word);
    }
    const char* searchPath = std::getenv("PATH");
    if (searchPath == nullptr) {
        return std::string();
    }
    const std::string entries(searchPath);
    std::size_t begin = 0;
    for (;;) {
        const std::size_t colon = entries.find(':', begin);
        std::string directory =
            entries.substr(begin, colon == std::string::npos ? std::string::npos : colon - begin);
        if (directory.empty()) {
            directory = ".";
        }
        const std::string candidate = directory + "/" + word;
        // A directory or a file without execute permission is passed over, and the search goes on
        // with the next entry.
        if (isExecutableFile(candidate)) {
            return resolve(candidate);
        }
        if (colon == std::string::npos) {
            return std::string();
        }
        begin = colon + 1;
    }
}

}  // namespace

long Process::setCurrentProcessPriority(int change) {
    if (change == 0) {
        return 0;
    }
    // -1 is also a valid nice value, so only errno tells it from a failure, and it must be cleared
    // first.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (current == -1 && errno != 0) {
        return -1;
    }
    // A larger change saturates instead of overflowing.
    const long wanted = std::clamp(static_cast<long>(current) + change,
                                   static_cast<long>(LowestNice), static_cast<long>(HighestNice));
    return setpriority(PRIO_PROCESS, 0, static_cast<int>(wanted)) == 0 ? 0 : -1;
}

int Process::getCurrentProcessPriority() {
    return getpriority(PRIO_PROCESS, 0);
}

String Process::getCurrentProcessFullPath(const String& programName) {
    std::string path = readOwnExecutable();
    if (path.empty()) {
        return resolveProgramWord(programName);
    }
    return String::fromPath(path.c_str());
}

String Process::resolveProgramWord(const String& programName) {
    return String::fromPath(findProgram(programName.toPath()).c_str());
}

// Without this, a file opened later could receive number 1 or 2 and have ordinary output written
// into it. It must therefore run before other files are opened.
void Process::occupyClosedStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // Opened for reading only, so writing to a filled descriptor 1 or 2 fails with an
            // error instead of losing the output silently.
            const int opened = open("/dev/null", O_RDONLY);
            // open takes the lowest free number, normally fd itself, as the lower ones are already
            // occupied.
            if (opened != -1 && opened != fd) {
                dup2(opened, fd);
                close(opened);
            }
        }
    }
}

// With these signals ignored, a write past the file size limit or to a closed pipe fails with
// EFBIG or EPIPE, which the caller can report, instead of ending the process.
void Process::ignoreWriteSignals() {
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}
