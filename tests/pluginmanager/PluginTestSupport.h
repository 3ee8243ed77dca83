// Helpers for the plug-in manager tests: a scratch directory with copies of the test
// plug-ins, the call log those plug-ins write, the trace records of a test and a loaded
// configuration singleton.
#pragma once

#include <string>
#include <vector>

#include "TempDir.h"

namespace plugintest {

// A fresh directory below the system's temporary directory, removed with the object, that
// also copies built test plug-ins.
class ScratchDir : public testsupport::TempDir {
public:
    ScratchDir() : TempDir("ravlon-plugins") {}
    // Copies a built test plug-in (file name below the test plug-in directory) as name.
    void copyPlugin(const std::string& plugin, const std::string& name) const;
};

// One trace record: level letter, scope and text (which may hold line feeds).
struct TraceRecord {
    char level;
    std::string scope;
    std::string text;
};

// Points the tracer at a file at information level and reads the records written since.
class TraceCapture {
public:
    explicit TraceCapture(const ScratchDir& dir);
    ~TraceCapture();
    std::vector<TraceRecord> records() const;
    // Records of the level whose text is exactly text.
    int count(char level, const std::string& text) const;

private:
    std::string m_File;
};

// The file the test plug-ins append their calls to (RAVLON_TEST_PLUGIN_LOG).
class CallLog {
public:
    explicit CallLog(const ScratchDir& dir);
    ~CallLog();
    std::vector<std::string> lines() const;
    // Lines that begin with prefix, in order.
    std::vector<std::string> matching(const std::string& prefix) const;

private:
    std::string m_File;
};

// Initialises the configuration singleton from a document (written into dir) that holds
// pluginsXml inside its "Plugins" element. Returns Configuration::initialize's result.
long loadConfiguration(const ScratchDir& dir, const std::string& pluginsXml);
// Removes the configuration and plug-in manager singletons and the error context.
void resetSingletons();

}  // namespace plugintest
