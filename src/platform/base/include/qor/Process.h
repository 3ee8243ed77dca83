// Process: services of the running process.
#pragma once

#include <qor/Export.h>
#include <qor/String.h>

class QOR_EXPORT Process {
public:
    // Applies a nice increment (positive lowers the priority); returns 0, or -1 when the
    // system refused, which callers treat as harmless.
    // The resulting nice value is held to the system's range, LowestNice to HighestNice.
    [[nodiscard]] static long setCurrentProcessPriority(int change);
    // The process's nice value now.
    static int getCurrentProcessPriority();
    static const int LowestNice = -20;
    static const int HighestNice = 19;
    // Full path of the running executable: /proc/self/exe, else the program word resolved
    // against PATH and realpath. Empty when neither works.
    static String getCurrentProcessFullPath(const String& programName);
    // The program word resolved as a shell finds it: a word with a slash is a path, any other
    // word is looked up in PATH; symbolic links are resolved. Empty when not found.
    static String resolveProgramWord(const String& programName);
    // A process started with standard input, output or error closed would hand those numbers
    // to the first files it opens, and output could land in the wrong one. /dev/null, opened
    // read-only, keeps the numbers taken; writes to it still fail, so a closed standard
    // output is still a failed write.
    static void occupyClosedStandardDescriptors();
    // Output that cannot be written (a file-size limit, a closed pipe) is a failed write with
    // its message and exit code, not a death by signal that leaves temporary files behind.
    static void ignoreWriteSignals();
};
