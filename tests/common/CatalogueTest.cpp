/*
 * Runs the catalogue plug-in base classes on a tiny catalogue of three packages. LettersPlugin
 * supplies load(), which makes a Letters or fails on demand, and the tests go in through the
 * plug-in's expressions: they set the code and field properties, evaluate, and compare the value
 * or the failure number. Both doubles count their calls, which shows when a catalogue is loaded
 * and a field name resolved, or when a kept result is used. Further tests cover the root prefix,
 * field tables and the texts of the failure codes.
 */
#include "Catalogue.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Packages "a", "b", "c"; each has the field "name" (its code in capitals), "b" also "extra".
// The field "secret" is unknown; "boom" throws. A value a package lacks fails with noValue.
class Letters : public Catalogue::Catalogue {
public:
    // Both arguments are kept by reference, so the counts go straight to the caller's map, which
    // has to outlive this catalogue.
    explicit Letters(std::map<std::wstring, int>& resolved,
                     const long& noValue = PluginFailure::MissingField)
        : m_Resolved(resolved), m_NoValue(noValue) {}

    std::size_t size() const override { return m_Codes.size(); }
    const std::wstring& code(std::size_t package) const override { return m_Codes[package]; }
    // Counts the request before deciding, so an unknown name is counted as well. A null result
    // means that the field is unknown, which differs from a known field without a value.
    std::unique_ptr<::Catalogue::Field> resolve(const std::wstring& name) const override {
        ++m_Resolved[name];
        return name == L"secret" ? nullptr : Catalogue::resolve(name);
    }
    // Appends to o_Value and returns true when there is a value; package 2 gives 'A' + 2, which is
    // "C". On false the output is untouched and noValue() names the failure.
    bool field(std::size_t package, std::string_view name, std::wstring& o_Value) const override {
        if (name == "boom") {
            throw std::runtime_error("boom");
        }
        if (name == "name" || (name == "extra" && package == 1)) {
            o_Value += static_cast<wchar_t>(L'A' + package);
            return true;
        }
        return false;
    }
    long noValue() const override { return m_NoValue; }

private:
    const std::vector<std::wstring> m_Codes = {L"a", L"b", L"c"};
    std::map<std::wstring, int>& m_Resolved;
    const long& m_NoValue;
};

// Loads fail until `available`; a load may also throw.
class LettersPlugin : public Catalogue::CataloguePlugin {
public:
    explicit LettersPlugin(FailureOrder order = FailureOrder::CodeFirst)
        : CataloguePlugin(L"letters", L"packages", L"field", order) {}

    // The tests change these members between evaluations to steer the next load.
    bool available = true;
    bool throwing = false;
    long failure = PluginFailure::SourceUnavailable;
    long noValue = PluginFailure::MissingField;
    int loads = 0;
    std::map<std::wstring, int> resolved;

    // The prefix is worked out from the "root" property, so that is set first.
    std::string rootPrefixFor(const wchar_t* root) {
        setProperty(L"root", root);
        return rootPrefix();
    }

protected:
    std::unique_ptr<Catalogue::Catalogue> load(long& o_Failure) override {
        // Counted before anything can fail, so that failed attempts show up in the total too.
        ++loads;
        // Tested before `available`, so a throwing plug-in throws even when it is also
        // unavailable.
        if (throwing) {
            throw std::runtime_error("load");
        }
        if (!available) {
            o_Failure = failure;
            return nullptr;
        }
        return std::make_unique<Letters>(resolved, noValue);
    }
};

// getExpression() hands the new object over through a plain pointer, and the result owns it. The
// cast gives null when the expression is not of the wanted kind.
template <typename Kind>
std::unique_ptr<Kind> expression(PluginSDK::Plugin& plugin, const wchar_t* name) {
    PluginSDK::Expression* made = nullptr;
    EXPECT_EQ(plugin.getExpression(name, made), 0) << name;
    return std::unique_ptr<Kind>(dynamic_cast<Kind*>(made));
}

std::wstring failed(long failure) {
    return L"[" + std::to_wstring(failure) + L"]";
}

// The value, or "[failure]".
std::wstring get(PluginSDK::ScalarExpression& info, const wchar_t* code, const wchar_t* field) {
    // A null argument leaves the property as it is: unset on a new expression, otherwise the value
    // from an earlier call.
    if (code != nullptr) {
        info.setProperty(L"code", code);
    }
    if (field != nullptr) {
        info.setProperty(L"field", field);
    }
    PluginSDK::String value;
    const long result = info.evaluate(value);
    return result == 0 ? value.text() : failed(result);
}

std::vector<std::wstring> codes(const PluginSDK::StringVector& list) {
    std::vector<std::wstring> result;
    for (int i = 0; i < list.size(); ++i) {
        result.push_back(list[i].text());
    }
    return result;
}

TEST(Catalogue, ListsCodesInOrderAndAnswersFieldsWithThePluginsFailures) {
    LettersPlugin plugin;
    EXPECT_EQ(codes(plugin.listExpressions()),
              (std::vector<std::wstring>{L"letters.packages", L"letters.field"}));
    auto list = expression<PluginSDK::VectorExpression>(plugin, L"letters.packages");
    PluginSDK::StringVector listed;
    ASSERT_EQ(list->evaluate(listed), 0);
    EXPECT_EQ(codes(listed), (std::vector<std::wstring>{L"a", L"b", L"c"}));

    auto info = expression<PluginSDK::ScalarExpression>(plugin, L"letters.field");
    // Neither property is set yet, so this has to come before the table below.
    EXPECT_EQ(get(*info, nullptr, nullptr), failed(PluginFailure::UnknownCode)) << "no code set";
    struct Case {
        const wchar_t* code;
        const wchar_t* field;
        std::wstring expected;
    };
    // The rows share one expression, so their order counts: the first row relies on no field
    // having been set yet. An exception from field() comes back as InternalError, and the last row
    // shows that the expression still answers after it.
    const Case cases[] = {
        {L"b", nullptr, failed(PluginFailure::MissingField)},  // no field set
        {L"a", L"name", L"A"},
        {L"c", L"name", L"C"},
        {L"b", L"name", L"B"},
        {L"b", L"extra", L"B"},
        {L"a", L"extra", failed(PluginFailure::MissingField)},
        {L"z", L"name", failed(PluginFailure::UnknownCode)},
        {L"", L"name", failed(PluginFailure::UnknownCode)},
        {L"a", L"secret", failed(PluginFailure::UnknownField)},
        {L"a", L"boom", failed(PluginFailure::InternalError)},
        {L"c", L"name", L"C"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get(*info, c.code, c.field), c.expected)
            << std::string(c.code, c.code + std::wcslen(c.code));
    }
    // The list and each field lookup, failed ones included, were served by a single load.
    EXPECT_EQ(plugin.loads, 1);
}

// A table asks each row for the same few fields: a name is resolved once per catalogue, an
// unknown one too, so that a catalogue that tells about it does so once.
TEST(Catalogue, ResolvesEachFieldNameOncePerCatalogue) {
    LettersPlugin plugin;
    auto info = expression<PluginSDK::ScalarExpression>(plugin, L"letters.field");
    // Nine evaluations, but three distinct names and so three calls of resolve().
    for (const wchar_t* code : {L"a", L"b", L"c"}) {
        for (const wchar_t* field : {L"name", L"secret", L"extra"}) {
            get(*info, code, field);
        }
    }
    EXPECT_EQ(plugin.resolved,
              (std::map<std::wstring, int>{{L"name", 1}, {L"secret", 1}, {L"extra", 1}}));
    // A second expression of the same plug-in finds the names already resolved, so the counts
    // below stay the same.
    auto other = expression<PluginSDK::ScalarExpression>(plugin, L"letters.field");
    EXPECT_EQ(get(*other, L"a", L"secret"), failed(PluginFailure::UnknownField));
    EXPECT_EQ(get(*other, L"b", L"name"), L"B");
    EXPECT_EQ(plugin.resolved,
              (std::map<std::wstring, int>{{L"name", 1}, {L"secret", 1}, {L"extra", 1}}));
}

// Past the kept fields of an expression, names are still answered, and resolved no more.
TEST(Catalogue, AnswersMoreFieldsThanAnExpressionKeeps) {
    LettersPlugin plugin;
    auto info = expression<PluginSDK::ScalarExpression>(plugin, L"letters.field");
    // The second round asks for the same hundred names again, and "name" in between has to keep
    // its own answer.
    for (int round = 0; round < 2; ++round) {
        for (int field = 0; field < 100; ++field) {
            const std::wstring name = L"x" + std::to_wstring(field);
            EXPECT_EQ(get(*info, L"a", name.c_str()), failed(PluginFailure::MissingField));
            EXPECT_EQ(get(*info, L"b", L"name"), L"B");
        }
    }
    // The hundred names "x0" to "x99" and "name" make 101; the count of 1 for "x99" shows that the
    // second round resolved nothing anew.
    EXPECT_EQ(plugin.resolved.size(), 101U);
    EXPECT_EQ(plugin.resolved[L"x99"], 1);
}

// Which failure a wrong code with no field gives is the plug-in's choice; a value a package
// lacks fails as its catalogue says.
TEST(Catalogue, FailureOrderAndMissingValueAreThePluginsChoice) {
    using Order = Catalogue::CataloguePlugin::FailureOrder;
    // The order matters when the code is wrong and no field is set: "z" gives UnknownCode with
    // CodeFirst and MissingField with FieldFirst. A field that is set but unknown does not come
    // first: "z" with "secret" is still UnknownCode under FieldFirst. Package "a" lacks "extra",
    // so there the chosen noValue comes through, such as SourceChanged. An expected 0 stands for
    // success with the value "B".
    const struct {
        Order order;
        const wchar_t* code;
        const wchar_t* field;
        long noValue;
        long expected;
    } cases[] = {
        {Order::CodeFirst, L"z", nullptr, PluginFailure::MissingField, PluginFailure::UnknownCode},
        {Order::FieldFirst, L"z", nullptr, PluginFailure::MissingField,
         PluginFailure::MissingField},
        {Order::FieldFirst, L"z", L"name", PluginFailure::MissingField, PluginFailure::UnknownCode},
        {Order::FieldFirst, L"z", L"secret", PluginFailure::MissingField,
         PluginFailure::UnknownCode},
        {Order::FieldFirst, L"a", L"secret", PluginFailure::SourceChanged,
         PluginFailure::UnknownField},
        {Order::CodeFirst, L"a", L"extra", PluginFailure::SourceChanged,
         PluginFailure::SourceChanged},
        {Order::FieldFirst, L"a", L"extra", PluginFailure::MissingField,
         PluginFailure::MissingField},
        {Order::FieldFirst, L"b", L"extra", PluginFailure::SourceChanged, 0},
    };
    for (const auto& c : cases) {
        LettersPlugin plugin(c.order);
        // Set before the first evaluation, as that is what loads the catalogue.
        plugin.noValue = c.noValue;
        auto info = expression<PluginSDK::ScalarExpression>(plugin, L"letters.field");
        EXPECT_EQ(get(*info, c.code, c.field), c.expected == 0 ? L"B" : failed(c.expected))
            << static_cast<int>(c.order) << " "
            << std::string(c.code, c.code + std::wcslen(c.code));
    }
}

TEST(Catalogue, AFailedLoadFailsBothExpressionsAndIsTriedAgain) {
    LettersPlugin plugin;
    plugin.available = false;
    // An arbitrary number, to see that the failure from load() reaches both expressions unchanged.
    plugin.failure = -21;
    auto list = expression<PluginSDK::VectorExpression>(plugin, L"letters.packages");
    auto info = expression<PluginSDK::ScalarExpression>(plugin, L"letters.field");
    PluginSDK::StringVector listed;
    EXPECT_EQ(list->evaluate(listed), -21);
    EXPECT_EQ(get(*info, L"a", L"name"), L"[-21]");
    // An exception from load() ends as InternalError and does not leave evaluate().
    plugin.throwing = true;
    EXPECT_EQ(list->evaluate(listed), PluginFailure::InternalError);
    EXPECT_EQ(get(*info, L"a", L"name"), failed(PluginFailure::InternalError));
    plugin.throwing = false;
    plugin.available = true;
    EXPECT_EQ(get(*info, L"a", L"name"), L"A");
    EXPECT_EQ(list->evaluate(listed), 0);
    // Two loads were unavailable, two threw and the fifth succeeded; the last evaluation reuses
    // it. A failure is therefore not kept, while a success is.
    EXPECT_EQ(plugin.loads, 5);
}

TEST(Catalogue, RootPrefixDropsTrailingSlashes) {
    LettersPlugin plugin;
    // A root of "/" gives an empty prefix, so that putting it before an absolute path does not
    // double the slash.
    EXPECT_EQ(plugin.rootPrefixFor(L"/"), "");
    EXPECT_EQ(plugin.rootPrefixFor(L""), "");
    EXPECT_EQ(plugin.rootPrefixFor(L"/mnt/image//"), "/mnt/image");
    // The prefix is a UTF-8 byte string: U+00E9 becomes the two bytes c3 a9.
    EXPECT_EQ(plugin.rootPrefixFor(L"/mnt/\u00e9"), "/mnt/\xc3\xa9");
}

// A table's fields: read through their entry (nothing read is no value), or by name through
// field() without one; names are exact, and the declarations keep the table's order.
TEST(CatalogueTable, ResolvesExactlyTheDeclaredNames) {
    // The first two entries bring a reader of their own. The third has a null reader, which sends
    // the lookup to Letters::field() under the same name.
    static const Catalogue::TableField<Letters> table[] = {
        {{"upper", "the code in capitals", "the code", true},
         [](const Letters& letters, std::size_t package, std::string& value) {
             encodeUtf8(letters.code(package), value);
             // Turns the first letter into its capital, 'c' into 'C'; it relies on the code being
             // non-empty and in lower case.
             value[0] = static_cast<char>(value[0] - 'a' + 'A');
         }},
        {{"none", "never a value", "nothing", true},
         [](const Letters& /*letters*/, std::size_t /*package*/, std::string& /*value*/) {}},
        {{"extra", "read by name", "field()", false}, nullptr},
    };
    std::map<std::wstring, int> resolved;
    const Letters letters(resolved);
    // "known" says that the table has the name, "has" that the package has a value. "name" is
    // unknown here although Letters::field() would answer it, because the table alone decides, and
    // "Upper" differs from "upper" by case.
    const struct {
        const wchar_t* name;
        std::size_t package;
        bool known;
        bool has;
        const wchar_t* value;
    } cases[] = {
        {L"upper", 2, true, true, L"C"},  {L"none", 0, true, false, L""},
        {L"extra", 1, true, true, L"B"},  {L"extra", 0, true, false, L""},
        {L"Upper", 0, false, false, L""}, {L"name", 0, false, false, L""},
        {L"", 0, false, false, L""},
    };
    for (const auto& c : cases) {
        const std::unique_ptr<Catalogue::Field> field =
            Catalogue::tableField(table, letters, c.name);
        // Stops the test on a mismatch; an unknown name rightly gives null and skips the reading
        // below.
        ASSERT_EQ(field != nullptr, c.known) << c.name;
        if (field) {
            std::wstring value;
            EXPECT_EQ(field->value(c.package, value), c.has) << c.name;
            EXPECT_EQ(value, c.value) << c.name;
        }
    }
    const Catalogue::Declarations declared("letters.field", table);
    ASSERT_EQ(declared.table().count, 3U);
    EXPECT_STREQ(declared.table().expression, "letters.field");
    EXPECT_STREQ(declared.table().fields[2].name, "extra");
    EXPECT_EQ(declared.table().otherFields, nullptr);
}

// The documentation's table comes from these: every code has its text, in order from -1 down,
// and no other number has one.
TEST(PluginFailure, EveryCodeHasItsTextAndNoOtherNumberHasOne) {
    // Steps down by one per code, so a gap or a swapped pair in the list is noticed at once.
    long expected = -1;
    std::map<std::string, long> texts;
    for (const PluginFailure::Code code : PluginFailure::All) {
        EXPECT_EQ(code, expected--);
        ASSERT_NE(PluginFailure::text(code), nullptr) << code;
        // The insertion fails when two codes share a text.
        EXPECT_TRUE(texts.emplace(PluginFailure::text(code), code).second) << code;
    }
    // After the loop `expected` is one below the last code, the nearest number that must have no
    // text.
    for (const long other : {0L, 1L, expected, -100L}) {
        EXPECT_EQ(PluginFailure::text(other), nullptr) << other;
    }
}

}  // namespace
