/*
 * Checks how the processor turns the info names of a table's columns into values, with a fake info
 * expression that logs each evaluation it is asked for. The tests compare the resulting text and
 * also the log, so an extra, missing or reordered evaluation fails them even where the text is
 * right. getRowValues is run over plain fields and ##...## macros; the functions for one column,
 * for lists and for signatures are called directly.
 */
#include "Processor/Processor.h"

#include <gtest/gtest.h>

#include <clocale>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Answers "version" with 1.2, fails "broken" (leaving junk in the result), throws for "boom",
// succeeds for "silent" without touching the result, and answers any other field F with [F].
// Records code|field of every evaluation.
class RecordingInfo : public PluginSDK::ScalarExpression {
public:
    RecordingInfo() : ScalarExpression(L"fake.info") {}

    long evaluate(PluginSDK::String& result) override {
        const std::wstring& code = getPropertyOr(L"code", L"<no code>");
        const std::wstring& field = getPropertyOr(L"field", L"<no field>");
        // Logged ahead of the branches below, so evaluations that fail or throw are counted too.
        evaluations.push_back(code + L"|" + field);
        if (field == L"broken") {
            // The junk is written before the failure is returned, so a caller that kept the result
            // of a failed evaluation would show it in the row.
            result.text() = L"junk";
            return -55;
        }
        if (field == L"boom") {
            throw std::runtime_error("plug-in fault");
        }
        // Leaves result as the caller passed it. A caller reusing one string for several fields
        // would then repeat the previous value, 1.2 twice in the concat(version,silent) case.
        if (field == L"silent") {
            return 0;
        }
        result.text() = field == L"version" ? L"1.2" : L"[" + field + L"]";
        return 0;
    }

    std::vector<std::wstring> evaluations;
};

struct MacroCase {
    const wchar_t* infoName;
    unsigned int position;
    const wchar_t* expected;
    std::vector<std::wstring> evaluations;  // code|field, in order
};

TEST(ValueMacros, EveryFormOfTheLanguage) {
    // Lists are cut at commas before quotes are looked at: 'a,b' falls into the items 'a and b',
    // each with one quote only, and both are asked for as fields. Items are not trimmed, so a
    // blank before code makes it a field name. A macro ends at the last closing mark of the text,
    // which is why value(a)##b) keeps a)##b as its one item.
    const MacroCase cases[] = {
        // Plain info names are fields, the empty one included.
        {L"version", 0, L"1.2", {L"X|version"}},
        {L"", 0, L"[]", {L"X|"}},
        {L"broken", 0, L"", {L"X|broken"}},
        {L"boom", 0, L"", {L"X|boom"}},
        // Lists: literals and code cost no evaluation, each field item exactly one.
        {L"##value(code)##", 0, L"X", {}},
        {L"##concat('a',code,'-',version)##", 0, L"aX-1.2", {L"X|version"}},
        {L"##concat('a',code,'-',broken)##", 0, L"aX-", {L"X|broken"}},
        {L"##concat(boom,'z')##", 0, L"z", {L"X|boom"}},
        // Each evaluation starts from an empty result, not from the previous field's value.
        {L"##concat(version,silent)##", 0, L"1.2", {L"X|version", L"X|silent"}},
        {L"##concat('a,b')##", 0, L"['a][b']", {L"X|'a", L"X|b'"}},
        {L"##concat(,'a')##", 0, L"[,'a']", {L"X|,'a'"}},
        {L"##concat( code)##", 0, L"[ code]", {L"X| code"}},
        {L"##concat('a',,'b')##", 0, L"a[]b", {L"X|"}},
        {L"##concat(')##", 0, L"", {}},
        {L"##concat('')##", 0, L"", {}},
        {L"##value()##", 0, L"[]", {L"X|"}},
        {L"##value(a)##b)##", 0, L"[a)##b]", {L"X|a)##b"}},
        {L"##concat(##value(code)##)##", 0, L"[##value(code)##]", {L"X|##value(code)##"}},
        // Signatures of the evaluated list.
        {L"##md5(code)##", 0, L"02129bb861061d1a052c592e2dc6b383", {}},
        {L"##md5(code,'-',version)##", 0, L"493a1c417561081f35bd3b63c223c45a", {L"X|version"}},
        {L"##md5(broken)##", 0, L"d41d8cd98f00b204e9800998ecf8427e", {L"X|broken"}},
        // Position and provider.
        {L"##position(row)##", 0, L"0", {}},
        {L"##position(row)##", 4294967295u, L"4294967295", {}},
        {L"##provider(name)##", 3, L"prov", {}},
        // Malformed or differently cased: empty, and the info expression is never asked.
        {L"##md5(code", 0, L"", {}},
        {L"##VALUE(code)##", 0, L"", {}},
        {L"##Concat('a')##", 0, L"", {}},
        {L"##other##", 0, L"", {}},
        {L"##", 0, L"", {}},
        {L"##position(ROW)##", 0, L"", {}},
        {L"##provider(name)## ", 0, L"", {}},
        {L"##value(code)#", 0, L"", {}},
    };
    for (const MacroCase& c : cases) {
        // A new expression for each case, so that its log holds the evaluations of that case
        // alone.
        RecordingInfo info;
        Processor::StringVector row;
        // Zero is expected for every case, failing fields and malformed macros included: they cost
        // their own value, not the row.
        ASSERT_EQ(Processor::Processor::getRowValues(String(L"prov"), c.position, &info,
                                                     String(L"X"), {String(c.infoName)}, row),
                  0);
        ASSERT_EQ(row.size(), 1u) << "info name " << String(c.infoName).toChar();
        EXPECT_EQ(row[0].wstr(), c.expected) << "info name " << String(c.infoName).toChar();
        EXPECT_EQ(info.evaluations, c.evaluations) << "info name " << String(c.infoName).toChar();
    }
}

TEST(ValueMacros, RowHasOneValuePerInfoNameInOrderWithPropertiesSetForEachEvaluation) {
    RecordingInfo info;
    // The old entry must vanish: the row is replaced, not appended to.
    Processor::StringVector row = {String(L"stale")};
    ASSERT_EQ(0, Processor::Processor::getRowValues(
                     String(L"prov"), 7, &info, String(L"C1"),
                     {String(L"a"), String(L"##position(row)##"), String(L"broken"),
                      String(L"##concat(b,code)##"), String(L"version")},
                     row));
    const Processor::StringVector expected = {String(L"[a]"), String(L"7"), String(),
                                              String(L"[b]C1"), String(L"1.2")};
    EXPECT_EQ(row, expected);
    // Five info names but four evaluations: the position macro asks nothing, and in concat(b,code)
    // only b is a field. The failure of broken does not stop the names after it.
    const std::vector<std::wstring> evaluations = {L"C1|a", L"C1|broken", L"C1|b", L"C1|version"};
    EXPECT_EQ(info.evaluations, evaluations);
}

TEST(ValueMacros, ColumnValueGivesTheEvaluationResultAndNothingOfAFailure) {
    RecordingInfo info;
    // Text left from before shows whether a result is set or merely added to.
    String value(L"previous");
    EXPECT_EQ(Processor::Processor::getColumnValue(&info, String(L"X"), String(L"version"), value),
              0);
    EXPECT_EQ(value.wstr(), L"1.2");
    EXPECT_EQ(Processor::Processor::getColumnValue(&info, String(L"X"), String(L"broken"), value),
              -55);
    EXPECT_EQ(value.wstr(), L"");
    // The exception must not leave getColumnValue; it becomes a nonzero code, whose exact value is
    // left open here.
    EXPECT_NE(Processor::Processor::getColumnValue(&info, String(L"X"), String(L"boom"), value), 0);
    EXPECT_EQ(value.wstr(), L"");
}

TEST(ValueMacros, MultiValueAppendsAndMultiValuesReplaces) {
    RecordingInfo info;
    String value(L"head:");
    Processor::Processor::getMultiValue(&info, String(L"X"), String(L"'lit'"), value);
    Processor::Processor::getMultiValue(&info, String(L"X"), String(L"code"), value);
    // A quote that is never closed makes no literal, so the whole item, quote included, is asked
    // for as a field and comes back in brackets.
    Processor::Processor::getMultiValue(&info, String(L"X"), String(L"'open"), value);
    EXPECT_EQ(value.wstr(), L"head:litX['open]");
    // Same kind of items, but the text gathered so far is dropped: X from code, then the literal
    // dash.
    Processor::Processor::getMultiValues(&info, String(L"X"), String(L"code,'-'"), value);
    EXPECT_EQ(value.wstr(), L"X-");
}

TEST(ValueMacros, SignatureDigestsAsManyNarrowBytesAsTheTextHasCharacters) {
    String signature;
    Processor::Processor::getMd5Signature(String(L""), signature);
    EXPECT_EQ(signature.wstr(), L"d41d8cd98f00b204e9800998ecf8427e");

    // In UTF-8 the one character e-acute is two bytes: only the first is digested.
    const char* previous = std::setlocale(LC_ALL, "C.UTF-8");
    // setlocale returns null where the locale is not installed; without this check the digest
    // below would be compared for a wrong conversion.
    ASSERT_NE(previous, nullptr);
    Processor::Processor::getMd5Signature(String(L"\u00e9"), signature);
    EXPECT_EQ(signature.wstr(), L"d78276f56f8ec8d4f8cca375e4534366");
    // The locale belongs to the whole process, so tests run later would otherwise convert in
    // UTF-8.
    std::setlocale(LC_ALL, "C");

    // A text holding a zero character: never more bytes than the narrow copy holds.
    Processor::Processor::getMd5Signature(String(std::wstring(L"a\0bc", 4)), signature);
    // The digest of the single byte a: the narrow copy ends at the zero, though the text counts
    // four characters.
    EXPECT_EQ(signature.wstr(), L"0cc175b9c0f1b6a831c399e269772661");
}

}  // namespace
