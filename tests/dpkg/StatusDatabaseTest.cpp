/*
 * Feeds package stanzas to Dpkg::StatusDatabase, as text through addText() or as files through
 * load(), and compares the codes, states, field values and diagnostics it gives back with expected
 * ones. The first half works from tables of texts and literal answers, looked up through the small
 * helpers at the top. The tests on AdminDirFiles write real files into a scratch directory, and
 * some rewrite the status file during or after a load to check that values of two states are not
 * mixed. The last tests take their answers from dpkg-query, for a handmade database, a generated
 * one and that of the machine.
 */
#include <qor/Utf8.h>
#include "DpkgTestSupport.h"
#include "LineReader.h"
#include "Reference.h"
#include "StatusDatabase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using Dpkg::PackageState;
using Dpkg::StatusDatabase;
using DpkgTest::ScratchDir;
using DpkgTest::writeFile;

namespace {

// The codes come in the database's own list order, so comparing the whole vector checks the
// sorting and also catches a package too many.
std::vector<std::wstring> codes(const StatusDatabase& database) {
    std::vector<std::wstring> all;
    for (std::size_t i = 0; i < database.packageCount(); ++i) {
        all.push_back(database.code(i));
    }
    return all;
}

// The field's value, or nullopt when the lookup fails.
std::optional<std::wstring> field(StatusDatabase& database, const std::wstring& code,
                                  const std::string& name) {
    // A failed lookup and an empty value stay apart: a stanza without Maintainer gives nullopt,
    // while "X-D: \t" gives an empty string. An unknown code gives nullopt as well, so a check
    // that expects nullopt relies on the list of codes to prove that the package is there.
    std::wstring value;
    const std::size_t package = database.find(code);
    if (package == StatusDatabase::npos || !database.getField(package, name, value)) {
        return std::nullopt;
    }
    return value;
}

std::string narrow(const std::wstring& text) {
    std::string bytes;
    encodeUtf8(text, bytes);
    return bytes;
}

std::wstring wide(const std::string& bytes) {
    std::wstring text;
    decodeUtf8(bytes, text, NulByte::Keep);
    return text;
}

struct FieldCheck {
    std::wstring code;
    std::string field;
    // nullopt means that the lookup has to fail; an empty string means that the field is there
    // without text.
    std::optional<std::wstring> expected;
};

// One case is a database built from texts, and the answers expected of it.
struct MessCase {
    // Also the source of the test's name. Names have to differ within a table even after
    // caseName() has turned spaces and punctuation into underscores, since gtest wants unique
    // names.
    const char* name;
    // The status file, then journal files in the order they are applied.
    std::vector<std::string> files;
    // In list order, which is by name and not by place in the file: the journal case ends with the
    // package "new", yet lists it first.
    std::vector<std::wstring> codes;
    std::vector<FieldCheck> checks;
};

// One line of 1 MiB (1 << 20 = 1048576 bytes), which has to be accepted. Status files with a line
// or a field of 17 MiB are expected to fail further down.
const std::string LongValue(1 << 20, 'x');

// Each stanza with a field name of its own: more names than the index numbers.
constexpr int ManyNames = 300;

// Package p<n> holds X-<n> with the value v<n> and the version <n>, so a value handed to the wrong
// package or field is recognised by its number.
std::string manyFieldNames() {
    std::string text;
    for (int i = 0; i < ManyNames; ++i) {
        const std::string n = std::to_string(i);
        text += "Package: p" + n + "\nX-" + n + ": v" + n + "\nVersion: " + n + "\n\n";
    }
    return text;
}

std::vector<std::wstring> manyFieldNamesCodes() {
    std::vector<std::wstring> all;
    for (int i = 0; i < ManyNames; ++i) {
        all.push_back(L"p" + std::to_wstring(i));
    }
    // The list is ordered as text, so p10 comes before p2 and the order of the loop would not do.
    std::sort(all.begin(), all.end());
    return all;
}

// Stanzas whose field lines the index must tell apart.
std::vector<MessCase> fieldLineCases() {
    // With 300 names, p299 must answer x-299 but neither X-298 nor X-300, so names without a
    // number still have to be told apart. In package c, "x-a: c" comes before "X-A: later" and the
    // first one wins. The explicit length 53 is needed because the text holds a NUL byte, at which
    // a plain literal would end. In the last case the line without a colon ends X-A, and the
    // indented line after it joins no value.
    return {
        {"more distinct field names than are numbered",
         {manyFieldNames()},
         manyFieldNamesCodes(),
         {{L"p10", "X-10", L"v10"},
          {L"p299", "x-299", L"v299"},
          {L"p299", "X-298", std::nullopt},
          {L"p298", "X-299", std::nullopt},
          {L"p299", "Version", L"299"},
          {L"p299", "X-300", std::nullopt}}},
        {"fields in another order in each stanza",
         {"Package: a\nVersion: 1\nX-A: a\n\nPackage: b\nX-A: b\nVersion: 2\n\n"
          "Package: c\nx-a: c\nVERSION: 3\nX-A: later\n"},
         {L"a", L"b", L"c"},
         {{L"a", "X-A", L"a"},
          {L"b", "X-A", L"b"},
          {L"b", "Version", L"2"},
          {L"c", "X-A", L"c"},
          {L"c", "Version", L"3"}}},
        {"one-line values kept as dpkg keeps them",
         {std::string("Package: a\nX-A:\t  padded \t\r\nX-B: a\0b \nX-C: \vv\nX-D: \t\n", 53)},
         {L"a"},
         {{L"a", "X-A", L"padded"},
          {L"a", "X-B", L"a"},
          {L"a", "X-C", L"\vv"},
          {L"a", "X-D", L""}}},
        {"a line that is no field ends the value before it",
         {"Package: a\nX-A: 1\n more\nno field here\n ignored\nX-B: 2\n"},
         {L"a"},
         {{L"a", "X-A", L"1\n more"}, {L"a", "X-B", L"2"}}},
    };
}

// A stanza given again replaces the earlier one whole: X-A of the first "dup" is gone, and so is
// X-A of "upd" once a journal names that package. Each byte that cannot be decoded becomes one
// U+FFFD, so the three bytes of a surrogate give three. The length 39 covers the text with its NUL
// byte; what follows the NUL is dropped up to the end of the value, including the continuation
// line.
std::vector<MessCase> messCases() {
    // In the virtual fields, "hold reinstreq half-installed" abbreviates to hHR, and "deinstall ok
    // config-files" to "rc " with a blank for the ok flag. Source "src (1:2.0-1)" splits into name
    // and version, and its upstream version drops epoch and revision, leaving 2.0. Without a
    // Source field the package's own name and version stand in, as for b. Without a Description,
    // the half-installed a gets a fixed text while the installed c fails.
    return {
        {"continuation lines joined by line feeds",
         {"Package: a\nStatus: install ok installed\nDescription: short\n second\n .\n"
          "\t third  \nX-Empty-First:\n  only\n"},
         {L"a"},
         {{L"a", "Description", L"short\n second\n .\n\t third"},
          {L"a", "binary:Synopsis", L"short"},
          {L"a", "X-Empty-First", L"\n  only"}}},
        {"CRLF line ends",
         {"Package: a\r\nStatus: install ok installed\r\nVersion: 1.0\r\nDescription: s\r\n"
          " more\r\n\r\nPackage: b\r\nVersion: 2\r\n"},
         {L"a", L"b"},
         {{L"a", "Version", L"1.0"}, {L"a", "Description", L"s\n more"}, {L"b", "Version", L"2"}}},
        {"missing Maintainer fails only that field",
         {"Package: a\nStatus: install ok installed\nVersion: 1\n"},
         {L"a"},
         {{L"a", "Maintainer", std::nullopt}, {L"a", "Version", L"1"}}},
        {"stanza without Package is skipped",
         {"Package: a\nVersion: 1\n\nStatus: install ok installed\nVersion: 9\n\n"
          "Package: b\nVersion: 2\n"},
         {L"a", L"b"},
         {{L"a", "Version", L"1"}, {L"b", "Version", L"2"}}},
        {"no final line feed",
         {"Package: a\nVersion: 1\n\nPackage: b\nVersion: 7"},
         {L"a", L"b"},
         {{L"b", "Version", L"7"}}},
        {"very long line",
         {"Package: a\nX-Long: " + LongValue + "\nVersion: 3\n\nPackage: b\nVersion: 4\n"},
         {L"a", L"b"},
         {{L"a", "X-Long", std::wstring(LongValue.begin(), LongValue.end())},
          {L"a", "Version", L"3"},
          {L"b", "Version", L"4"}}},
        {"NUL byte ends a value as in dpkg",
         {std::string("Package: a\nX-Nul: a\0b\n more\nVersion: 1\n", 39)},
         {L"a"},
         {{L"a", "X-Nul", L"a"}, {L"a", "Version", L"1"}}},
        {"duplicate stanza replaces the earlier one whole",
         {"Package: dup\nVersion: 1\nX-A: first\n\nPackage: other\nVersion: 1\n\n"
          "Package: dup\nVersion: 2\nX-B: second\n"},
         {L"dup", L"other"},
         {{L"dup", "Version", L"2"}, {L"dup", "X-A", std::nullopt}, {L"dup", "X-B", L"second"}}},
        {"invalid UTF-8 bytes each become U+FFFD",
         {"Package: a\nX-Latin1: caf\xe9!\nX-Valid: \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n"
          "X-Truncated: \xe2\x82!\nX-Overlong: \xc0\xaf\nX-Surrogate: \xed\xa0\x80\n"
          "X-Beyond: \xf4\x90\x80\x80\n"},
         {L"a"},
         {{L"a", "X-Latin1", L"caf\uFFFD!"},
          {L"a", "X-Valid", L"\u00e9\u20ac\U0001F600"},
          {L"a", "X-Truncated", L"\uFFFD\uFFFD!"},
          {L"a", "X-Overlong", L"\uFFFD\uFFFD"},
          {L"a", "X-Surrogate", L"\uFFFD\uFFFD\uFFFD"},
          {L"a", "X-Beyond", L"\uFFFD\uFFFD\uFFFD\uFFFD"}}},
        {"journal overrides the status file and adds packages at the end",
         {"Package: upd\nStatus: install ok installed\nVersion: 1\nX-A: keep\n\n"
          "Package: stay\nVersion: 1\n",
          "Package: upd\nStatus: install ok unpacked\nVersion: 2\n\n"
          "Package: new\nVersion: 1\n",
          "Package: upd\nStatus: install ok installed\nVersion: 3\n"},
         {L"new", L"stay", L"upd"},
         {{L"upd", "Version", L"3"},
          {L"upd", "X-A", std::nullopt},
          {L"upd", "db:Status-Status", L"installed"}}},
        {"multi-arch same and foreign architectures are qualified",
         {"Package: same\nArchitecture: amd64\nMulti-Arch: same\n\n"
          "Package: foreign\nArchitecture: armhf\nMulti-Arch: foreign\n\n"
          "Package: same\nArchitecture: i386\nMulti-Arch: same\n\n"
          "Package: indep\nArchitecture: all\n\nPackage: native\nArchitecture: amd64\n\n"
          "Package: Upper\nArchitecture: amd64\n\nPackage: none\n"},
         {L"foreign:armhf", L"indep", L"native", L"none", L"same:amd64", L"same:i386", L"upper"},
         {{L"same:i386", "binary:Package", L"same:i386"},
          {L"same:i386", "Package", L"same"},
          {L"upper", "Package", L"upper"},
          {L"native", "Multi-Arch", L"no"}}},
        {"field names are matched without regard to case",
         {"Package: a\nversion: 1.0\nMAINTAINER: M <m@x>\n"},
         {L"a"},
         {{L"a", "Version", L"1.0"},
          {L"a", "vErSiOn", L"1.0"},
          {L"a", "maintainer", L"M <m@x>"},
          {L"a", "DB:STATUS-WANT", L"unknown"}}},
        {"virtual fields",
         {"Package: a\nStatus: hold reinstreq half-installed\nVersion: 0:1.0-2\n"
          "Source: src (1:2.0-1)\n\nPackage: b\nStatus: deinstall ok config-files\n"
          "Version: 3\n\nPackage: c\nStatus: install ok installed\nVersion: 4\n"},
         {L"a", L"b", L"c"},
         {{L"a", "Version", L"1.0-2"},
          {L"a", "db:Status-Abbrev", L"hHR"},
          {L"a", "db:Status-Want", L"hold"},
          {L"a", "db:Status-Eflag", L"reinstreq"},
          {L"a", "db:Status-Status", L"half-installed"},
          {L"a", "source:Package", L"src"},
          {L"a", "source:Version", L"1:2.0-1"},
          {L"a", "source:Upstream-Version", L"2.0"},
          {L"a", "binary:Synopsis", L"(no description available)"},
          {L"b", "db:Status-Abbrev", L"rc "},
          {L"b", "source:Package", L"b"},
          {L"b", "source:Version", L"3"},
          {L"c", "binary:Synopsis", std::nullopt},
          {L"c", "binary:Unknown", std::nullopt},
          {L"c", "db-fsys:Last-Modified", std::nullopt}}},
    };
}

// gtest finds this by argument lookup, so it has to stay in the namespace of MessCase. Without it,
// a failing case would be printed as the raw bytes of the struct.
void PrintTo(const MessCase& mess, std::ostream* out) {
    *out << mess.name;
}

class MessyDatabase : public ::testing::TestWithParam<MessCase> {};

TEST_P(MessyDatabase, IndexesAndAnswersFields) {
    const MessCase& mess = GetParam();
    // A fixed native architecture keeps the expected codes the same on every machine: amd64
    // packages stay bare, armhf ones get a suffix.
    StatusDatabase database("amd64");
    for (const auto& file : mess.files) {
        // The order matters: the first text stands for the status file and each later one is
        // applied over what is there, as a journal is.
        ASSERT_EQ(database.addText(file), StatusDatabase::LoadResult::Loaded);
    }
    EXPECT_EQ(codes(database), mess.codes);
    for (const auto& check : mess.checks) {
        EXPECT_EQ(field(database, check.code, check.field), check.expected)
            << "field " << check.field;
    }
}

// gtest takes letters, digits and underscores in a test name, so "CRLF line ends" becomes
// CRLF_line_ends. The cast is needed because isalnum() is undefined for a negative char.
std::string caseName(const ::testing::TestParamInfo<MessCase>& info) {
    std::string name;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}

// The two tables run under prefixes of their own, so a name used in both would not clash.
INSTANTIATE_TEST_SUITE_P(Messes, MessyDatabase, ::testing::ValuesIn(messCases()), caseName);
INSTANTIATE_TEST_SUITE_P(FieldLines, MessyDatabase, ::testing::ValuesIn(fieldLineCases()),
                         caseName);

// The state comes from the third word: "install reinstreq installed" is as installed as "install
// ok installed". A stanza without Status counts as not installed, while a Status that cannot be
// read as three words, here "what", is unrecognised.
TEST(StatusDatabase, StatesFollowTheStatusWord) {
    StatusDatabase database("amd64");
    database.addText(
        "Package: i\nStatus: install ok installed\n\nPackage: r\nStatus: install reinstreq "
        "installed\n\nPackage: c\nStatus: deinstall ok config-files\n\nPackage: n\n"
        "Status: install ok not-installed\n\nPackage: none\n\nPackage: odd\nStatus: what\n");
    const std::vector<std::pair<std::wstring, PackageState>> expected = {
        {L"c", PackageState::ConfigFiles},    {L"i", PackageState::Installed},
        {L"n", PackageState::NotInstalled},   {L"none", PackageState::NotInstalled},
        {L"odd", PackageState::Unrecognised}, {L"r", PackageState::Installed}};
    // Stops here on a wrong count, because the loop uses the expected positions as package
    // indexes.
    ASSERT_EQ(database.packageCount(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(database.code(i), expected[i].first);
        EXPECT_EQ(database.state(i), expected[i].second) << i;
    }
}

// Codes are looked up by hint first, and by an index of all codes, built when first needed,
// for any other: text added later is in it, and a wrong hint still finds the code.
TEST(StatusDatabase, CodesAreFoundWithOrWithoutAHint) {
    StatusDatabase database("amd64");
    database.addText("Package: b\nStatus: install ok installed\n");
    EXPECT_EQ(database.find(L"b"), 0u);
    // Sorts before b and so moves it from index 0 to 1. The lookup just above has already been
    // answered with 0, so an index kept from that time would now give the wrong package.
    database.addText("Package: a\nStatus: install ok installed\nArchitecture: i386\n");
    const std::pair<std::wstring, std::size_t> codes[] = {{L"a:i386", 0}, {L"b", 1}};
    for (const auto& [code, package] : codes) {
        // With two packages, 0 and 1 are right for one code and wrong for the other, and 7 is past
        // the end. A hint may speed up the lookup but must not change its answer.
        for (const std::size_t hint : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            EXPECT_EQ(database.find(code, hint), package) << narrow(code) << " " << hint;
        }
    }
    EXPECT_EQ(database.find(L"c"), StatusDatabase::npos);
    // The hint points at a:i386, which must not be taken for the bare code a.
    EXPECT_EQ(database.find(L"a", 0), StatusDatabase::npos);
}

TEST(StatusDatabase, InterruptStopsIndexing) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "Package: p" + std::to_string(i) + "\nVersion: 1\n\n";
    }
    StatusDatabase database("amd64");
    int polls = 0;
    // The callback says stop from its second call on. The text is long enough for indexing to ask
    // at least twice, and the packages must then be fewer than the 5000 in the text.
    EXPECT_EQ(database.addText(text, [&polls]() { return ++polls >= 2; }),
              StatusDatabase::LoadResult::Interrupted);
    EXPECT_LT(database.packageCount(), 5000u);
}

TEST(StatusDatabase, MissingAdminDirFails) {
    ScratchDir scratch;
    StatusDatabase database("amd64");
    std::string error;
    EXPECT_EQ(database.load(scratch.path() + "/absent", {}, error),
              StatusDatabase::LoadResult::Failed);
    EXPECT_THAT(error, ::testing::HasSubstr(scratch.path() + "/absent/status"));
    // Journals without a status file are no database: the load fails although updates/0000 holds a
    // stanza. The same object is used again after its first failed load.
    writeFile(scratch.path() + "/db/updates/0000", "Package: a\n");
    EXPECT_EQ(database.load(scratch.path() + "/db", {}, error), StatusDatabase::LoadResult::Failed);
    EXPECT_THAT(error, ::testing::HasSubstr("status"));
}

// The level goes in front as one letter, so that a single comparison of strings checks level, text
// and order.
std::vector<std::string> diagnosticTexts(const StatusDatabase& database) {
    std::vector<std::string> texts;
    for (const auto& diagnostic : database.diagnostics()) {
        texts.push_back((diagnostic.level == Dpkg::Diagnostic::Level::Error ? "E " : "W ") +
                        diagnostic.text);
    }
    return texts;
}

// Each of the count stanzas gives one warning. The valid one at the end shows that indexing goes
// on after the warnings are no longer listed one by one.
std::string stanzasWithoutPackage(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "Version: " + std::to_string(i) + "\n\n";
    }
    return text + "Package: last\n";
}

struct DamageCase {
    const char* name;
    std::string text;
    std::vector<std::wstring> codes;
    // Empty does not mean that no diagnostic is expected: it marks the case that is checked for
    // the bound per file instead.
    std::vector<std::string> diagnostics;
};

TEST(StatusDatabase, DamagedStanzasAreSkippedWithAWarningNamingFileAndLine) {
    const std::string at = "W parsing file 'status' near line ";
    const DamageCase cases[] = {
        {"no Package",
         "Version: 1\n\nPackage: a\n",
         {L"a"},
         {at + "2: stanza without a 'Package' field, skipped"}},
        {"not a field",
         "Package: a\nno colon here\n more\nVersion: 1\n",
         {L"a"},
         {at + "2: line is neither a field nor a continuation, ignored"}},
        {"continuation first",
         " lost\nPackage: a\n",
         {L"a"},
         {at + "1: continuation line without a field, ignored"}},
        {"invalid name",
         "Package: a b\n\nPackage: -x\n\nPackage:\n\nPackage: ok\n",
         {L"ok"},
         {at + "2: invalid package name 'a b', stanza skipped",
          at + "4: invalid package name '-x', stanza skipped",
          at + "6: invalid package name '', stanza skipped"}},
        {"blank line in a value",
         "Package: a\nDescription: d\n one\n \n two\n\t\n",
         {L"a"},
         {at + "3 package 'a': blank line in value of field 'Description'",
          at + "5 package 'a': blank line in value of field 'Description'"}},
        {"bounded per file", stanzasWithoutPackage(25), {L"last"}, {}},
    };
    for (const DamageCase& damage : cases) {
        StatusDatabase database("amd64");
        // The third argument is the file name that the diagnostics quote; the empty second one
        // means no interrupt callback.
        ASSERT_EQ(database.addText(damage.text, {}, "status"), StatusDatabase::LoadResult::Loaded)
            << damage.name;
        EXPECT_EQ(codes(database), damage.codes) << damage.name;
        if (!damage.diagnostics.empty()) {
            EXPECT_EQ(diagnosticTexts(database), damage.diagnostics) << damage.name;
            continue;
        }
        const auto texts = diagnosticTexts(database);
        // Of 25 faulty stanzas the first 10 are listed, and one last line sums up the other 15,
        // which makes 11 texts.
        ASSERT_EQ(texts.size(), StatusDatabase::DiagnosticsPerFile + 1) << damage.name;
        EXPECT_EQ(texts.back(), "W 15 more problems in file 'status'");
    }
}

// Which instances dpkg keeps, as dpkg-query lists them (checked against it once).
struct InstanceCase {
    const char* name;
    // The status file's text first, then the journals in the order they are applied.
    std::vector<std::string> files;
    // "code version" of every listed package, in list order.
    std::vector<std::string> listed;
    std::vector<std::string> diagnostics;
};

std::string stanza(const std::string& name, const std::string& state, const std::string& arch,
                   bool same, const std::string& version) {
    return "Package: " + name + "\nStatus: install ok " + state + "\nArchitecture: " + arch + "\n" +
           (same ? "Multi-Arch: same\n" : "") + "Version: " + version + "\n\n";
}

// Follows which instances of a name survive. A journal stanza takes the place of a sole installed
// instance when either of the two is not "same", whatever its architecture; when both are "same",
// they live side by side and just an equal architecture is replaced. In the status file, instances
// that cannot be installed together are reported as errors, and the text goes on being indexed.
TEST(StatusDatabase, InstancesFollowDpkgIdentityRulesAndOrder) {
    const std::string i = "installed";
    const std::string n = "not-installed";
    // In the first case the names sort by byte, so a+ comes before a-b and a.b, and B is lowered
    // to b. The case of names out of order adds up to 6 + 5 + 5 + 6 + 5 = 27 lines, and the second
    // q at its end is reported there.
    const InstanceCase cases[] = {
        {"by name then architecture",
         {stanza("p", i, "i386", true, "1") + stanza("p", i, "amd64", true, "1") +
          stanza("p", i, "armel", true, "1") + stanza("B", i, "amd64", false, "1") +
          stanza("a.b", i, "amd64", false, "1") + stanza("a+", i, "amd64", false, "1") +
          stanza("a-b", i, "amd64", false, "1") + stanza("q", i, "armel", false, "1")},
         {"a+ 1", "a-b 1", "a.b 1", "b 1", "p:amd64 1", "p:armel 1", "p:i386 1", "q:armel 1"},
         {}},
        {"journal same replaces the one instance that is not same",
         {stanza("p", i, "amd64", false, "1"), stanza("p", i, "i386", true, "2")},
         {"p:i386 2"},
         {}},
        {"journal stanza that is not same replaces the one installed instance",
         {stanza("p", i, "amd64", true, "1") + stanza("p", n, "i386", true, "1"),
          stanza("p", i, "armel", false, "2")},
         {"p:armel 2"},
         {}},
        {"journal same adds an architecture beside a same instance",
         {stanza("p", "config-files", "amd64", false, "1"), stanza("p", i, "i386", true, "2"),
          stanza("p", i, "armel", true, "3")},
         {"p:armel 3", "p:i386 2"},
         {}},
        {"journal same replaces its own architecture only",
         {stanza("p", i, "amd64", true, "1") + stanza("p", i, "i386", true, "1"),
          stanza("p", i, "amd64", true, "2")},
         {"p:amd64 2", "p:i386 1"},
         {}},
        {"journal stanzas of one file each replace the instance",
         {stanza("p", i, "amd64", false, "1"),
          stanza("p", i, "amd64", false, "2") + stanza("p", i, "i386", false, "3")},
         {"p:i386 3"},
         {}},
        {"status selection beside an installed instance",
         {stanza("p", i, "amd64", true, "1") + stanza("p", n, "armel", false, "1")},
         {"p:amd64 1"},
         {}},
        {"status selection replaces its own architecture",
         {stanza("p", i, "amd64", false, "1") + stanza("p", n, "amd64", false, "2")},
         {},
         {}},
        {"status same twice",
         {stanza("p", i, "amd64", true, "1") + stanza("p", i, "amd64", true, "2")},
         {"p:amd64 2"},
         {}},
        {"status duplicate that is not same",
         {stanza("p", "config-files", "amd64", false, "1") +
          stanza("p", "half-installed", "i386", false, "2")},
         {"p:i386 2"},
         {"E parsing file 'status' near line 10 package 'p:i386': multiple non-coinstallable "
          "package instances present; most probably due to an upgrade from an unofficial dpkg"}},
        {"status mixed same and not same",
         {stanza("p", i, "amd64", true, "1") + stanza("p", i, "i386", false, "1")},
         {"p:amd64 1", "p:i386 1"},
         {"E parsing file 'status' near line 11 package 'p:i386': mixed non-coinstallable and "
          "coinstallable package instances present; most probably due to an upgrade from an "
          "unofficial dpkg"}},
        // Status files are sorted by name; one that is not, or a journal, still finds every
        // earlier instance of a name.
        {"status name again after names came out of order",
         {stanza("p", i, "amd64", true, "1") + stanza("q", i, "amd64", false, "1") +
          stanza("a", i, "amd64", false, "1") + stanza("p", i, "i386", true, "1") +
          stanza("q", i, "amd64", false, "2")},
         {"a 1", "p:amd64 1", "p:i386 1", "q 2"},
         {"E parsing file 'status' near line 27 package 'q': multiple non-coinstallable package "
          "instances present; most probably due to an upgrade from an unofficial dpkg"}},
        {"journal stanza of a name before the status file's last",
         {stanza("a", i, "amd64", false, "1") + stanza("p", i, "amd64", false, "1"),
          stanza("a", i, "amd64", false, "2") + stanza("z", i, "amd64", false, "1")},
         {"a 2", "p 1", "z 1"},
         {}},
        {"journal stanza that is not same beside two installed instances",
         {stanza("p", i, "amd64", true, "1") + stanza("p", i, "i386", true, "1"),
          stanza("p", i, "armel", false, "0:2")},
         {"p:armel 2"},
         {"E package p:armel (2) with field 'Multi-Arch: no' is not co-installable with p "
          "which has multiple installed instances"}},
    };
    for (const InstanceCase& instances : cases) {
        StatusDatabase database("amd64");
        // The first text goes by the name status and each later one by journal, which is how
        // diagnostics quote them.
        std::string name = "status";
        for (const std::string& file : instances.files) {
            database.addText(file, {}, name);
            name = "journal";
        }
        std::vector<std::string> listed;
        for (std::size_t package = 0; package < database.packageCount(); ++package) {
            std::wstring version;
            database.getField(package, "Version", version);
            // Stanzas that are not installed may stay in the index but are left out here, as
            // dpkg-query leaves them out. That is why "status selection replaces its own
            // architecture" expects an empty list: what remains of p is such a stanza.
            if (database.state(package) != PackageState::NotInstalled) {
                listed.push_back(narrow(database.code(package)) + " " + narrow(version));
            }
        }
        EXPECT_EQ(listed, instances.listed) << instances.name;
        EXPECT_EQ(diagnosticTexts(database), instances.diagnostics) << instances.name;
    }
}

// The scratch directory itself is the admin directory: status lies at its top and journals under
// updates.
class AdminDirFiles : public ::testing::Test {
protected:
    std::string dir() const { return m_Scratch.path(); }
    StatusDatabase::LoadResult load(StatusDatabase& database, std::string& error) const {
        return database.load(dir(), {}, error);
    }
    ScratchDir m_Scratch;
};

TEST_F(AdminDirFiles, StatusFilesThatAreNoDatabaseFailWithTheReason) {
    // A generator with a fixed seed gives the same bytes in each run, so a failure can be
    // repeated. The byte is taken from bit 16 up because the low bits of such a generator repeat
    // after short periods. Unsigned overflow wraps and is well defined.
    std::string random(4096, '\0');
    unsigned seed = 12345;
    for (char& c : random) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    // Each character is followed by a zero byte, which is how UTF-16 with the low byte first
    // stores ASCII text.
    std::string utf16;
    for (const char c : std::string("Package: a\nVersion: 1\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    // 17 << 20 is 17 MiB in a single line.
    const std::string longLine = "Package: a\nX: " + std::string(17 << 20, 'x') + "\n";
    std::string longField = "Package: a\nX: x\n";
    // Reaches the same size with lines of 1002 bytes, so that the length of the whole field is put
    // to the test and not that of one line.
    while (longField.size() < (17u << 20)) {
        longField += " " + std::string(1000, 'y') + "\n";
    }
    const std::pair<const char*, std::string> contents[] = {
        {"random bytes", random},
        {"CR line ends", "Package: a\rVersion: 1\r\rPackage: b\r"},
        {"UTF-16", utf16},
        {"NUL bytes", std::string(100, '\0')},
        {"a line past the bound", longLine},
        {"a field past the bound", longField}};
    for (const auto& [name, text] : contents) {
        writeFile(dir() + "/status", text);
        StatusDatabase database("amd64");
        std::string error;
        EXPECT_EQ(load(database, error), StatusDatabase::LoadResult::Failed) << name;
        // The message has to name the file, since the caller gets nothing else that says which one
        // failed.
        EXPECT_THAT(error, ::testing::HasSubstr(dir() + "/status")) << name;
    }
}

// Opening a FIFO for reading normally waits for a writer, and a zero device has no end. A reader
// that did not look at the file type would hang here instead of failing a check.
TEST_F(AdminDirFiles, OnlyRegularFilesAreReadAndNothingBlocks) {
    ASSERT_EQ(::mkfifo((dir() + "/fifo").c_str(), 0600), 0);
    std::vector<std::string> targets{"fifo"};
    // Devices of the database's own (only root may make them): the zero and random devices.
    for (const auto& [name, minor] : {std::pair{"zero", 5}, std::pair{"urandom", 9}}) {
        // Fails without the needed privilege; the device is then left out and the FIFO alone is
        // tried.
        if (::mknod((dir() + "/" + name).c_str(), S_IFCHR | 0600, makedev(1, minor)) == 0) {
            targets.emplace_back(name);
        }
    }
    for (const std::string& target : targets) {
        ::unlink((dir() + "/status").c_str());
        // The link's target is relative, so it leads to the node made in the same directory, and
        // the check also covers a status file reached through a link.
        ASSERT_EQ(::symlink(target.c_str(), (dir() + "/status").c_str()), 0);
        StatusDatabase database("amd64");
        std::string error;
        EXPECT_EQ(load(database, error), StatusDatabase::LoadResult::Failed) << target;
        EXPECT_THAT(error, ::testing::HasSubstr("is not a regular file")) << target;
    }
    // The host's devices are out of the database's reach.
    ::unlink((dir() + "/status").c_str());
    // An absolute target is looked up below the admin directory, which has no dev/zero. Hence the
    // error is a missing file; "is not a regular file" would mean that the host's device had been
    // reached.
    ASSERT_EQ(::symlink("/dev/zero", (dir() + "/status").c_str()), 0);
    {
        StatusDatabase database("amd64");
        std::string error;
        EXPECT_EQ(load(database, error), StatusDatabase::LoadResult::Failed);
        EXPECT_THAT(error, ::testing::HasSubstr("No such file or directory"));
    }
    // An empty file or one of blank lines is a valid database without packages, unlike the 100 NUL
    // bytes refused above. The link has to be removed first, or the text would be written through
    // it to the device.
    for (const char* text : {"", "\n \n"}) {
        ::unlink((dir() + "/status").c_str());
        writeFile(dir() + "/status", text);
        StatusDatabase database("amd64");
        std::string error;
        EXPECT_EQ(load(database, error), StatusDatabase::LoadResult::Loaded) << error;
        EXPECT_EQ(database.packageCount(), 0u);
    }
}

// A status file of count packages p<i>, each with the version <state>-<i>; every state has
// the same size, so that only the file's times tell a rewrite.
std::string statusOfState(int count, char state) {
    // The state is the first character of the version and fills the description, so p17 in state a
    // has the version a-17. Since each state is one character, both texts have the same length and
    // each stanza the same offset in either.
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "Package: p" + std::to_string(i) +
                "\nStatus: install ok installed\nVersion: " + state + "-" + std::to_string(i) +
                "\nDescription: " + std::string(40, state) + "\n\n";
    }
    return text;
}

// How the versions read agree with one state: the states met, and the versions missing. A
// version that names another package counts as a state of its own.
struct StatesRead {
    // Holds 'a' or 'b' for versions that fit their package and '?' for those that do not.
    std::set<char> states;
    std::size_t missing = 0;
};

// The packages in the order read: in the file's order, or from the last back to the first.
StatesRead statesRead(StatusDatabase& database, bool backwards = false) {
    StatesRead read;
    const std::size_t count = database.packageCount();
    for (std::size_t at = 0; at < count; ++at) {
        const std::size_t package = backwards ? count - 1 - at : at;
        std::wstring version;
        std::wstring name;
        // Counted as missing if either read fails, for without the name the version cannot be
        // checked against its package.
        if (!database.getField(package, "Version", version) ||
            !database.getField(package, "Package", name)) {
            ++read.missing;
            continue;
        }
        // For a-17 the part from position 2 is 17, which has to give the name p17. The size is
        // tested first because substr(2) throws on a shorter text. A value read at a shifted
        // offset would fail this and count as '?'.
        const bool matches = version.size() > 2 && name == L"p" + version.substr(2);
        read.states.insert(matches ? static_cast<char>(version[0]) : '?');
    }
    return read;
}

// Values are read again from the file at their offsets: one rewritten in place after it was
// indexed gives values of the indexed state or none, and says why.
TEST_F(AdminDirFiles, ValuesComeFromOneStateOfTheFile) {
    constexpr int Packages = 20000;
    writeFile(dir() + "/status", statusOfState(Packages, 'a'));
    StatusDatabase database("amd64");
    std::string error;
    ASSERT_EQ(load(database, error), StatusDatabase::LoadResult::Loaded) << error;
    // Read in either order, values of an unchanged file are whole and right.
    for (const bool backwards : {true, false}) {
        const StatesRead read = statesRead(database, backwards);
        EXPECT_EQ(read.states, std::set<char>{'a'});
        EXPECT_EQ(read.missing, 0u);
    }
    std::wstring first;
    // The last read before the rewrite. The checks after it want exactly {'a'}, so at least one
    // value of the indexed state must still be given, and also want some values missing.
    ASSERT_TRUE(database.getField(0, "Version", first));
    {
        // Opening with ios::in as well keeps the old content, where a plain ofstream would empty
        // the file first. The rewrite thus stays in the same file at the same size. The inner
        // block closes the stream, so the text has been written before the values are read.
        std::ofstream rewrite(dir() + "/status", std::ios::binary | std::ios::in);
        rewrite << statusOfState(Packages, 'b');
    }
    const StatesRead read = statesRead(database);
    EXPECT_EQ(read.states, std::set<char>{'a'});
    EXPECT_GT(read.missing, 0u);
    // A missing value alone could mean a missing field; changeError() tells the two apart.
    EXPECT_THAT(database.changeError(),
                ::testing::HasSubstr(dir() + "/status changed after it was read"));

    // Cut short and shifted by an edit, the same.
    StatusDatabase again("amd64");
    writeFile(dir() + "/status", statusOfState(Packages, 'a'));
    ASSERT_EQ(load(again, error), StatusDatabase::LoadResult::Loaded) << error;
    ASSERT_TRUE(again.getField(0, "Version", first));
    // The added first line is 10 bytes long and shifts each stanza after it. The file is cut to a
    // third of this text and its first quarter overwritten, so it ends up as shifted stanzas of
    // state b followed by a rest of state a, and many indexed offsets lie past its end.
    const std::string edited = "X-Edit: e\n" + statusOfState(Packages, 'b');
    ::truncate((dir() + "/status").c_str(), static_cast<off_t>(edited.size() / 3));
    {
        std::ofstream rewrite(dir() + "/status", std::ios::binary | std::ios::in);
        rewrite << edited.substr(0, edited.size() / 4);
    }
    EXPECT_EQ(statesRead(again).states, std::set<char>{'a'});
    EXPECT_FALSE(again.changeError().empty());
}

// A writer rewrites the status file in place over and over, alternating two states, while it
// is loaded and its values read: each load gives one state, or fails saying the file kept
// changing; no load mixes them. (A file left at rest half rewritten is one state of its own,
// which no reader can tell from a mixture.)
TEST_F(AdminDirFiles, AFileRewrittenWhileItIsReadGivesOneStateOrAFailure) {
    constexpr int Packages = 30000;
    // The same size in both states, so the file's length cannot give a rewrite away.
    const std::string states[] = {statusOfState(Packages, 'a'), statusOfState(Packages, 'b')};
    const std::string path = dir() + "/status";
    writeFile(path, states[0]);
    std::atomic<bool> stop{false};
    // The thread uses the locals above by reference and has to be joined before they go. Until
    // then the test uses EXPECT and not ASSERT: an early return would destroy a running thread,
    // which ends the program.
    std::thread writer([&]() {
        const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        // Each state is written in one call, so that the file at rest holds one of them.
        for (std::size_t round = 1; file >= 0 && !stop; ++round) {
            const std::string& text = states[round % 2];
            if (::pwrite(file, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
                break;
            }
        }
        if (file >= 0) {
            ::close(file);
        }
    });
    std::size_t loaded = 0;
    std::size_t failed = 0;
    // Which outcome a run has depends on timing, so both are accepted and neither has a required
    // count.
    for (int run = 0; run < 12; ++run) {
        StatusDatabase database("amd64");
        std::string error;
        const auto result = load(database, error);
        if (result != StatusDatabase::LoadResult::Loaded) {
            EXPECT_EQ(result, StatusDatabase::LoadResult::Failed);
            EXPECT_THAT(error, ::testing::HasSubstr(path + " changed while it was read"));
            ++failed;
            continue;
        }
        ++loaded;
        const StatesRead read = statesRead(database);
        EXPECT_EQ(database.packageCount(), static_cast<std::size_t>(Packages));
        // No state at all is allowed too: the file may change so early that every value is
        // missing.
        EXPECT_LE(read.states.size(), 1u) << "run " << run;
        EXPECT_EQ(read.states.count('?'), 0u) << "run " << run;
        // Has to hold both ways: values are missing exactly when the database reports a change.
        EXPECT_EQ(read.missing > 0, !database.changeError().empty()) << "run " << run;
    }
    // With the writer stopped and joined the file is at rest, so the load that follows has no
    // excuse to fail or to miss a value.
    stop = true;
    writer.join();
    EXPECT_EQ(loaded + failed, 12u);
    StatusDatabase database("amd64");
    std::string error;
    ASSERT_EQ(load(database, error), StatusDatabase::LoadResult::Loaded) << error;
    EXPECT_EQ(statesRead(database).missing, 0u);
}

// The size a file reports only guides the read: a file of /proc reports none, and a file may
// be larger than one read or its first room.
TEST_F(AdminDirFiles, FilesAreReadWholeWhateverTheSizeTheyReport) {
    std::string lines;
    while (lines.size() < 600 * 1024) {
        lines += "Line " + std::to_string(lines.size()) + "\n";
    }
    const std::string written = dir() + "/lines";
    writeFile(written, lines);
    Dpkg::FileBytes bytes;
    std::string error;
    // The same buffer serves a long file, a short one and the long one again, so bytes left from
    // an earlier read would show as well.
    for (const std::string& path : {written, std::string("/proc/self/maps"), written}) {
        ASSERT_EQ(Dpkg::readFile(RootDir("/"), path, 64, bytes, error), Dpkg::ReadResult::Read)
            << error;
        const std::string expected = path == written ? lines : testsupport::readFile(path);
        EXPECT_GT(bytes.size(), 0u) << path;
        // The memory map may change between the two reads, so just its first 32 bytes are
        // compared; the written file is compared whole below.
        EXPECT_EQ(bytes.view().substr(0, 32), std::string_view(expected).substr(0, 32)) << path;
        if (path == written) {
            EXPECT_EQ(bytes.view(), expected);
        }
    }
    // The last line has 65 bytes and no line feed, one more than the 64 allowed. It shows that the
    // bound also holds for a line that the end of the file closes.
    writeFile(written, lines + std::string(65, 'x'));
    EXPECT_EQ(Dpkg::readFile(RootDir("/"), written, 64, bytes, error), Dpkg::ReadResult::Failed);
    EXPECT_THAT(error, ::testing::HasSubstr("holds a line longer than 64 bytes"));
}

TEST_F(AdminDirFiles, JournalsAreClosedOnceRead) {
    writeFile(dir() + "/status", "Package: base\nStatus: install ok installed\n");
    // Far more journals than the 64 open files allowed below, so a load that kept each one open
    // would run out of descriptors.
    constexpr int Journals = 300;
    for (int i = 0; i < Journals; ++i) {
        writeFile(dir() + "/updates/" + std::to_string(1000 + i),
                  "Package: j" + std::to_string(i) + "\nStatus: install ok installed\n");
    }
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit low = original;
    // Lowers the soft limit and leaves the hard one, so the process may raise it again without
    // privilege.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    StatusDatabase database("amd64");
    std::string error;
    // Kept in a variable so that the old limit is back before the checks run; they and the tests
    // after this one may need to open files.
    const auto result = load(database, error);
    ::setrlimit(RLIMIT_NOFILE, &original);
    EXPECT_EQ(result, StatusDatabase::LoadResult::Loaded) << error;
    EXPECT_EQ(database.packageCount(), Journals + 1u);
}

TEST_F(AdminDirFiles, PurlFollowsTheRootsOsRelease) {
    // Covers the parts of a purl: the plus sign in 2.3+dfsg is written as %2B while the colon and
    // the tilde stay, the zero epoch of 0:4.0 is dropped, and "bare", with neither version nor
    // architecture, has no @ part and no arch.
    const std::string packages =
        "Package: libfoo\nStatus: install ok installed\nArchitecture: amd64\nMulti-Arch: same\n"
        "Version: 1:2.3+dfsg-1~bpo12\n\nPackage: tool\nStatus: install ok installed\n"
        "Architecture: all\nVersion: 0:4.0\n\nPackage: bare\nStatus: install ok installed\n";
    // A null text means that the file is not written. The purls are in list order (bare, libfoo,
    // tool), not in the order of the stanzas above.
    struct Case {
        const char* name;
        const char* etc;
        const char* usrLib;
        std::vector<std::optional<std::wstring>> purls;
    };
    // VERSION_ID is the release where it is given, else the code name is. Adjacent quoted parts
    // join as in a shell, so '1''2' gives 12, and what follows # is ignored. Without any
    // os-release the field fails for each package, since there is no distribution to name.
    const Case cases[] = {
        {"numbered release",
         "NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=\"12\"\n",
         nullptr,
         {L"pkg:deb/debian/bare?distro=debian-12",
          L"pkg:deb/debian/libfoo@1:2.3%2Bdfsg-1~bpo12?arch=amd64&distro=debian-12",
          L"pkg:deb/debian/tool@4.0?arch=all&distro=debian-12"}},
        {"release by code name, from usr/lib",
         nullptr,
         "ID='Ubuntu'\nVERSION_CODENAME=noble\n",
         {L"pkg:deb/ubuntu/bare?distro=ubuntu-noble",
          L"pkg:deb/ubuntu/libfoo@1:2.3%2Bdfsg-1~bpo12?arch=amd64&distro=ubuntu-noble",
          L"pkg:deb/ubuntu/tool@4.0?arch=all&distro=ubuntu-noble"}},
        {"comments and quotes as a shell reads them",
         "# ID=commented\nID=\"debian\" # the vendor\nVERSION_ID='1''2'\n",
         nullptr,
         {L"pkg:deb/debian/bare?distro=debian-12",
          L"pkg:deb/debian/libfoo@1:2.3%2Bdfsg-1~bpo12?arch=amd64&distro=debian-12",
          L"pkg:deb/debian/tool@4.0?arch=all&distro=debian-12"}},
        {"no os-release", nullptr, nullptr, {std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const Case& each : cases) {
        ScratchDir root;
        if (each.etc != nullptr) {
            writeFile(root.path() + "/etc/os-release", each.etc);
        }
        if (each.usrLib != nullptr) {
            writeFile(root.path() + "/usr/lib/os-release", each.usrLib);
        }
        StatusDatabase database("amd64");
        database.setRoot(root.path());
        database.addText(packages);
        ASSERT_EQ(database.packageCount(), 3u);
        for (std::size_t package = 0; package < 3; ++package) {
            EXPECT_EQ(field(database, database.code(package), "purl"), each.purls[package])
                << each.name;
        }
    }
}

// A synopsis is split once per run: the packages that share it still get their own lists.
TEST_F(AdminDirFiles, LicenseSynopsesSharedByPackagesKeepEachPackagesOrder) {
    const std::string header = "Format: https://example.invalid/copyright-format/1.0/\n\n";
    writeFile(dir() + "/usr/share/doc/a/copyright",
              header + "Files: *\nLicense: GPL-2+ or Expat\n\nFiles: x\nLicense: Zlib\n");
    // Lists Expat first and then the synopsis that package a also has, with other spacing around
    // it. Expat is already in the list by then and is not repeated, so b gives MIT before
    // GPL-2.0-or-later.
    writeFile(dir() + "/usr/share/doc/b/copyright",
              header + "Files: *\nLicense: Expat\n\nFiles: y\nLicense:  GPL-2+ or Expat \n");
    StatusDatabase database("amd64");
    database.setRoot(dir());
    database.addText(
        "Package: a\nStatus: install ok installed\n\n"
        "Package: b\nStatus: install ok installed\n");
    EXPECT_EQ(field(database, L"a", "License"), L"GPL-2.0-or-later, MIT, Zlib");
    EXPECT_EQ(field(database, L"b", "License"), L"MIT, GPL-2.0-or-later");
    // Asked again after b, to show that making b's list did not alter what a gets from the shared
    // synopsis.
    EXPECT_EQ(field(database, L"a", "License"), L"GPL-2.0-or-later, MIT, Zlib");
}

TEST_F(AdminDirFiles, LicenseListsTheNamesOfAMachineReadableCopyright) {
    const std::string header =
        "Format: https-or-not://example.invalid/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: x\n\n";
    struct Case {
        const char* name;
        std::optional<std::string> copyright;
        std::optional<std::wstring> license;
    };
    // Names are matched without regard to case, so gpl-2+ adds nothing after GPL-2+. An indented
    // "License:" is continuation text, and one in the middle of a Comment is no field either.
    // "GPL-3+ with OpenSSL exception" stays whole. The length 19 covers a line with a NUL byte in
    // its field name, which is read as "license" up to the NUL and so adds MPL-2.0, while
    // "Licensed" is another name.
    const Case licences[] = {
        {"exact SPDX names mapped, others kept, each once",
         header + "Files: *\nLicense: GPL-2+\n\nFiles: a\nLicense: Expat\n\nFiles: b\n"
                  "License: gpl-2+\n\nLicense: GPL-2+\n The text.\n .\n License: not a field\n\n"
                  "Files: c\nLicense: public-domain\n",
         L"GPL-2.0-or-later, MIT, public-domain"},
        {"expressions split, exceptions kept",
         header + "Files: *\nLicense: GPL-2+ or Artistic-2.0, and BSD-3-clause\n\n"
                  "Files: d\nLicense: GPL-3+ with OpenSSL exception\n\n"
                  "Files: e\nLicense: (LGPL-2.1 or LGPL-3)\n",
         L"GPL-2.0-or-later, Artistic-2.0, BSD-3-Clause, GPL-3+ with OpenSSL exception, "
         L"LGPL-2.1-only, LGPL-3.0-only"},
        {"every License line is found, whatever else has a colon",
         "Format: https://example.invalid/copyright-format/1.0/\nLicense: ISC\n\n"
         "Files: *\nCopyright: 2020 X <https://x.invalid>\nComment: see License: Zlib\n"
         "License: GPL-2\r\n text with a colon: here\nLicensed: no\n" +
             std::string("license\0x: MPL-2.0\n", 19) + "License: Apache-2.0",
         L"ISC, GPL-2.0-only, MPL-2.0, Apache-2.0"},
        {"free-form copyright",
         std::string("This package was debianized by someone.\n\n"
                     "License: GPL-2+\n"),
         L""},
        {"no copyright file", std::nullopt, std::nullopt},
    };
    for (const Case& each : licences) {
        ScratchDir root;
        if (each.copyright) {
            // The directory is named after the package alone, although the code looked up below is
            // pkg:i386.
            writeFile(root.path() + "/usr/share/doc/pkg/copyright", *each.copyright);
        }
        StatusDatabase database("amd64");
        database.setRoot(root.path());
        database.addText(
            "Package: pkg\nStatus: install ok installed\nArchitecture: i386\n"
            "Multi-Arch: same\n");
        EXPECT_EQ(field(database, L"pkg:i386", "License"), each.license) << each.name;
    }
}

// A database dpkg-query accepts, with the messes it accepts and every status.
class FixtureAdminDir : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DpkgTest::haveDpkgQuery()) {
            REFERENCE_MISSING() << "dpkg-query is not installed";
        }
        m_Native = DpkgTest::nativeArchitecture();
        // Has to differ from the native architecture, or the packages meant to be foreign would
        // lose their suffix.
        m_Foreign = m_Native == "armhf" ? "i386" : "armhf";
        m_Dir = m_Scratch.path() + "/admin";
        const std::string status =
            "Package: alpha\nStatus: install ok installed\nPriority: optional\n"
            "Section: utils\nInstalled-Size: 0012\nMaintainer: A <a@example.org>\n"
            "Architecture: " +
            m_Native +
            "\nVersion: 0:1.0-1\nDepends: libc6 (>= 2.0), foo | bar\n"
            "Description: first line  \n second line\n .\n\t third  \nX-Custom: hello\n   world\n"
            "Conffiles:\n /etc/alpha.conf 0123456789abcdef0123456789abcdef\n"
            " /etc/old.conf 0123456789abcdef0123456789abcdef obsolete\n"
            "Homepage: https://example.org/alpha\n\n"
            "Package: beta\nStatus: deinstall ok config-files\nArchitecture: " +
            m_Foreign +
            "\nVersion: 2.0\nSource: bsrc (1.9)\nMulti-Arch: same\nMaintainer: B <b@x>\n"
            "Description: beta\n\n"
            "Package: gamma\nStatus: purge ok not-installed\nArchitecture: " +
            m_Native +
            "\n\n"
            "Package: delta\nStatus: install reinstreq half-installed\nArchitecture: all\n"
            "Version: 3\n\n"
            "Package: eps\nStatus: hold ok installed\nArchitecture: " +
            m_Foreign +
            "\nVersion: 1:1\nSource: esrc\nMaintainer: E <e@x>\nDescription: e\nEssential: Yes\n\n"
            "Package: zeta\nStatus: install ok triggers-pending\nArchitecture: " +
            m_Native +
            "\nMulti-Arch: Same\nVersion: 1\nTriggers-Pending: t1 t2  t3\n"
            "Maintainer: Z <z@x>\ndescription: z\n\n"
            "Package: Upper\nStatus: install ok unpacked\nArchitecture: " +
            m_Native +
            "\nVersion: 5\nPRIORITY: Extra\nmaintainer: U <u@x>\nDescription: caf\xc3\xa9\n\n"
            "Package: journal\nStatus: install ok installed\nArchitecture: " +
            m_Native + "\nVersion: 1\nX-Old: gone\n";
        writeFile(m_Dir + "/status", status);
        // The journals apply in the order of their names, so "journal" goes from version 1 through
        // 2 to 3 and loses X-Old on the way. Had tmp.i been applied too, its version would be 99.
        writeFile(
            m_Dir + "/updates/0000",
            "Package: journal\nStatus: install ok half-configured\nArchitecture: " + m_Native +
                "\nVersion: 2\n\nPackage: added\nStatus: install ok installed\n"
                "Architecture: " +
                m_Native +
                "\nVersion: 9\nMaintainer: N <n@x>\n"
                "Description: added by the journal\n");
        writeFile(m_Dir + "/updates/0001",
                  "Package: journal\nStatus: install ok installed\nArchitecture: " + m_Native +
                      "\nVersion: 3\nMaintainer: J <j@x>\nDescription: j\n");
        writeFile(m_Dir + "/updates/tmp.i", "Package: journal\nVersion: 99\n");
        writeFile(m_Dir + "/info/format", "1\n");
        // beta has two lists with different times and contents, so taking the wrong one shows in
        // db-fsys:Last-Modified and db-fsys:Files.
        const std::pair<std::string, long> lists[] = {{"alpha", 1700000000},
                                                      {"beta:" + m_Foreign, 1700000100},
                                                      {"beta", 1600000000},
                                                      {"zeta:" + m_Native, 1700000200},
                                                      {"eps", 1700000300}};
        for (const auto& [name, time] : lists) {
            const std::string path = m_Dir + "/info/" + name + ".list";
            writeFile(path, "/.\n/usr\n\n/usr/share/" + name + "\n");
            // Comes after the write, which would set the time to now. The time is fixed so that
            // each package has a known one of its own.
            std::system(("touch -d @" + std::to_string(time) + " '" + path + "'").c_str());
        }
    }

    ScratchDir m_Scratch;
    std::string m_Native;
    std::string m_Foreign;
    std::string m_Dir;
};

TEST_F(FixtureAdminDir, EveryListedPackageAndFieldMatchesDpkgQuery) {
    StatusDatabase database(m_Native);
    std::string error;
    ASSERT_EQ(database.load(m_Dir, {}, error), StatusDatabase::LoadResult::Loaded) << error;

    std::set<std::wstring> listed;
    for (std::size_t i = 0; i < database.packageCount(); ++i) {
        if (database.state(i) != PackageState::NotInstalled) {
            listed.insert(database.code(i));
        }
    }
    std::set<std::wstring> expected;
    for (const auto& [code, value] : DpkgTest::dpkgQuery(m_Dir, "Version")) {
        expected.insert(wide(code));
    }
    ASSERT_EQ(listed, expected);
    // Nine stanzas name eight packages in the status file and one in the journals; gamma is not
    // installed and drops out, which leaves eight.
    ASSERT_EQ(listed.size(), 8u);

    for (const char* name : {"binary:Package",
                             "binary:Synopsis",
                             "binary:Summary",
                             "source:Package",
                             "source:Version",
                             "source:Upstream-Version",
                             "db:Status-Abbrev",
                             "db:Status-Want",
                             "db:Status-Status",
                             "db:Status-Eflag",
                             "db-fsys:Last-Modified",
                             "db-fsys:Files",
                             "Package",
                             "Version",
                             "Architecture",
                             "Maintainer",
                             "Description",
                             "Priority",
                             "Section",
                             "Installed-Size",
                             "Homepage",
                             "Essential",
                             "Multi-Arch",
                             "Status",
                             "Conffiles",
                             "Triggers-Pending",
                             "Depends",
                             "Source",
                             "X-Custom",
                             "X-Old",
                             "description"}) {
        for (const auto& [code, value] : DpkgTest::dpkgQuery(m_Dir, name)) {
            // dpkg-query prints nothing for a field that a package lacks, so here a failed lookup
            // counts as an empty value.
            EXPECT_EQ(field(database, wide(code), name).value_or(L""), wide(value))
                << code << " " << name;
        }
    }
}

// The C string literal that starts at text[at], its opening quote; at moves past its end.
std::string cLiteral(const std::string& text, std::size_t& at) {
    std::string value;
    // Starts behind the opening quote. A backslash takes the next character with it, so an escaped
    // quote does not end the literal; \t and \n are translated and any other character stands for
    // itself. Without a closing quote the value runs to the end of the text.
    for (++at; at < text.size() && text[at] != '"'; ++at) {
        if (text[at] == '\\' && at + 1 < text.size()) {
            ++at;
            value += text[at] == 't' ? '\t' : text[at] == 'n' ? '\n' : text[at];
        } else {
            value += text[at];
        }
    }
    ++at;
    return value;
}

// The last literal at or before end that follows the opening text.
std::string literalBefore(const std::string& text, std::size_t end, const std::string& opening) {
    std::size_t at = text.rfind(opening, end);
    // The opening text has to end with the quote, since cLiteral() starts from that position. If
    // the opening is not found, the start is the end of the text and the result is empty.
    at = at == std::string::npos ? text.size() : at + opening.size() - 1;
    return cLiteral(text, at);
}

// The versions that dpkg's version unit test parses, its loops over characters expanded,
// each with whether dpkg refuses it (an error follows, where dpkg-query stops reading).
std::vector<std::pair<std::string, bool>> dpkgVersionCases(const std::string& source) {
    std::vector<std::pair<std::string, bool>> cases;
    const std::string call = "parseversion(&a, ";
    for (std::size_t at = source.find(call); at != std::string::npos; at = source.find(call, at)) {
        at += call.size();
        // The verdict is the first test_ call after the semicolon that ends the parse: test_error
        // means refused, anything else accepted. A parse with no such call after it would make
        // compare() throw.
        const std::size_t check = source.find("test_", source.find(';', at));
        const bool refused = source.compare(check, 10, "test_error") == 0;
        if (source[at] == '"') {
            cases.emplace_back(cLiteral(source, at), refused);
            continue;
        }
        // Here the argument is a variable: a pattern copied with strdup, in which a loop sets one
        // position to each of several characters. The nearest pattern, index and character list
        // before the call are used. For example, the pattern 0:0-0 with index 2 and the characters
        // "ab" gives 0:a-0 and 0:b-0.
        const std::string pattern = literalBefore(source, at, "strdup(\"");
        const std::size_t index = static_cast<std::size_t>(
            std::atoi(source.c_str() + source.rfind("verstr[", at) + std::strlen("verstr[")));
        for (const char c : literalBefore(source, at, "for (p = \"")) {
            std::string version = pattern;
            version.at(index) = c;
            cases.emplace_back(version, refused);
        }
    }
    return cases;
}

// One database of a package per version that dpkg accepts, among them those of dpkg's own unit
// test, and packages whose name or status dpkg reads in a form of its own.
TEST(GeneratedDatabase, VersionsNamesAndStatusesMatchDpkgQuery) {
    std::ifstream file(RAVLON_DPKG_SOURCE "/lib/dpkg/t/t-version.c");
    const std::string source{std::istreambuf_iterator<char>(file), {}};
    if (source.empty() || !DpkgTest::haveDpkgQuery()) {
        REFERENCE_MISSING() << "no dpkg-query or no dpkg source in " RAVLON_DPKG_SOURCE;
    }
    std::vector<std::pair<std::string, bool>> versions = dpkgVersionCases(source);
    // If the C source were laid out so that the text search no longer matched, few cases would be
    // left and the test would pass without testing much.
    ASSERT_GT(versions.size(), 60u);
    for (const char* own : {"0:1:2", "01:2", "00:1.0-1", "1:2:3-4", "0:0-0:0", "007:a"}) {
        versions.emplace_back(own, false);
    }
    std::string status;
    std::size_t accepted = 0;
    for (const auto& [version, refused] : versions) {
        // A refused version is left out because dpkg-query would stop at it and list nothing. The
        // packages are numbered by accepted versions, so the names v0, v1 and so on have no gaps.
        if (!refused) {
            status += "Package: v" + std::to_string(accepted++) +
                      "\nStatus: install ok installed\nVersion: " + version + "\n\n";
        }
    }
    status +=
        "Package: lib_underscore\nStatus: install ok installed\nVersion: 1.0-1\n\n"
        "Package: Capital\nStatus: Install OK Installed\nVersion: 1\n\n"
        "Package: shouting\nStatus: HOLD REINSTREQ HALF-CONFIGURED\nVersion: 1\n\n"
        "Package: mixed\nStatus: DeInstall ok Config-Files\nVersion: 1\n";
    ScratchDir scratch;
    writeFile(scratch.path() + "/status", status);
    StatusDatabase database(DpkgTest::nativeArchitecture());
    std::string error;
    ASSERT_EQ(database.load(scratch.path(), {}, error), StatusDatabase::LoadResult::Loaded)
        << error;

    std::set<std::wstring> listed;
    for (std::size_t i = 0; i < database.packageCount(); ++i) {
        // Just the installed ones are compared, on both sides: "shouting" is half configured and
        // "mixed" has its configuration files left.
        if (database.state(i) == PackageState::Installed) {
            listed.insert(database.code(i));
        }
    }
    std::set<std::wstring> expected;
    for (const auto& [code, value] : DpkgTest::dpkgQuery(scratch.path(), "db:Status-Status")) {
        if (value == "installed") {
            expected.insert(wide(code));
        }
    }
    EXPECT_EQ(listed, expected);
    // One package per accepted version, plus lib_underscore and Capital, which are installed too.
    // It also fails when dpkg-query refused the database and gave an empty list.
    ASSERT_EQ(expected.size(), accepted + 2);
    for (const char* name : {"Version", "Status", "db:Status-Abbrev", "db:Status-Want",
                             "db:Status-Eflag", "db:Status-Status", "binary:Package"}) {
        for (const auto& [code, value] : DpkgTest::dpkgQuery(scratch.path(), name)) {
            // Unlike an empty default, "[none]" makes a failed lookup differ from a field that
            // dpkg-query prints as empty.
            EXPECT_EQ(field(database, wide(code), name).value_or(L"[none]"), wide(value))
                << code << " " << name;
        }
    }
}

// The real database of this machine, for every field of the default Software table.
TEST(MachineDatabase, DefaultTableFieldsMatchDpkgQuery) {
    if (!DpkgTest::haveDpkgQuery() || ::access("/var/lib/dpkg/status", R_OK) != 0) {
        REFERENCE_MISSING() << "no readable dpkg database";
    }
    StatusDatabase database(DpkgTest::nativeArchitecture());
    std::string error;
    ASSERT_EQ(database.load("/var/lib/dpkg", {}, error), StatusDatabase::LoadResult::Loaded)
        << error;
    const auto installed = DpkgTest::dpkgQuery("/var/lib/dpkg", "db:Status-Status");
    // An empty answer means that dpkg-query failed, and each loop below would then run zero times
    // and pass.
    ASSERT_FALSE(installed.empty());
    std::set<std::wstring> listed;
    for (std::size_t i = 0; i < database.packageCount(); ++i) {
        if (database.state(i) != PackageState::NotInstalled) {
            listed.insert(database.code(i));
        }
    }
    std::set<std::wstring> expected;
    for (const auto& [code, status] : installed) {
        expected.insert(wide(code));
    }
    // Compared as sets, so the order of the two lists does not matter here. Packages that are not
    // installed are left out of ours first, since dpkg-query does not list them.
    EXPECT_EQ(listed, expected);

    for (const char* name :
         {"Version",       "Architecture",    "source:Package",   "source:Version",
          "Section",       "Priority",        "Installed-Size",   "Maintainer",
          "Homepage",      "binary:Synopsis", "db:Status-Status", "db-fsys:Last-Modified",
          "db-fsys:Files", "Depends",         "Pre-Depends",      "Recommends",
          "Suggests",      "Breaks",          "Conflicts",        "Replaces",
          "Provides"}) {
        std::size_t mismatches = 0;
        for (const auto& [code, value] : DpkgTest::dpkgQuery("/var/lib/dpkg", name)) {
            const std::wstring ours = field(database, wide(code), name).value_or(L"");
            // Each mismatch is counted but the first five of a field are printed, so one wrong
            // rule does not flood the output on a machine with thousands of packages. The check
            // after the loop gives the full number.
            if (ours != wide(value) && ++mismatches <= 5) {
                ADD_FAILURE() << code << " " << name << ": dpkg-query says \"" << value << "\"";
            }
        }
        EXPECT_EQ(mismatches, 0u) << name;
    }
}

}  // namespace
