#include "Launch.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace faults {

namespace {

std::vector<char*> pointersTo(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (std::string& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Only async-signal-safe calls between fork and exec; 127 tells that the set-up failed.
[[noreturn]] void execChild(const char* program, char** argv, const char* directory,
                            const char* outPath, const char* errPath,
                            const LaunchOptions& options) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(directory) != 0) {
        _exit(127);
    }
    for (const int fd : {in, out, err}) {
        if (fd > 2) {
            close(fd);
        }
    }
    if (options.closeStandardOutput) {
        close(1);
    }
    if (options.fileSizeLimit != RLIM_INFINITY) {
        const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
        if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(127);
        }
    }
    if (options.userId >= 0) {
        const auto id = static_cast<uid_t>(options.userId);
        if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
            _exit(127);
        }
    }
    execve(program, argv, environ);
    _exit(127);
}

}  // namespace

Child::Child(const testsupport::AppDir& app, const LaunchOptions& options) {
    static int launchCount = 0;
    const std::string capture = std::filesystem::path(app.path()).parent_path().string() +
                                "/launch" + std::to_string(++launchCount);
    m_OutPath = capture + ".out";
    m_ErrPath = capture + ".err";

    const std::string wrapper = testsupport::AppDir::wrapper();
    const std::string program = wrapper.empty() ? app.executable() : wrapper;
    std::vector<std::string> words{program};
    if (!wrapper.empty()) {
        words.push_back(app.executable());
    }
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv = pointersTo(words);

    m_Pid = fork();
    if (m_Pid < 0) {
        throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
    }
    if (m_Pid == 0) {
        execChild(program.c_str(), argv.data(), app.path().c_str(), m_OutPath.c_str(),
                  m_ErrPath.c_str(), options);
    }
}

Child::~Child() {
    if (running()) {
        kill(SIGKILL);
        waitpid(m_Pid, &m_Status, 0);
    }
}

bool Child::running() {
    if (!m_Reaped && waitpid(m_Pid, &m_Status, WNOHANG) == m_Pid) {
        m_Reaped = true;
    }
    return !m_Reaped;
}

void Child::kill(int signal) {
    if (!m_Reaped) {
        ::kill(m_Pid, signal);
    }
}

testsupport::RunResult Child::wait(int timeoutSeconds) {
    testsupport::RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(SIGKILL);
            waitpid(m_Pid, &m_Status, 0);
            m_Reaped = true;
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(m_Status) && !result.timedOut) {
        result.exitCode = WEXITSTATUS(m_Status);
    } else if (WIFSIGNALED(m_Status)) {
        result.signal = WTERMSIG(m_Status);
    }
    result.out = testsupport::AppDir::readFile(m_OutPath);
    result.err = testsupport::AppDir::readFile(m_ErrPath);
    return result;
}

testsupport::RunResult launch(const testsupport::AppDir& app, const LaunchOptions& options) {
    Child child(app, options);
    return child.wait();
}

}  // namespace faults
