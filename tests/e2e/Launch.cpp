/*
 * Starts the program under test in a child process, under limits and broken outputs chosen by the
 * options, and collects how it ended. The Child constructor prepares everything before the fork,
 * and execChild applies the faults between fork and exec. After that, m_Reaped records whether the
 * process has been collected, which decides if its id may still be signalled or waited for.
 */
#include "Launch.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace faults {

namespace {

// Only async-signal-safe calls between fork and exec; 127 tells that the set-up failed.
[[noreturn]] void execChild(const char* program, char** argv, char** envp, const char* directory,
                            const char* outPath, const char* errPath,
                            const LaunchOptions& options) {
    if (!testsupport::prepareChild(directory, outPath, errPath)) {
        _exit(127);
    }
    // Ignored signals stay ignored across exec, so both are reset to keep the test runner's own
    // settings from hiding a fault.
    if (signal(SIGXFSZ, SIG_DFL) == SIG_ERR || signal(SIGPIPE, SIG_DFL) == SIG_ERR) {
        _exit(127);
    }
    if (options.closeStandardOutput) {
        close(1);
    }
    if (options.closedPipeOutput) {
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[1], 1) != 1) {
            _exit(127);
        }
        // With both original descriptors closed, the pipe has no reader, and writing to standard
        // output raises SIGPIPE or fails with EPIPE.
        close(ends[0]);
        close(ends[1]);
    }
    if (options.fileSizeLimit != RLIM_INFINITY) {
        const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(127);
        }
    }
    if (options.addressSpaceLimit != RLIM_INFINITY) {
        const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(127);
        }
    }
    if (options.userId >= 0) {
        const auto id = static_cast<uid_t>(options.userId);
        // Groups go first, because after setuid the process no longer has the right to change
        // them.
        if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) {
            _exit(127);
        }
    }
    execve(program, argv, envp);
    _exit(127);
}

}  // namespace

Child::Child(const testsupport::AppDir& app, const LaunchOptions& options) {
    static int launchCount = 0;
    // Captures lie beside the application directory, not in it, and the counter gives each launch
    // its own pair, such as launch1.out and launch1.err.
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
    // The pointers refer to the strings in words, which must stay unchanged until the fork.
    std::vector<char*> argv = testsupport::pointersTo(words);
    std::vector<std::string> variables = testsupport::buildEnvironment(options.env);
    std::vector<char*> envp = testsupport::pointersTo(variables);

    m_Pid = fork();
    if (m_Pid < 0) {
        throw std::runtime_error("fork failed: " + std::string(std::strerror(errno)));
    }
    if (m_Pid == 0) {
        execChild(program.c_str(), argv.data(), envp.data(), app.path().c_str(), m_OutPath.c_str(),
                  m_ErrPath.c_str(), options);
    }
}

Child::~Child() {
    // Kills and collects a child that nobody waited for, so no process outlives its test.
    if (running()) {
        kill(SIGKILL);
        waitpid(m_Pid, &m_Status, 0);
    }
}

bool Child::running() {
    // WNOHANG returns 0 while the child runs; once it has ended, the status is kept for a later
    // wait().
    if (!m_Reaped && waitpid(m_Pid, &m_Status, WNOHANG) == m_Pid) {
        m_Reaped = true;
    }
    return !m_Reaped;
}

void Child::kill(int signal) {
    // The system may give a collected process id to another process, which the signal would then
    // hit.
    if (!m_Reaped) {
        ::kill(m_Pid, signal);
    }
}

testsupport::RunResult Child::wait(int timeoutSeconds) {
    if (m_Reaped) {
        return testsupport::endedRun(m_Status, false, m_OutPath, m_ErrPath);
    }
    // Set beforehand because awaitRun does the collecting, so the destructor must leave the id
    // alone.
    m_Reaped = true;
    return testsupport::awaitRun(m_Pid, timeoutSeconds, m_OutPath, m_ErrPath);
}

testsupport::RunResult launch(const testsupport::AppDir& app, const LaunchOptions& options) {
    Child child(app, options);
    return child.wait();
}

}  // namespace faults
