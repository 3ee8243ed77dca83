/*
 * Gives the plug-in tests their scratch plug-in copies, a view of the trace and call logs, a
 * loaded configuration and a way to reset global state. TraceCapture and CallLog each direct a
 * process-wide output to a file in the scratch directory for as long as they live, so two of a
 * kind should not overlap and the directory must outlive them. Queries read the file again, so
 * they see what has been written up to that moment.
 */
#include "PluginTestSupport.h"

#include "Common/Configuration/Configuration.h"
#include "PluginManager/PluginManager.h"
#include "main/CommandLine.h"

#include <qor/ErrorManager.h>
#include <qor/QorCfg.h>
#include <qor/Trace.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace plugintest {

namespace {

// A file that cannot be opened gives an empty string, so a log nobody has written to reads as
// having no lines.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Accepts "a.cpp:12" but not "a.cpp:", ":12" or "std::string", where the text after the last colon
// is not a number.
bool isFileLine(const std::string& token) {
    const std::size_t colon = token.rfind(':');
    return colon != std::string::npos && colon > 0 && colon + 1 < token.size() &&
           token.find_first_not_of("0123456789", colon + 1) == std::string::npos;
}

// "YYYY-MM-DD HH:MM:SS.mmm L scope file:line text": the first line of a record.
bool parseRecordStart(const std::string& line, TraceRecord& o_Record) {
    // A "d" stands for any digit and other characters must match exactly. The pattern is 24
    // characters long, so the level is at index 24, a space at 25, and the scope starts at 26.
    static const std::string stamp = "dddd-dd-dd dd:dd:dd.ddd ";
    if (line.size() < stamp.size() + 2 || line[stamp.size() + 1] != ' ') {
        return false;
    }
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (stamp[i] == 'd' ? !digit : line[i] != stamp[i]) {
            return false;
        }
    }
    o_Record.level = line[stamp.size()];
    std::size_t tokenStart = stamp.size() + 2;
    while (tokenStart < line.size()) {
        std::size_t tokenEnd = line.find(' ', tokenStart);
        if (tokenEnd == std::string::npos) {
            return false;
        }
        // A scope may contain spaces, as in "PluginManager::loadPlugin(String, String)", so tokens
        // are tried until one looks like file:line. The first token is never taken, since the
        // scope would then be empty.
        if (tokenStart > stamp.size() + 2 &&
            isFileLine(line.substr(tokenStart, tokenEnd - tokenStart))) {
            o_Record.scope = line.substr(stamp.size() + 2, tokenStart - 1 - (stamp.size() + 2));
            o_Record.text = line.substr(tokenEnd + 1);
            return true;
        }
        tokenStart = tokenEnd + 1;
    }
    return false;
}

// Widens byte by byte, which is right for ASCII paths.
std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

}  // namespace

void ScratchDir::copyPlugin(const std::string& plugin, const std::string& name) const {
    std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
    std::filesystem::copy_file(std::string(RAVLON_TEST_PLUGIN_DIR) + "/" + plugin, file(name),
                               std::filesystem::copy_options::overwrite_existing);
}

TraceCapture::TraceCapture(const ScratchDir& dir) : m_File(dir.file("trace.log")) {
    // The file has to exist before the tracer is initialized from it.
    dir.write("QorTrace.properties", "trace.level=3\ntrace.file=" + m_File + "\n");
    Tracer::initialize(Tracer::FromProperties, dir.file("QorTrace.properties").c_str());
}

TraceCapture::~TraceCapture() {
    Tracer::cleanup();
}

std::vector<TraceRecord> TraceCapture::records() const {
    const std::string content = readAll(m_File);
    std::vector<TraceRecord> records;
    std::size_t position = 0;
    while (position < content.size()) {
        std::size_t end = content.find('\n', position);
        end = end == std::string::npos ? content.size() : end;
        const std::string line = content.substr(position, end - position);
        position = end + 1;
        TraceRecord record;
        if (parseRecordStart(line, record)) {
            records.push_back(std::move(record));
        } else if (!records.empty()) {
            // A line without a record start belongs to the record before it, which puts texts of
            // several lines back together. Such lines ahead of the first record are dropped.
            records.back().text += "\n" + line;
        }
    }
    return records;
}

int TraceCapture::count(char level, const std::string& text) const {
    int found = 0;
    for (const TraceRecord& record : records()) {
        // Adds 1 for a match and 0 otherwise. The whole text must be equal; a part of it does not
        // count.
        found += record.level == level && record.text == text;
    }
    return found;
}

CallLog::CallLog(const ScratchDir& dir) : m_File(dir.file("calls.log")) {
    // The last argument replaces a value that is already set.
    setenv("RAVLON_TEST_PLUGIN_LOG", m_File.c_str(), 1);
}

CallLog::~CallLog() {
    unsetenv("RAVLON_TEST_PLUGIN_LOG");
}

std::vector<std::string> CallLog::lines() const {
    std::vector<std::string> lines;
    std::istringstream in(readAll(m_File));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> CallLog::matching(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
        // A line shorter than the prefix compares as unequal, so it needs no check of its own.
        if (line.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

long loadConfiguration(const ScratchDir& dir, const std::string& pluginsXml) {
    dir.write("config.xml", "<Vpd>\n<Plugins>\n" + pluginsXml +
                                "</Plugins>\n<DataProviders/>\n<Xml><TableGroup/></Xml>\n</Vpd>\n");
    QorCfg::initializeFromText("", 0);
    // The argument array needs writable characters, so the strings are kept in variables that live
    // until the configuration has been initialized.
    std::wstring program = L"ravlon";
    std::wstring option = L"-c";
    std::wstring path = widen(dir.file("config.xml"));
    wchar_t* argv[] = {program.data(), option.data(), path.data(), nullptr};
    CommandLine commandLine(3, argv);
    if (commandLine.parse() != 0) {
        // Marks a command line that did not parse; other results come unchanged from the
        // configuration.
        return -101;
    }
    return Configuration::Configuration::initialize(commandLine);
}

void resetSingletons() {
    // The manager goes first, because unloading runs plug-in code while the configuration is still
    // there. The error state is cleared last, so a code set during this teardown does not reach
    // the next test.
    PluginManager::PluginManager::destroy();
    Configuration::Configuration::cleanup();
    QorCfg::cleanup();
    ErrorManager::clear();
}

}  // namespace plugintest
