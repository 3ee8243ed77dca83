// The run: vpdMain and the functions around it; main() only calls these.
#pragma once

class CommandLineValidator;

int vpdMain(int argc, wchar_t** argv);
[[nodiscard]] long startVpdManager();
int usage(int result);
[[nodiscard]] long getCliErrorCode(long result);
[[nodiscard]] long initialize();
void cleanup();
[[nodiscard]] long checkPrerequisites();
// Declares the options the program accepts and the group that excludes each other.
void declareAcceptedOptions(CommandLineValidator& validator);
// The whole process entry (locale, properties, priority, wide arguments, exit code mapping).
int runMain(int argc, char** argv);
