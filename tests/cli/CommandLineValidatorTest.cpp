/*
 * Checks which parsed command lines CommandLineValidator accepts. Checked builds the words, parses
 * them and puts a validator on the result; a test then declares options and groups and asks
 * isValid(), which can be asked again after further declarations. The first suite uses the
 * program's own rules from declareAcceptedOptions(), and the later tests declare small rule sets
 * of their own to look at one rule at a time.
 */
#include "main/CommandLineValidator.h"
#include "main/VpdMain.h"

#include <gtest/gtest.h>

#include <list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

class Words {
public:
    explicit Words(const std::vector<std::wstring>& words) : m_Storage(words) {
        // The program word goes in before any pointer is taken, because the insertion moves the
        // other strings.
        m_Storage.insert(m_Storage.begin(), L"ravlon");
        for (std::wstring& word : m_Storage) {
            m_Pointers.push_back(word.data());
        }
        m_Pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(m_Storage.size()); }
    wchar_t** argv() { return m_Pointers.data(); }

private:
    std::vector<std::wstring> m_Storage;
    std::vector<wchar_t*> m_Pointers;
};

// A parsed command line and a validator on it.
struct Checked {
    explicit Checked(const std::vector<std::wstring>& argumentWords)
        : words(argumentWords),
          commandLine(this->words.argc(), this->words.argv()),
          validator(commandLine) {
        // A refused parse would leave a partial command line, and the verdict would then say
        // nothing about the rules.
        EXPECT_EQ(commandLine.parse(), 0);
    }
    // The order of these three members matters: they are built from top to bottom, and each one is
    // built on the one above it.
    Words words;
    CommandLine commandLine;
    CommandLineValidator validator;
};

struct ValidityCase {
    const char* name;
    std::vector<std::wstring> words;
    bool isValid;
};

void PrintTo(const ValidityCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgramCommandLine : public testing::TestWithParam<ValidityCase> {};

TEST_P(ProgramCommandLine, IsJudged) {
    Checked checked(GetParam().words);
    declareAcceptedOptions(checked.validator);
    EXPECT_EQ(checked.validator.isValid(), GetParam().isValid);
}

// "-c", "-o" and "-l" need a value, while "-h", "-m" and "-p" must not have one. "-m word" fails
// because the parser makes "word" the value of "-m", whereas a word with no option before it fails
// as a parameter. "-m" and "-p" exclude each other, and adding "-h" does not lift that.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramCommandLine,
    testing::Values(
        ValidityCase{"NoOptions", {}, true}, ValidityCase{"Help", {L"-h"}, true},
        ValidityCase{"Everything", {L"-c", L"c.xml", L"-o", L"out", L"-m", L"-l", L"low"}, true},
        ValidityCase{"Pif", {L"-p"}, true}, ValidityCase{"ValueMissingAtEnd", {L"-c"}, false},
        ValidityCase{"ValueMissingBeforeOption", {L"-o", L"-m"}, false},
        ValidityCase{"LevelWithoutValue", {L"-l"}, false},
        ValidityCase{"ValueOnFlag", {L"-m", L"word"}, false},
        ValidityCase{"HelpWithValue", {L"-h", L"x"}, false},
        ValidityCase{"BareWord", {L"word"}, false}, ValidityCase{"EmptyWord", {L""}, false},
        ValidityCase{"UnknownOption", {L"-x"}, false},
        ValidityCase{"UpperCaseHelp", {L"-H"}, false},
        ValidityCase{"DoubleDash", {L"--c", L"f"}, false},
        ValidityCase{"MifWithPif", {L"-m", L"-p"}, false},
        ValidityCase{"HelpWithMifAndPif", {L"-h", L"-m", L"-p"}, false}),
    [](const testing::TestParamInfo<ValidityCase>& info) { return info.param.name; });

TEST(CommandLineValidator, MandatoryOptionMustBeGiven) {
    Checked without({L"-m"});
    // The first flag says that the option takes a value, the second that it must be given. "-m" is
    // accepted here, so the missing "-c" alone makes the line invalid.
    without.validator.setAcceptedOption(L"-m", false, false);
    without.validator.setAcceptedOption(L"-c", true, true);
    EXPECT_FALSE(without.validator.isValid());

    Checked with({L"-c", L"f"});
    with.validator.setAcceptedOption(L"-c", true, true);
    EXPECT_TRUE(with.validator.isValid());
}

TEST(CommandLineValidator, LastDeclarationOfAnOptionCounts) {
    Checked checked({L"-m"});
    // "-m" was given without a value, so this declaration fails and the next one, which wants
    // none, passes. "-x" is not on the line at all and fails just while it is mandatory.
    checked.validator.setAcceptedOption(L"-m", true, true);
    EXPECT_FALSE(checked.validator.isValid());
    checked.validator.setAcceptedOption(L"-m", false, false);
    EXPECT_TRUE(checked.validator.isValid());
    checked.validator.setAcceptedOption(L"-x", false, true);
    EXPECT_FALSE(checked.validator.isValid());
    checked.validator.setAcceptedOption(L"-x", false, false);
    EXPECT_TRUE(checked.validator.isValid());
}

TEST(CommandLineValidator, GroupFailsAsSoonAsTwoOfItsOptionsAreGiven) {
    // The group is "-a", "-b", "-c", and "-d" stays outside it: "-c -d" has one member of the
    // group and passes, "-a -c" has two and fails although "-b" is absent.
    const std::vector<std::pair<std::vector<std::wstring>, bool>> cases = {
        {{}, true},
        {{L"-a"}, true},
        {{L"-c", L"-d"}, true},
        {{L"-a", L"-b"}, false},
        {{L"-a", L"-c"}, false},
        {{L"-b", L"-c", L"-d"}, false},
    };
    for (const auto& c : cases) {
        std::string given;
        for (const std::wstring& word : c.first) {
            // The temporary String lives until the end of this statement, long enough for its
            // characters to be appended.
            given += " " + String(word.c_str()).toChar();
        }
        SCOPED_TRACE("given:" + given);
        Checked checked(c.first);
        // With each option accepted as a plain flag, the group is the one rule left that can fail.
        for (const wchar_t* option : {L"-a", L"-b", L"-c", L"-d"}) {
            checked.validator.setAcceptedOption(option, false, false);
        }
        {
            // The validator keeps its own copy of the group.
            std::list<String> group{L"-a", L"-b", L"-c"};
            checked.validator.setIncompatibleOptions(group);
        }
        EXPECT_EQ(checked.validator.isValid(), c.second);
    }
}

TEST(CommandLineValidator, EveryGroupIsChecked) {
    Checked checked({L"-c", L"-d"});
    for (const wchar_t* option : {L"-a", L"-b", L"-c", L"-d"}) {
        checked.validator.setAcceptedOption(option, false, false);
    }
    checked.validator.setIncompatibleOptions({L"-a", L"-b"});
    EXPECT_TRUE(checked.validator.isValid());
    // The first group has none of the given options and lets the line pass; the second one has
    // both.
    checked.validator.setIncompatibleOptions({L"-c", L"-d"});
    EXPECT_FALSE(checked.validator.isValid());
}

}  // namespace
