#include <qor/File.h>
#include <qor/Process.h>
#include <qor/Properties.h>
#include <qor/QorCfg.h>
#include <qor/Trust.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

constexpr const char* PropertiesFileName = "Qor.properties";

Properties g_Properties;
std::string g_Refusal;
// Nothing has been read yet: the reader is not usable.
int g_Error = QorCfg::Unreadable;
bool g_Usable = false;

void setUsable(bool usable) {
    g_Usable = usable;
    g_Error = usable ? QorCfg::None : QorCfg::Unreadable;
    g_Refusal.clear();
}

}  // namespace

void QorCfg::initialize(const char* programPath) {
    const String executable = Process::getCurrentProcessFullPath(String(programPath));
    if (executable.isEmpty()) {
        g_Properties.clear();
        setUsable(false);
        return;
    }
    String path = File(executable, nullptr).getParent();
    path.concat(PropertiesFileName);
    std::string file = path.toPath();
    if (Trust::isRoot()) {
        std::string resolved;
        const std::string reason = Trust::check(file, resolved);
        if (!reason.empty() && access(file.c_str(), F_OK) == 0) {
            // Qor.properties names what else a root run reads: only root may have written it.
            g_Properties.clear();
            setUsable(false);
            g_Error = Untrusted;
            g_Refusal = "properties file " + file + " is not used: " + reason;
            return;
        }
        file = reason.empty() ? resolved : file;
    }
    initializeFromFile(file.c_str());
}

void QorCfg::initializeFromFile(const char* path) {
    setUsable(g_Properties.readFile(path) == 0);
}

void QorCfg::initializeFromText(const char* text, unsigned long length) {
    g_Properties.parse(text != nullptr ? text : "", text != nullptr ? length : 0);
    setUsable(true);
}

void QorCfg::cleanup() {
    g_Properties.clear();
    setUsable(false);
}

int QorCfg::getError() {
    return g_Error;
}

const std::string& QorCfg::getRefusal() {
    return g_Refusal;
}

String QorCfg::getKey(const String& key) {
    if (!g_Usable) {
        return String();
    }
    const std::string* value = g_Properties.find(key.toUtf8());
    if (value == nullptr) {
        g_Error = KeyAbsent;
        return String();
    }
    g_Error = None;
    return String::fromPath(value->data(), value->size());
}

int QorCfg::getPriorityChange(const String& key) {
    if (!g_Usable) {
        return 0;
    }
    const std::string* value = g_Properties.find(key.toUtf8());
    if (value == nullptr || value->empty()) {
        return 0;
    }
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(value->c_str(), &end, 10);
    // Only the whole value counts as a number; text after the digits or a NUL byte does not.
    const bool whole = end == value->c_str() + value->size() && end != value->c_str();
    if (!whole || (errno != 0 && errno != ERANGE)) {
        return 0;
    }
    // Any number counts: one beyond int saturates, as the system's range will hold it anyway.
    return static_cast<int>(
        std::clamp(number, static_cast<long>(INT_MIN), static_cast<long>(INT_MAX)));
}
