// Relation fields and versions, against dpkg itself: the cases of dpkg's own dependency test
// suite (the ones its database reader accepts) printed by dpkg-query, and versions ordered by
// dpkg --compare-versions.
#include <qor/Utf8.h>
#include "DpkgTestSupport.h"
#include "Reference.h"
#include "Relations.h"
#include "StatusDatabase.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using Dpkg::StatusDatabase;
using DpkgTest::ScratchDir;
using DpkgTest::writeFile;

namespace {

std::string valueOf(StatusDatabase& database, const std::string& code, const std::string& name) {
    std::wstring wideCode;
    decodeUtf8(code, wideCode, NulByte::Keep);
    std::wstring value;
    const std::size_t package = database.find(wideCode);
    if (package == StatusDatabase::npos || !database.getField(package, name, value)) {
        return "<none>";
    }
    std::string bytes;
    encodeUtf8(value, bytes);
    return bytes;
}

// A stanza value: continuation lines indented.
std::string stanzaValue(const std::string& value) {
    // A space after each line feed turns the rest of the value into continuation lines:
    // "(>=\n1.3)" is written as "(>=\n 1.3)". Without it, the text after the line feed would start
    // a line of its own in the stanza and the value would end early.
    std::string indented;
    for (const char c : value) {
        indented += c;
        if (c == '\n') {
            indented += ' ';
        }
    }
    return indented;
}

struct FieldCase {
    const char* field;
    // May hold bare line feeds; stanza() indents what follows them when it writes the value.
    std::string value;
};

// Accepted by dpkg's database reader: each is a package of one database.
const std::vector<FieldCase>& acceptedCases() {
    // The position in this list names the package, so entry 0 becomes case0. The test below also
    // asks for case0 and case23 by number, so an entry put in before those must move the numbers
    // there too.
    static const std::vector<FieldCase> cases = {
        {"Depends", "a (>=1.0),b|c (> 2)"},
        {"Depends", "pkgz, pkgz | pkgb, pkgz | pkga, pkga (>= 1.0), pkgz (<= 2.0)"},
        {"Depends", "libatk1.0-0 (>> 1.10), libc6, libcairo2"},
        {"Depends", "python (>= 2.5)"},
        {"Depends", "a|b (>=1.0)|c (>= 2.0)"},
        {"Depends", "x|y|a|b|c (<= 0.5)|c (>=1.5)|d|e"},
        {"Depends", "libcairo2:any"},
        {"Depends", "libcairo2:native"},
        {"Depends", "libcairo2:amd64"},
        {"Depends",
         "libc6 (>= 2.3), libc6 (>= 2.6-1), mypackage (>=\n1.3), myvirtual | something, python "
         "(>= 2.5), mypackage2, pkg-ma-foreign,\npkg-ma-foreign2, pkg-ma-allowed:any, "
         "pkg-ma-allowed2, pkg-ma-allowed3"},
        {"Depends", "myvirtual (>= 1.0) | other"},
        {"Depends", "myvirtual2 (>= 0.0) | other"},
        {"Depends", "myvirtual3 (= 2.0-1)"},
        {"Depends",
         "libc6 (>> 2.3), libc6 (>= 2.6-1), fake (<< 2.0),\nfake(>> 3.0), fake (= 2.5), python "
         "(<< 2.5), python (= 2.4)"},
        {"Depends", "sipsak (<= 0.9.6-2.1), sipsak (<= 0.9.6-2.2)"},
        {"Depends", "abc | xyz, two, abc"},
        {"Depends", "pkg, pkg:any"},
        {"Depends", "pkg:amd64, pkg:any, pkg:i386"},
        {"Depends", "pkg | pkg:any"},
        {"Depends", "pkg:amd64 | pkg:i386 | pkg:any"},
        {"Depends", "pkg, pkg (= 1.0)"},
        {"Depends", "package (=   1.0  )"},
        {"Depends", "a, b:armel, c | d:armhf, d:mips (>> 1.2)"},
        {"Depends", "Upper (< 1:2.0-1), bare (1.0), zero (>= 0:1.0), colon (= 0:1:2), lib_u"},
        {"Depends", ""},
        {"Pre-Depends", "libc6(>=2.36),  dpkg ( >= 1.15.6~ )"},
        {"Recommends", "a|b"},
        {"Suggests", "a (<<1~)"},
        {"Enhances", "a:any"},
        {"Breaks", "a (<< 1), b"},
        {"Conflicts", "a,b (>>2)"},
        {"Replaces", "a:any (<<1)"},
        {"Provides", "myvirtual2 (= 1.0-1), myvirtual,virt3(=2)"},
        {"Built-Using", "gcc-12 (=12.2.0-14),  b|c"},
    };
    return cases;
}

// Refused by dpkg's database reader; kept as written.
const std::vector<FieldCase>& refusedCases() {
    static const std::vector<FieldCase> cases = {
        {"Depends", ", , libgtk2.0-common (= 2.10.13-1)  , libatk1.0-0 (>= 1.13.2)"},
        {"Depends", "self, @, @builddeps@"},
        {"Depends", "libc6 (>= 2.5) [!alpha !hurd-i386], libc6.1 [alpha]"},
        {"Depends", "dep1 <!stage1 !nocheck>, dep2 <stage1 !nocheck>"},
        {"Depends", "package (= 1.0) (>= 2.0)"},
        {"Depends", "a, foo\nbar, c"},
        {"Depends", "a,"},
        {"Depends", "a (>= )"},
        {"Depends", "a (>= 1.0"},
        {"Depends", "a (<> 1.0)"},
        {"Depends", "a:"},
        {"Depends", "a (>= 1:)"},
        {"Conflicts", "a | b"},
    };
    return cases;
}

// The text ends with a single line feed and no blank line, so a caller that joins several stanzas
// has to add the separator. Architecture all keeps the code a bare name on any native
// architecture, which lets the tests look up "case3" or "pkg" without a suffix.
std::string stanza(const std::string& name, const FieldCase& each) {
    return "Package: " + name + "\nStatus: install ok installed\nVersion: 1\nArchitecture: all\n" +
           each.field + ": " + stanzaValue(each.value) + "\n";
}

// All accepted values go into one database and dpkg-query runs once per field name, not once per
// value. Each answer therefore covers every package, and the inner loop picks out those whose case
// is about that field.
TEST(RelationFields, PrintedAsDpkgQueryPrintsThem) {
    if (!DpkgTest::haveDpkgQuery()) {
        REFERENCE_MISSING() << "dpkg-query is not installed";
    }
    ScratchDir scratch;
    const std::string dir = scratch.path() + "/admin";
    std::string status;
    const auto& cases = acceptedCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        status += stanza("case" + std::to_string(i), cases[i]) + "\n";
    }
    writeFile(dir + "/status", status);
    StatusDatabase database(DpkgTest::nativeArchitecture());
    std::string error;
    ASSERT_EQ(database.load(dir, {}, error), StatusDatabase::LoadResult::Loaded) << error;

    for (const char* field : {"Depends", "Pre-Depends", "Recommends", "Suggests", "Enhances",
                              "Breaks", "Conflicts", "Replaces", "Provides", "Built-Using"}) {
        const auto expected = DpkgTest::dpkgQuery(dir, field);
        // dpkg-query lists packages that lack the field too, so the count has to equal the number
        // of cases. One value that it refuses stops it for the whole database, and this check says
        // so before at() could throw on a missing code.
        ASSERT_EQ(expected.size(), cases.size()) << "dpkg-query refused the database";
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const std::string code = "case" + std::to_string(i);
            // Going through std::string compares the text; two const char pointers would be
            // compared by address.
            if (cases[i].field != std::string(field)) {
                continue;
            }
            EXPECT_EQ(valueOf(database, code, field), expected.at(code))
                << field << ": " << cases[i].value;
        }
    }
    EXPECT_EQ(valueOf(database, "case0", "Depends"), "a (>= 1.0), b | c (>= 2)");
    // Written out by hand to pin each rule: the name is lowered, "<" becomes "<=", a bare version
    // gets "=", and the zero epoch of 0:1.0 is dropped. That of 0:1:2 stays, since 1:2 would read
    // as epoch 1. The lower-case field name checks that lookup ignores case.
    EXPECT_EQ(valueOf(database, "case23", "depends"),
              "upper (<= 1:2.0-1), bare (= 1.0), zero (>= 1.0), colon (= 0:1:2), lib_u");
}

TEST(RelationFields, TextDpkgRefusesIsKeptAsWritten) {
    if (!DpkgTest::haveDpkgQuery()) {
        REFERENCE_MISSING() << "dpkg-query is not installed";
    }
    for (const FieldCase& each : refusedCases()) {
        // Each value gets a database of its own, because a shared one would be refused at its
        // first bad value and tell nothing about the others.
        ScratchDir scratch;
        const std::string dir = scratch.path() + "/admin";
        writeFile(dir + "/status", stanza("pkg", each));
        int exitStatus = 0;
        DpkgTest::run("dpkg-query --admindir='" + dir + "' -W >/dev/null 2>&1", &exitStatus);
        // Guards the list itself: a value that the installed dpkg accepts belongs in
        // acceptedCases().
        EXPECT_NE(exitStatus, 0) << "dpkg-query accepts " << each.value;

        StatusDatabase database(DpkgTest::nativeArchitecture());
        std::string error;
        ASSERT_EQ(database.load(dir, {}, error), StatusDatabase::LoadResult::Loaded) << error;
        // The expected text is the indented form, since the space after a line feed is part of
        // what the stanza holds: "a, foo\nbar, c" comes back as "a, foo\n bar, c".
        EXPECT_EQ(valueOf(database, "pkg", each.field), stanzaValue(each.value));
    }
}

// dpkg exits with 0 when the relation holds, so the three relations are tried in turn. If none
// holds, for instance because dpkg cannot run, the result is 2, which equals no sign that the test
// computes and so fails the comparison.
int dpkgOrder(const std::string& a, const std::string& b) {
    for (const auto& [relation, order] :
         std::vector<std::pair<const char*, int>>{{"lt", -1}, {"eq", 0}, {"gt", 1}}) {
        int status = 0;
        DpkgTest::run(
            "dpkg --compare-versions '" + a + "' " + relation + " '" + b + "' 2>/dev/null",
            &status);
        if (status == 0) {
            return order;
        }
    }
    return 2;
}

TEST(Versions, OrderedAsDpkgOrdersThem) {
    if (!DpkgTest::haveDpkgQuery()) {
        REFERENCE_MISSING() << "dpkg is not installed";
    }
    // Among the rules met: a tilde sorts before the end of the text (1.0~rc1 < 1.0), digits
    // compare as numbers (u14 > u4), a missing revision equals 0 (1:1.2.3 and 1:1.2.3-0), and
    // 0:1:2 has epoch 0, so it sorts before 1:2 with epoch 1.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"1.0", "1.0"},
        {"0:1.0", "1.0"},
        {"1.0-1", "1.0-2"},
        {"1:0", "2"},
        {"1.0~rc1", "1.0"},
        {"1.0~", "1.0~~"},
        {"1.0", "1.0+b1"},
        {"1.0a", "1.0+"},
        {"1.0", "1.0.0"},
        {"00", "0"},
        {"0-00", "00-0"},
        {"1.2.10", "1.2.9"},
        {"1:2.38.1-5+deb12u4", "1:2.38.1-5"},
        {"a", "b"},
        {"0:0-0-0", "0-0-0"},
        {"1.0-1~bpo1", "1.0-1"},
        {"2.36-9+deb12u14", "2.36-9+deb12u4"},
        {"1:1.2.3", "1:1.2.3-0"},
        {"3.0-1ubuntu1", "3.0-1"},
        {"0:1:2", "1:2"},
    };
    for (const auto& [a, b] : pairs) {
        Dpkg::Version left;
        Dpkg::Version right;
        std::string error;
        ASSERT_TRUE(Dpkg::parseVersion(a, left, error)) << a << ": " << error;
        ASSERT_TRUE(Dpkg::parseVersion(b, right, error)) << b << ": " << error;
        const int order = Dpkg::compareVersions(left, right);
        // Just the sign of compareVersions() counts, so it is reduced to -1, 0 or 1 before it is
        // compared with dpkgOrder().
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, dpkgOrder(a, b)) << a << " vs " << b;
    }
    // Each breaks one part: no text at all, a space inside, an epoch that is empty, not a number
    // or negative, nothing after the epoch, an empty revision, or an empty upstream part as in
    // "-1" and "1:-1". A refusal must also give a reason.
    for (const char* bad : {"", " ", "1.0 2", ":1", "a:1", "-1:1", "1:", "1.0-", "-1", "1:-1"}) {
        Dpkg::Version version;
        std::string error;
        EXPECT_FALSE(Dpkg::parseVersion(bad, version, error)) << "'" << bad << "'";
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
