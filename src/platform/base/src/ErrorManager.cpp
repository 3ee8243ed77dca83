#include <qor/ErrorManager.h>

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

class LockGuard {
public:
    LockGuard() { pthread_mutex_lock(&g_Lock); }
    ~LockGuard() { pthread_mutex_unlock(&g_Lock); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
};

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

}  // namespace

void ErrorManager::setError(long code, const char* function, const char* file, int line) {
    LockGuard lock;
    ErrorRecord& current = record();
    current.isSet = true;
    current.code = code;
    current.function = function != nullptr ? function : "";
    current.file = file != nullptr ? baseName(file) : "";
    current.line = line;
    current.path.clear();
}

void ErrorManager::addFunction(const char* function) {
    LockGuard lock;
    ErrorRecord& current = record();
    // Without a record there is no failure to follow.
    if (current.isSet) {
        current.path.emplace_back(function != nullptr ? function : "");
    }
}

void ErrorManager::clear() {
    LockGuard lock;
    ErrorRecord& current = record();
    current = ErrorRecord();
}

long ErrorManager::getCode() {
    LockGuard lock;
    return record().code;
}

std::string ErrorManager::getFunction() {
    LockGuard lock;
    return record().function;
}

std::vector<std::string> ErrorManager::getPath() {
    LockGuard lock;
    return record().path;
}

std::string ErrorManager::describe() {
    LockGuard lock;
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
