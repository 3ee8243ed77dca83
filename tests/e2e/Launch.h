// Starts the built binary of an application directory with the faults around it that
// AppDir::run cannot arrange: a closed standard output, standard output into a pipe nobody
// reads, a file-size limit, another user, and a run that is watched and killed partway. Like
// AppDir::run it honours RAVLON_TEST_WRAPPER.
#pragma once

#include "AppDir.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace faults {

struct LaunchOptions {
    // Argument words after the program word.
    std::vector<std::string> args;
    // Variables set (or replaced) in the inherited environment.
    std::vector<std::pair<std::string, std::string>> env;
    bool closeStandardOutput = false;
    // Standard output is a pipe whose reading end is closed.
    bool closedPipeOutput = false;
    // RLIMIT_FSIZE in bytes; RLIM_INFINITY leaves the limit alone. SIGXFSZ and SIGPIPE keep
    // their default action (ending the process), as under a shell.
    rlim_t fileSizeLimit = RLIM_INFINITY;
    // Run as this user and group (the parent must be root); -1 keeps the caller's.
    int userId = -1;
    // RLIMIT_AS in bytes, so that allocations fail; RLIM_INFINITY leaves the limit alone.
    rlim_t addressSpaceLimit = RLIM_INFINITY;
};

// One started run. Standard input is /dev/null; both outputs are captured in files beside
// the application directory.
class Child {
public:
    Child(const testsupport::AppDir& app, const LaunchOptions& options);
    // Kills and reaps a run that is still going.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True until the process has ended (it is reaped then, and wait() reports it).
    bool running();
    void kill(int signal);
    // Waits for the end; past the timeout the run is killed and reported as timed out.
    testsupport::RunResult wait(int timeoutSeconds = 120);

private:
    pid_t m_Pid = -1;
    int m_Status = 0;
    bool m_Reaped = false;
    std::string m_OutPath;
    std::string m_ErrPath;
};

// Starts a run and waits for its end.
testsupport::RunResult launch(const testsupport::AppDir& app, const LaunchOptions& options);

}  // namespace faults
