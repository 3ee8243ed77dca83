// CommandLine: the run's argument words split into options (words starting with '-'), their
// values and parameters.
#pragma once

#include <qor/String.h>

#include <list>
#include <map>

class CommandLine {
public:
    CommandLine(int argc, wchar_t** argv);
    virtual ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // 0, or -101 for no words or an option given twice.
    [[nodiscard]] long parse();
    // 0 when present, -1801 otherwise.
    [[nodiscard]] long getOption(const String& option) const;
    // 0 with the (possibly empty) value, or -1802 leaving value unchanged.
    [[nodiscard]] long getValue(const String& option, String& value) const;
    // The raw word at index (0 is the program word), or null.
    const wchar_t* getParameter(int index) const;

    const std::map<String, String>& getOptions() const { return m_options; }
    const std::list<String>& getParameters() const { return m_parameters; }

private:
    wchar_t** m_argv;
    int m_argc;
    std::map<String, String> m_options;
    std::list<String> m_parameters;
    bool m_isParsed;
};
