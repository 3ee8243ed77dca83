/*
 * Collects rules about options and tests a command line against them, changing neither. The
 * command line is held by reference and read at the time of isValid(), so parse() must have run
 * and the rules must be declared by then. The first broken rule ends the check.
 */
#include "main/CommandLineValidator.h"

CommandLineValidator::CommandLineValidator(CommandLine& commandLine)
    : m_commandLine(commandLine), m_acceptsParameters(false) {}

void CommandLineValidator::setAcceptedOption(const String& option, bool requiresValue,
                                             bool isMandatory) {
    // The entry is created on first use, so declaring an option again overwrites both of its
    // flags.
    OptParam& param = m_acceptedOptions[option];
    param.requiresValue = requiresValue;
    param.isMandatory = isMandatory;
}

void CommandLineValidator::setIncompatibleOptions(const std::list<String>& group) {
    m_incompatibleOptions.push_back(group);
}

bool CommandLineValidator::isValid() const {
    if (!m_acceptsParameters && !m_commandLine.getParameters().empty()) {
        return false;
    }
    const std::map<String, String>& given = m_commandLine.getOptions();
    for (const auto& option : given) {
        if (m_acceptedOptions.count(option.first) == 0) {
            return false;
        }
    }
    for (const auto& accepted : m_acceptedOptions) {
        const auto option = given.find(accepted.first);
        const bool isGiven = option != given.end();
        if (accepted.second.isMandatory && !isGiven) {
            return false;
        }
        // A given option carries a value exactly when it is declared to require one.
        if (isGiven && accepted.second.requiresValue == option->second.isEmpty()) {
            return false;
        }
    }
    for (const auto& group : m_incompatibleOptions) {
        int count = 0;
        for (const String& option : group) {
            // With the group -m, -p, giving -m alone leaves the count at 1 and passes; giving both
            // reaches 2 and fails.
            if (m_commandLine.getOption(option) == 0 && ++count == 2) {
                return false;
            }
        }
    }
    return true;
}
