/*
 * Feeds hand-made argument vectors to CommandLine and checks how parse() sorts the words into
 * options with values and plain parameters, and what the lookups return afterwards. Words owns the
 * text and lends out pointers to it, so it has to outlive the CommandLine built on it. The
 * parameterized cases compare result, options and parameters together through optionsOf() and
 * parametersOf(); the single tests cover refused input, repeated parsing, lookups and raw access
 * by position.
 */
#include "main/CommandLine.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Mutable wide argument words as main builds them; a null entry stands for a word whose copy
// could not be made.
class Words {
public:
    explicit Words(const std::vector<const wchar_t*>& words) {
        for (const wchar_t* word : words) {
            // A null word still gets an empty placeholder, so that an index means the same word in
            // all three vectors.
            m_Storage.emplace_back(word != nullptr ? word : L"");
            m_IsNull.push_back(word == nullptr);
        }
        // The pointers are taken in a second pass because a growing m_Storage may move its
        // strings, which would leave earlier pointers dangling.
        for (std::size_t i = 0; i < m_Storage.size(); ++i) {
            m_Pointers.push_back(m_IsNull[i] ? nullptr : m_Storage[i].data());
        }
        // Ends the vector with a null pointer as a real argv does; argc() does not count it.
        m_Pointers.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(m_Storage.size()); }
    wchar_t** argv() { return m_Pointers.data(); }

private:
    std::vector<std::wstring> m_Storage;
    std::vector<bool> m_IsNull;
    std::vector<wchar_t*> m_Pointers;
};

// Copies the options into a sorted map of standard strings, so a comparison does not depend on the
// order in which CommandLine holds them.
std::map<std::wstring, std::wstring> optionsOf(const CommandLine& commandLine) {
    std::map<std::wstring, std::wstring> options;
    for (const auto& option : commandLine.getOptions()) {
        options.emplace(option.first.wstr(), option.second.wstr());
    }
    return options;
}

// Keeps the order, which is part of what the cases check.
std::vector<std::wstring> parametersOf(const CommandLine& commandLine) {
    std::vector<std::wstring> parameters;
    for (const String& parameter : commandLine.getParameters()) {
        parameters.push_back(parameter.wstr());
    }
    return parameters;
}

// One input with the state expected after parse(); on a refusal, options and parameters are what
// was collected before it.
struct ParseCase {
    const char* name;
    std::vector<const wchar_t*> words;
    long result;
    std::map<std::wstring, std::wstring> options;
    std::vector<std::wstring> parameters;
};

// Found by GoogleTest through the type, so a failing case is shown by its name.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineParse : public testing::TestWithParam<ParseCase> {};

TEST_P(CommandLineParse, SplitsWordsIntoOptionsValuesAndParameters) {
    const ParseCase& c = GetParam();
    Words words(c.words);
    CommandLine commandLine(words.argc(), words.argv());
    EXPECT_EQ(commandLine.parse(), c.result);
    EXPECT_EQ(optionsOf(commandLine), c.options);
    EXPECT_EQ(parametersOf(commandLine), c.parameters);
}

// An option takes the next word unless that word starts with a dash, is empty or is null. After
// "-c" an empty word becomes a parameter of its own, while a null word is dropped but still keeps
// "-c" from taking the "x" behind it. A second "-o" stops the parse with -101: "-o" keeps "a" and
// "w" stays a parameter, while "b" and "-m" are never reached.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineParse,
    testing::Values(
        ParseCase{"ProgramWordAlone", {L"ravlon"}, 0, {}, {}},
        ParseCase{"OptionTakesNextWord",
                  {L"ravlon", L"-c", L"file.xml", L"-m"},
                  0,
                  {{L"-c", L"file.xml"}, {L"-m", L""}},
                  {}},
        ParseCase{"OptionBeforeOptionGetsEmptyValue",
                  {L"ravlon", L"-c", L"-m"},
                  0,
                  {{L"-c", L""}, {L"-m", L""}},
                  {}},
        ParseCase{
            "EmptyWordIsNoValueButAParameter", {L"ravlon", L"-c", L""}, 0, {{L"-c", L""}}, {L""}},
        ParseCase{"OptionLastGetsEmptyValue", {L"ravlon", L"-c"}, 0, {{L"-c", L""}}, {}},
        ParseCase{"WordsWithoutDashAreParametersInOrder",
                  {L"ravlon", L"b", L"-m", L"x", L"a"},
                  0,
                  {{L"-m", L"x"}},
                  {L"b", L"a"}},
        ParseCase{"OptionNamesAreWholeWords",
                  {L"ravlon", L"-", L"--c", L"-cfoo"},
                  0,
                  {{L"-", L""}, {L"--c", L""}, {L"-cfoo", L""}},
                  {}},
        ParseCase{"CaseCounts", {L"ravlon", L"-H", L"-h"}, 0, {{L"-H", L""}, {L"-h", L""}}, {}},
        ParseCase{"NullWordsAreSkipped",
                  {L"ravlon", nullptr, L"-c", nullptr, L"x"},
                  0,
                  {{L"-c", L""}},
                  {L"x"}},
        ParseCase{"RepeatedOptionKeepsWhatCameBefore",
                  {L"ravlon", L"-o", L"a", L"w", L"-o", L"b", L"-m"},
                  -101,
                  {{L"-o", L"a"}},
                  {L"w"}},
        ParseCase{
            "RepeatedOptionWithoutValues", {L"ravlon", L"-m", L"-m"}, -101, {{L"-m", L""}}, {}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(CommandLine, RefusesNoWordsOrNoVector) {
    Words words({L"ravlon", L"-m"});
    // The vector is good here, so the count alone causes the refusal.
    CommandLine noWords(0, words.argv());
    EXPECT_EQ(noWords.parse(), -101);
    CommandLine negative(-1, words.argv());
    EXPECT_EQ(negative.parse(), -101);
    CommandLine noVector(2, nullptr);
    EXPECT_EQ(noVector.parse(), -101);
    // A null vector gives null for position 0 too, instead of being read.
    EXPECT_EQ(noVector.getParameter(0), nullptr);
}

TEST(CommandLine, ParsesOnceAlsoAfterARefusal) {
    Words words({L"ravlon", L"-o", L"a", L"-o", L"b"});
    CommandLine commandLine(words.argc(), words.argv());
    ASSERT_EQ(commandLine.parse(), -101);
    // The second call returns 0 although the first refused, so a caller must act on the first
    // result; the options stay as the refusal left them.
    EXPECT_EQ(commandLine.parse(), 0);
    EXPECT_EQ(optionsOf(commandLine), (std::map<std::wstring, std::wstring>{{L"-o", L"a"}}));

    Words good({L"ravlon", L"-c", L"f", L"p"});
    CommandLine once(good.argc(), good.argv());
    ASSERT_EQ(once.parse(), 0);
    // Reading the words again would meet "-c" a second time and give -101, so 0 shows that they
    // are not read twice.
    ASSERT_EQ(once.parse(), 0);
    EXPECT_EQ(once.getOptions().size(), 1u);
    EXPECT_EQ(once.getParameters().size(), 1u);
}

TEST(CommandLine, LooksUpOptionsAndValues) {
    Words words({L"ravlon", L"-c", L"conf.xml", L"-m", L"-H"});
    CommandLine commandLine(words.argc(), words.argv());
    ASSERT_EQ(commandLine.parse(), 0);

    EXPECT_EQ(commandLine.getOption(L"-c"), 0);
    // "-m" has no value but counts as given, so presence is 0 here and getValue() below returns 0
    // with an empty string.
    EXPECT_EQ(commandLine.getOption(L"-m"), 0);
    EXPECT_EQ(commandLine.getOption(L"-h"), -1801);
    EXPECT_EQ(commandLine.getOption(L"c"), -1801);

    String value(L"unchanged");
    EXPECT_EQ(commandLine.getValue(L"-c", value), 0);
    EXPECT_EQ(value.wstr(), L"conf.xml");
    EXPECT_EQ(commandLine.getValue(L"-m", value), 0);
    EXPECT_EQ(value.wstr(), L"");
    value = L"unchanged";
    // For an option that was not given the output argument keeps its old content, so the result
    // must be checked before the value is used.
    EXPECT_EQ(commandLine.getValue(L"-o", value), -1802);
    EXPECT_EQ(value.wstr(), L"unchanged");
}

TEST(CommandLine, GetParameterReturnsTheRawWordByPosition) {
    Words words({L"ravlon", L"-c", L"conf.xml", L"param"});
    CommandLine commandLine(words.argc(), words.argv());
    // Before and after parsing alike: it reads the argument vector, not the parameters.
    EXPECT_EQ(commandLine.getParameter(0), words.argv()[0]);
    ASSERT_EQ(commandLine.parse(), 0);
    EXPECT_EQ(commandLine.getParameter(0), words.argv()[0]);
    EXPECT_STREQ(commandLine.getParameter(2), L"conf.xml");
    EXPECT_STREQ(commandLine.getParameter(3), L"param");
    // Position 4 equals argc and is the closing null; larger and negative positions give null as
    // well.
    EXPECT_EQ(commandLine.getParameter(4), nullptr);
    EXPECT_EQ(commandLine.getParameter(100), nullptr);
    EXPECT_EQ(commandLine.getParameter(-1), nullptr);
}

}  // namespace
