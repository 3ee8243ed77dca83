/*
 * Runs a copy of the built executable in a directory of its own and returns how it ended and what
 * it wrote. The constructor fills the directory from the build tree, and run() then assembles the
 * argument words and environment, forks, and lets the child redirect its streams before execve.
 * Meanwhile the parent polls in awaitRun, which hands the wait status and the capture files to
 * endedRun. Those files lie in the temporary root beside the application directory, so a run adds
 * no captures to the directory under test.
 */
#include "AppDir.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {

// Inherited variables named in either list are dropped first and the set pairs appended
// afterwards, so a name given in both lists ends up set. With A=1 inherited and {A, 2} in set, the
// result holds A=2 and no A=1.
std::vector<std::string> buildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& unset) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        const std::string name = variable.substr(0, variable.find('='));
        bool replaced = false;
        for (const auto& pair : set) {
            replaced = replaced || pair.first == name;
        }
        for (const auto& removed : unset) {
            replaced = replaced || removed == name;
        }
        if (!replaced) {
            result.push_back(variable);
        }
    }
    for (const auto& pair : set) {
        result.push_back(pair.first + "=" + pair.second);
    }
    return result;
}

// The pointers aim into the strings' own buffers, so words must outlive the result and stay
// unchanged while it is used; growing the vector could move short strings and leave the pointers
// dangling.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

bool prepareChild(const char* directory, const char* outPath, const char* errPath) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The output files are opened before chdir, so relative capture paths are resolved from the
    // caller's directory, not from the run's.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(directory) != 0) {
        return false;
    }
    for (const int fd : {in, out, err}) {
        // A descriptor numbered 0 to 2 is itself one of the standard streams and must stay open;
        // higher ones are spare once dup2 has copied them.
        if (fd > 2) {
            close(fd);
        }
    }
    return true;
}

// Without valgrind's own notes ("--<pid>-- " lines), which it writes even when quiet: it does
// not know openat2, so the run takes the path walk it has for kernels without it.
static std::string withoutWrapperNotes(std::string err) {
    if (AppDir::wrapper().empty()) {
        return err;
    }
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        // On a last line without a newline, find gives npos, and min turns that into the end of
        // the text.
        const std::size_t end = std::min(err.find('\n', start), err.size());
        const std::size_t digits = err.find_first_not_of("0123456789", start + 2);
        // In "--123-- text" digits stops at index 5, where "-- " follows, so the line is dropped.
        // Requiring digits < end also keeps the last compare from starting at npos, which would
        // throw.
        const bool note = err.compare(start, 2, "--") == 0 && digits > start + 2 && digits < end &&
                          err.compare(digits, 3, "-- ") == 0;
        if (!note) {
            kept.append(err, start, end + 1 - start);
        }
        start = end + 1;
    }
    return kept;
}

RunResult endedRun(int status, bool timedOut, const std::string& outPath,
                   const std::string& errPath) {
    RunResult result;
    result.timedOut = timedOut;
    // A process may exit by itself between the last poll and the kill; with timedOut set, its exit
    // code is still left at -1.
    if (WIFEXITED(status) && !timedOut) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.out = AppDir::readFile(outPath);
    result.err = withoutWrapperNotes(AppDir::readFile(errPath));
    return result;
}

RunResult awaitRun(pid_t pid, int timeoutSeconds, const std::string& outPath,
                   const std::string& errPath) {
    // The steady clock keeps the limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    bool timedOut = false;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // This wait blocks until the killed child is reaped, so no zombie stays behind and
            // status holds its real end, normally SIGKILL.
            waitpid(pid, &status, 0);
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return endedRun(status, timedOut, outPath, errPath);
}

const char* AppDir::buildDir() {
    return RAVLON_TESTSUPPORT_BINARY_DIR;
}

const char* AppDir::testPluginDir() {
    return RAVLON_TESTSUPPORT_BINARY_DIR "/tests/plugins";
}

// m_Path is built from m_Root, which works because m_Root is declared first and so initialized
// first. A missing executable or lib folder makes the copy throw.
AppDir::AppDir(const std::string& name) : m_Root("ravlon-appdir"), m_Path(m_Root.file(name)) {
    const fs::path build(buildDir());
    // This also creates the application directory itself, which the copies below need.
    fs::create_directories(fs::path(m_Path) / "plugins");
    fs::copy_file(build / "ravlon", fs::path(m_Path) / "ravlon");
    fs::copy(build / "lib", fs::path(m_Path) / "lib",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    writeProperties();
}

AppDir::~AppDir() = default;

std::string AppDir::file(const std::string& relative) const {
    return m_Path + "/" + relative;
}

void AppDir::writeFile(const std::string& relative, const std::string& content) const {
    testsupport::writeFile(file(relative), content);
}

void AppDir::removeFile(const std::string& relative) const {
    // Removing a file that does not exist is not an error here, so callers can clear a log before
    // the first run.
    fs::remove(file(relative));
}

void AppDir::writeProperties(const std::string& extraLines) const {
    writeFile("Qor.properties", "config_dir=" + m_Path +
                                    "\n"
                                    "dalvex.default_config_file=ravlon.xml\n"
                                    "dalvex.changepriority=0\n" +
                                    extraLines);
}

void AppDir::copyPlugin(const std::string& plugin) const {
    const fs::path source =
        !plugin.empty() && plugin[0] == '/' ? fs::path(plugin) : fs::path(testPluginDir()) / plugin;
    // A folder is copied whole: backends/ holds plug-ins' halves.
    fs::copy(source, fs::path(m_Path) / "plugins" / source.filename(),
             fs::copy_options::overwrite_existing | fs::copy_options::recursive);
}

RunResult AppDir::run(const std::vector<std::string>& args) const {
    RunOptions options;
    options.args = args;
    return run(options);
}

RunResult AppDir::run(const RunOptions& options) const {
    // The counter is shared by all AppDir objects and gives each run new capture names, such as
    // run1.out and run1.err, then run2.out and run2.err.
    static int runCount = 0;
    const std::string capture = m_Root.file("run") + std::to_string(++runCount);
    const std::string outPath = capture + ".out";
    const std::string errPath = capture + ".err";
    const std::string program = executable();
    const std::string directory =
        options.workingDirectory.empty() ? m_Path : options.workingDirectory;

    const std::string wrapperProgram = wrapper();
    std::vector<std::string> words;
    if (wrapperProgram.empty()) {
        // programWord changes what the program sees as argv[0], not which file is executed.
        words.push_back(options.programWord.empty() ? program : options.programWord);
    } else {
        words = {wrapperProgram, program};
    }
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<std::string> environment = buildEnvironment(options.env, options.unsetEnv);
    // words and environment must not be modified from here on, since argv and envp point into
    // them.
    std::vector<char*> argv = pointersTo(words);
    std::vector<char*> envp = pointersTo(environment);

    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
    }
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (prepareChild(directory.c_str(), outPath.c_str(), errPath.c_str())) {
            // Both operands are const strings, so the conditional yields a reference and no copy
            // is allocated in the child.
            execve((wrapperProgram.empty() ? program : wrapperProgram).c_str(), argv.data(),
                   envp.data());
        }
        // Reached when the setup or execve failed, so the parent sees exit code 127. _exit skips
        // the exit handlers and stream buffers inherited from the test process, which would
        // otherwise run or be flushed twice.
        _exit(127);
    }
    return awaitRun(child, options.timeoutSeconds, outPath, errPath);
}

std::string AppDir::wrapper() {
    const char* value = std::getenv("RAVLON_TEST_WRAPPER");
    return value != nullptr ? value : "";
}

bool AppDir::exists(const std::string& path) {
    // With the error code overload, a path that cannot be examined counts as absent instead of
    // throwing.
    std::error_code ignored;
    return fs::exists(path, ignored);
}

std::set<std::string> AppDir::entries(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string AppDir::readFile(const std::string& path) {
    return testsupport::readFile(path);
}

}  // namespace testsupport
