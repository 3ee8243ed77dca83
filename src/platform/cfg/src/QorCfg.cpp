#include <qor/File.h>
#include <qor/Process.h>
#include <qor/Properties.h>
#include <qor/QorCfg.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

constexpr const char* kPropertiesFileName = "Qor.properties";

Properties g_Properties;
// Nothing has been read yet: the reader is not usable.
int g_Error = QorCfg::Unreadable;
bool g_Usable = false;

void setUsable(bool usable) {
    g_Usable = usable;
    g_Error = usable ? QorCfg::None : QorCfg::Unreadable;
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
    path.concat(kPropertiesFileName);
    initializeFromFile(path.toPath().c_str());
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
    const bool whole = end == value->c_str() + value->size();
    if (errno != 0 || !whole || number < INT_MIN || number > INT_MAX) {
        return 0;
    }
    return static_cast<int>(number);
}
