// ErrorManager: the process-wide record of the current failure, its code, where it started and
// the functions it passed through on its way out.
#pragma once

#include <qor/Export.h>

#include <string>
#include <vector>

class QOR_EXPORT ErrorManager {
public:
    // Starts a new record. function is the trace name of the function where the failure starts.
    static void setError(long code, const char* function, const char* file, int line);
    // Appends a function the failure passed through.
    static void addFunction(const char* function);
    static void clear();

    static long getCode();
    static std::string getFunction();
    static std::vector<std::string> getPath();
    // One readable text, e.g. "error -1805 in F (File.cpp:120), passed through G, H";
    // empty when there is no record.
    static std::string describe();
};

#define QOR_SET_ERROR(code, function) \
    ::ErrorManager::setError((code), (function), __FILE__, __LINE__)
