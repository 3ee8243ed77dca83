// ravlon-export's command line: options, modes, messages and exit codes.
//
//     ravlon-export [-f jsonl|json|csv|cyclonedx] [-t TABLE] [-o FILE] [REPORT]
//     ravlon-export diff [-o FILE] OLD NEW
//     ravlon-export load [--init] [REPORT]... | prune [--keep=N] [--days=D]   (Fleet.h)
//
// Exit codes: 0 done (diff: the reports are equal), 1 the reports differ (diff), 2 an error,
// with one message on standard error that names the bad word or the report's line.
#pragma once

#include <string>

namespace Export {

const int ExitOk = 0;
const int ExitDifferent = 1;
const int ExitError = 2;

constexpr const char Program[] = "ravlon-export";

// Writes "ravlon-export: MESSAGE" on standard error; returns ExitError.
int fail(const std::string& message);
// The same, then where the command's help is: "Try 'ravlon-export[ COMMAND] --help' for more
// information."; command is "" or " load".
int usageError(const std::string& message, const char* command = "");

int exportMain(int argc, char** argv);

}  // namespace Export
