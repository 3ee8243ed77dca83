/*
 * Keeps one error record for the whole process, shared by all threads behind one lock. setError
 * starts a new record, addFunction then appends the functions the failure passes through, and
 * describe turns both into one line of text. The getters return copies, so callers hold nothing
 * that another thread could change.
 */
#include <qor/ErrorManager.h>
#include <qor/LockGuard.h>

#include <pthread.h>

#include <cstring>

namespace {

struct ErrorRecord {
    bool isSet = false;
    long code = 0;
    std::string function;
    std::string file;
    int line = 0;
    std::vector<std::string> path;
};

// Never destroyed, so that the context can still be read from exit handlers.
ErrorRecord& record() {
    static ErrorRecord* const instance = new ErrorRecord;
    return *instance;
}

pthread_mutex_t g_Lock = PTHREAD_MUTEX_INITIALIZER;

// The result points into path: "src/a.cpp" gives "a.cpp", and a path without a slash comes back
// whole.
const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

void ErrorManager::setError(long code, const char* function, const char* file, int line) {
    LockGuard lock(g_Lock);
    ErrorRecord& current = record();
    current.isSet = true;
    current.code = code;
    current.function = function != nullptr ? function : "";
    current.file = file != nullptr ? baseName(file) : "";
    current.line = line;
    // The old path belonged to the error just replaced.
    current.path.clear();
}

void ErrorManager::addFunction(const char* function) {
    LockGuard lock(g_Lock);
    ErrorRecord& current = record();
    // Without a record there is no failure to follow.
    if (current.isSet) {
        current.path.emplace_back(function != nullptr ? function : "");
    }
}

void ErrorManager::clear() {
    LockGuard lock(g_Lock);
    ErrorRecord& current = record();
    current = ErrorRecord();
}

// Gives 0 while no error is set.
long ErrorManager::getCode() {
    LockGuard lock(g_Lock);
    return record().code;
}

std::string ErrorManager::getFunction() {
    LockGuard lock(g_Lock);
    return record().function;
}

std::vector<std::string> ErrorManager::getPath() {
    LockGuard lock(g_Lock);
    return record().path;
}

std::string ErrorManager::describe() {
    LockGuard lock(g_Lock);
    const ErrorRecord& current = record();
    if (!current.isSet) {
        return std::string();
    }
    std::string text = "error " + std::to_string(current.code) + " in " + current.function + " (" +
                       current.file + ":" + std::to_string(current.line) + ")";
    for (std::size_t i = 0; i < current.path.size(); ++i) {
        text += i == 0 ? ", passed through " : ", ";
        text += current.path[i];
    }
    return text;
}
