// Helpers of the dpkg tests: scratch directories and files (from the test support), and
// dpkg-query's answers to compare.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "Reference.h"
#include "TempDir.h"

namespace DpkgTest {

using ScratchDir = testsupport::TempDir;
using testsupport::writeFile;

// Standard output of a shell command; o_Status gets its exit status.
inline std::string run(const std::string& command, int* o_Status = nullptr) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    const int status = ::pclose(pipe);
    if (o_Status != nullptr) {
        *o_Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return output;
}

inline bool haveDpkgQuery() {
    return testsupport::haveTool("dpkg-query");
}

inline std::string nativeArchitecture() {
    std::string architecture = run("dpkg --print-architecture 2>/dev/null");
    while (!architecture.empty() && architecture.back() == '\n') {
        architecture.pop_back();
    }
    return architecture;
}

// What dpkg-query -W prints for ${field}, by ${binary:Package}, for every package it lists.
// Record and unit separators keep multi-line values whole.
inline std::map<std::string, std::string> dpkgQuery(const std::string& adminDir,
                                                    const std::string& field) {
    const std::string command = "dpkg-query --admindir='" + adminDir +
                                "' -W -f='${binary:Package}\x1f${" + field + "}\x1e' 2>/dev/null";
    const std::string output = run(command);
    std::map<std::string, std::string> values;
    std::size_t position = 0;
    while (position < output.size()) {
        const std::size_t end = output.find('\x1e', position);
        const std::string record = output.substr(position, end - position);
        const std::size_t unit = record.find('\x1f');
        values[record.substr(0, unit)] = unit == std::string::npos ? "" : record.substr(unit + 1);
        if (end == std::string::npos) {
            break;
        }
        position = end + 1;
    }
    return values;
}

}  // namespace DpkgTest
