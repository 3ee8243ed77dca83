/*
 * Answers the three scan fields by name. The version is fixed at build time and the start is the
 * time given to the constructor, formatted at each request. The configuration path is worked out
 * anew each time, first from the process's own command line, then from the default name in the
 * properties joined to the executable's folder. Nothing is cached, and a source that fails shows
 * only as false.
 */
#include "ScanInfo.h"

#include "FileText.h"

#include <qor/Process.h>
#include <qor/QorCfg.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace System {

namespace {

const std::string_view VersionField = "scan.version";
const std::string_view StartField = "scan.start";
const std::string_view ConfigurationField = "scan.configuration";

// The path with symbolic links and "." resolved, or the path itself when it cannot be.
std::string absolute(const std::string& path) {
    // With a null buffer realpath allocates the result with malloc, so the deleter has to be free.
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                               &std::free);
    return resolved != nullptr ? std::string(resolved.get()) : path;
}

}  // namespace

bool ScanInfo::isScanField(std::string_view field) {
    return field == VersionField || field == StartField || field == ConfigurationField;
}

bool ScanInfo::getField(std::string_view field, std::string& o_Value) const {
    if (field == VersionField) {
        o_Value = RAVLON_VERSION;
        return true;
    }
    if (field == StartField) {
        o_Value = utcTime(m_Start);
        return true;
    }
    return field == ConfigurationField && configurationFile(o_Value);
}

// For "scan\0-c\0a.xml\0" the first NUL is at 4, the word "-c" spans 5 to 7, and the value runs
// from 8 to the NUL at 13: "a.xml".
bool ScanInfo::configurationOption(std::string_view commandLine, std::string& o_Value) {
    std::size_t end = commandLine.find('\0');
    // The program word is no option.
    while (end != std::string_view::npos) {
        const std::size_t start = end + 1;
        end = commandLine.find('\0', start);
        if (end == std::string_view::npos) {
            break;
        }
        // The whole word must be "-c". The first one decides: an empty or unterminated value gives
        // false without a look at later words.
        if (commandLine.substr(start, end - start) == "-c") {
            const std::size_t valueEnd = commandLine.find('\0', end + 1);
            if (valueEnd == std::string_view::npos) {
                return false;
            }
            o_Value.assign(commandLine.substr(end + 1, valueEnd - end - 1));
            return !o_Value.empty();
        }
    }
    return false;
}

std::string ScanInfo::utcTime(std::time_t t) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool ScanInfo::configurationFile(std::string& o_Value) const {
    std::string commandLine;
    int error = 0;
    // The scanner's own process, whatever root is scanned.
    if (FileText::readFile(RootDir("/"), "/proc/self/cmdline", commandLine, error) ==
            FileText::Read::Done &&
        configurationOption(commandLine, o_Value)) {
        // A relative value is resolved against the process's working directory at this moment.
        o_Value = absolute(o_Value);
        return true;
    }
    // As the scanner finds its default document: the properties file's name in the
    // application directory.
    const String name = QorCfg::getKey(L"dalvex.default_config_file");
    // An empty name has to stop here, since the path below would otherwise be the folder itself.
    if (QorCfg::getError() != QorCfg::None || name.isEmpty()) {
        return false;
    }
    const std::string executable = absolute("/proc/self/exe");
    const std::size_t slash = executable.rfind('/');
    if (slash == std::string::npos) {
        return false;
    }
    // The slash is kept, so "/opt/bin/scan" gives "/opt/bin/" before the name.
    o_Value = absolute(executable.substr(0, slash + 1) + name.toPath());
    return true;
}

}  // namespace System
