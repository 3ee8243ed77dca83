/*
 * Sorts the argument words into options with their values and plain parameters in one pass, then
 * answers lookups from the two containers that pass fills. parse() has to run before getOption()
 * or getValue() can find anything, while getParameter() reads the raw array and works without it.
 * The array is kept by pointer, not copied, so it must outlive the object.
 */
#include "main/CommandLine.h"

#include "Common/Result.h"

#include <utility>

namespace {

bool isOptionWord(const wchar_t* word) {
    return word[0] == L'-';
}

}  // namespace

CommandLine::CommandLine(int argc, wchar_t** argv)
    : m_argv(argv), m_argc(argc), m_isParsed(false) {}

CommandLine::~CommandLine() = default;

long CommandLine::parse() {
    if (m_argc < 1 || m_argv == nullptr) {
        return Result::CommandLineNotParsed;
    }
    if (m_isParsed || m_argc < 2) {
        return 0;
    }
    for (int i = 1; i < m_argc; ++i) {
        const wchar_t* word = m_argv[i];
        if (word == nullptr) {
            continue;
        }
        if (isOptionWord(word)) {
            String value;
            // The next word is the value unless it is missing, null, empty or starts with '-': in
            // "-c a.cfg -m", -c takes a.cfg and -m keeps an empty value.
            const wchar_t* next = i + 1 < m_argc ? m_argv[i + 1] : nullptr;
            if (next != nullptr && next[0] != L'\0' && !isOptionWord(next)) {
                value = next;
                ++i;
            }
            if (!m_options.emplace(String(word), std::move(value)).second) {
                return Result::CommandLineNotParsed;
            }
        } else {
            m_parameters.emplace_back(word);
        }
        m_isParsed = true;
    }
    return 0;
}

long CommandLine::getOption(const String& option) const {
    return m_options.count(option) != 0 ? 0 : Result::OptionAbsent;
}

long CommandLine::getValue(const String& option, String& value) const {
    const auto found = m_options.find(option);
    if (found == m_options.end()) {
        return Result::OptionValueAbsent;
    }
    value = found->second;
    return 0;
}

const wchar_t* CommandLine::getParameter(int index) const {
    if (m_argv == nullptr || index < 0 || index >= m_argc) {
        return nullptr;
    }
    return m_argv[index];
}
