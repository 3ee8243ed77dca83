// CommandLineValidator: checks a parsed CommandLine against the accepted options, their values
// and groups of options that exclude each other.
#pragma once

#include "main/CommandLine.h"

#include <list>
#include <map>

class CommandLineValidator {
public:
    struct OptParam {
        bool requiresValue = false;
        bool isMandatory = false;
    };

    explicit CommandLineValidator(CommandLine& commandLine);
    void setAcceptedOption(const String& option, bool requiresValue, bool isMandatory);
    void setIncompatibleOptions(const std::list<String>& group);
    bool isValid() const;

private:
    CommandLine& m_commandLine;
    std::map<String, OptParam> m_acceptedOptions;
    std::list<std::list<String>> m_incompatibleOptions;
    bool m_acceptsParameters;
};
