// ErrorManager: the process-wide record of the current failure, its code, where it started and
// the functions it passed through on its way out. ErrorScope keeps the rule for one function:
// the function where a failure starts sets the record, every function that passes it on adds
// its name, and no function does both.
#pragma once

#include <qor/Export.h>
#include <qor/Trace.h>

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

// Starts a record at this line; ErrorScope's QOR_FAIL is the usual way in.
#define QOR_SET_ERROR(code, function) \
    ::ErrorManager::setError((code), (function), __FILE__, __LINE__)

// The error context of the function whose trace scope it is given, declared right after it:
//
//     Trace trace(Tracer::getInstance(Tracer::System), "Manager::process()");
//     ErrorScope errors(trace);
//     if (!m_isInitialized) {
//         return QOR_FAIL(errors, NotInitialized);   // the failure starts here
//     }
//     return errors.pass(Processor::Processor::initialize());   // a callee's, passed on
//
// The name of a function that passes a failure on is added when the function is left, after
// its clean-up, so that the path lists the functions in the order the failure leaves them.
class ErrorScope {
public:
    explicit ErrorScope(const Trace& trace) : m_Name(trace.getName()) {}
    ~ErrorScope() {
        if (m_Passing && !m_Started) {
            ErrorManager::addFunction(m_Name);
        }
    }
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;

    // The failure starts here: a new record. Returns code. Use QOR_FAIL.
    long fail(long code, const char* file, int line) {
        ErrorManager::setError(code, m_Name, file, line);
        m_Started = true;
        return code;
    }
    // A result this function ends with: when it is a failure that did not start here, the
    // function's name joins the record as it is left. Returns code.
    long pass(long code) {
        m_Passing = m_Passing || code != 0;
        return code;
    }

private:
    const char* m_Name;
    bool m_Started = false;
    bool m_Passing = false;
};

#define QOR_FAIL(errors, code) (errors).fail((code), __FILE__, __LINE__)
