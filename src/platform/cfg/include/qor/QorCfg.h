// QorCfg: reader of the properties file "Qor.properties" in the application directory.
// Format: one key=value per line; lines starting with '#' or '!' are comments; blanks around
// key and value are trimmed; the last occurrence of a key wins. Values are bytes, decoded
// like file names (String::fromPath), so that a path value names exactly its file.
#pragma once

#include <qor/Export.h>
#include <qor/String.h>

#include <string>

class QOR_EXPORT QorCfg {
public:
    // Untrusted is Trust::Refused.
    enum Error { None = 0, Unreadable = 13, KeyAbsent = 21, Untrusted = -1807 };

    // Reads Qor.properties beside the executable named by programPath (the program word as
    // typed; symbolic links are resolved through Process::getCurrentProcessFullPath). Running
    // as root, a file that others than root may change, or that lies in such a directory
    // (Trust.h), is not read: from then on every call reports Untrusted and getRefusal why.
    static void initialize(const char* programPath);
    // Reads an explicit properties file (tests and fuzzing use it).
    static void initializeFromFile(const char* path);
    // Reads properties from memory.
    static void initializeFromText(const char* text, unsigned long length);
    static void cleanup();

    // 0 while usable and the last getKey succeeded; 13 when the file is missing or
    // unreadable (from then on always 13); 21 when the last getKey named an absent key;
    // Untrusted (always, from then on) as above.
    static int getError();
    // After Untrusted, the text of the error record: "properties file <path> is not used:
    // <reason>"; empty otherwise.
    static const std::string& getRefusal();
    // The value of key, or empty text (then getError() tells why).
    static String getKey(const String& key);
    // The value of key as a decimal int (one beyond the int range saturates to INT_MIN or
    // INT_MAX); 0 when absent or not a number. Leaves getError().
    static int getPriorityChange(const String& key);
};
