// AppDir: a private application directory for end-to-end tests. It holds a copy of the built
// executable and its libraries, its own Qor.properties and an empty plugins/ folder; tests add
// the configuration, trace properties and plug-ins they need, then run the binary in it.
//
//     AppDir app;
//     app.writeFile("ravlon.xml", document);
//     app.copyTestPlugin("libmy_test_plugin.so");
//     RunResult result = app.run({"-l", "high"});
//     EXPECT_EQ(result.exitCode, 0);
//
// The directory is removed when the AppDir is destroyed.
#pragma once

#include "TempDir.h"

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RunResult {
    // The exit status, or -1 when the process ended by a signal or was killed on timeout.
    int exitCode = -1;
    // The signal that ended the process, 0 when it exited.
    int signal = 0;
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    // Argument words after the program word.
    std::vector<std::string> args;
    // Variables set (or replaced) in the inherited environment.
    std::vector<std::pair<std::string, std::string>> env;
    // Variables removed from the inherited environment.
    std::vector<std::string> unsetEnv;
    // Working directory of the run; empty means the application directory.
    std::string workingDirectory;
    // The program word (argv[0]); empty means the absolute path of the copied executable.
    std::string programWord;
    int timeoutSeconds = 60;
};

// The inherited environment with the variables of set set (or replaced) and those of unset
// removed, as "name=value" entries.
std::vector<std::string> buildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& unset = {});
// Pointers to the words, ending with a null: an argument or environment vector for execve.
std::vector<char*> pointersTo(std::vector<std::string>& words);
// In a child between fork and exec (async-signal-safe calls only): standard input from
// /dev/null, the two outputs into outPath and errPath, and directory as working directory.
// False when a step failed.
bool prepareChild(const char* directory, const char* outPath, const char* errPath);
// The result of an ended run from its wait status and its captured outputs.
RunResult endedRun(int status, bool timedOut, const std::string& outPath,
                   const std::string& errPath);
// Waits for the run to end, killing it past timeoutSeconds.
RunResult awaitRun(pid_t pid, int timeoutSeconds, const std::string& outPath,
                   const std::string& errPath);

class AppDir {
public:
    // The build tree whose ravlon and lib/ are copied, and where test plug-ins are found.
    static const char* buildDir();
    static const char* testPluginDir();

    // name: the application directory's own name (any bytes but '/').
    explicit AppDir(const std::string& name = "app");
    ~AppDir();
    AppDir(const AppDir&) = delete;
    AppDir& operator=(const AppDir&) = delete;

    // The application directory, without a trailing separator.
    const std::string& path() const { return m_Path; }
    // path() + "/" + relative.
    std::string file(const std::string& relative) const;
    std::string executable() const { return file("ravlon"); }

    // Writes (replaces) a file below the application directory, creating its folders.
    void writeFile(const std::string& relative, const std::string& content) const;
    void removeFile(const std::string& relative) const;
    // Rewrites Qor.properties: config_dir (this directory), dalvex.default_config_file
    // (ravlon.xml), dalvex.changepriority (0), then extraLines, whose keys win.
    void writeProperties(const std::string& extraLines = std::string()) const;
    // Copies a plug-in into plugins/: a file name below testPluginDir(), or an absolute path;
    // a folder (backends/) with everything in it.
    void copyPlugin(const std::string& plugin) const;

    // Runs the copied executable with standard input on /dev/null; captures both outputs.
    RunResult run(const RunOptions& options) const;
    RunResult run(const std::vector<std::string>& args) const;

    // The program named by the environment variable RAVLON_TEST_WRAPPER (a memory checker, for
    // example), empty when unset. Every run then starts the wrapper with the copied executable
    // and the arguments; the program word is then the executable's path.
    static std::string wrapper();

    static bool exists(const std::string& path);
    // The names of a directory's entries.
    static std::set<std::string> entries(const std::string& directory);
    // The whole file, or empty text when it cannot be read.
    static std::string readFile(const std::string& path);

private:
    TempDir m_Root;
    std::string m_Path;
};

}  // namespace testsupport
