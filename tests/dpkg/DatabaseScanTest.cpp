// The dpkg plug-in run by ravlon with a one-table configuration, against dpkg-query: dpkg's
// own test databases, and databases that must not give a silently wrong or empty table.
#include "AppDir.h"
#include "DpkgTestSupport.h"
#include "Reference.h"
#include "ScanFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::AppDir;
using testsupport::RunResult;

namespace {

// Parent folder of the databases that the parameterised test names. It is put between single
// quotes in a shell command, so the path must not hold a single quote itself.
const std::string TestDatabases = RAVLON_DPKG_TEST_DATABASES;

// Name, Version and the status abbreviation for every package, with that plug-in entry.
std::string configurationWith(const std::string& pluginEntry, const std::string& failOnError,
                              const std::string& extraColumn = "") {
    // The first argument of each column is the element name that reportRows() later looks for, and
    // infoName is the field asked of the plug-in. The three fields are the ones in the dpkg-query
    // format below, which is what makes the two listings comparable. An extraColumn follows them
    // as plain text and needs an id of its own; the tests use 4.
    const std::string columns =
        scan::column("Name",
                     "id=\"1\" infoName=\"binary:Package\" isKey=\"true\" type=\"S\" "
                     "value=\"\"") +
        scan::column("Version",
                     "id=\"2\" infoName=\"Version\" isKey=\"false\" type=\"S\" "
                     "value=\"\"") +
        scan::column("Abbrev",
                     "id=\"3\" infoName=\"db:Status-Abbrev\" isKey=\"false\" "
                     "type=\"S\" value=\"\"") +
        extraColumn;
    // The table refers to its provider by the name "Packages", so the two strings must stay the
    // same.
    return scan::document(pluginEntry,
                          scan::provider("Packages", "dpkg.packages", "dpkg.field",
                                         " type=\"all\" failOnError=\"" + failOnError + "\""),
                          scan::table("Software", "1", columns, {"Packages"}));
}

std::string configuration(const std::string& adminDir, const std::string& failOnError,
                          const std::string& extraColumn = "") {
    return configurationWith(
        scan::pluginSettings(
            "dpkg", {{"admindir", adminDir}, {"architecture", DpkgTest::nativeArchitecture()}}),
        failOnError, extraColumn);
}

// The values of one column of the report, in row order.
std::vector<std::string> column(const std::string& report, const std::string& name) {
    // The report is searched as text and not parsed, so values come back as they stand in it, with
    // XML entities not decoded.
    std::vector<std::string> values;
    const std::string open = "<" + name;
    const std::string close = "</" + name + ">";
    for (std::size_t at = report.find(open); at != std::string::npos;
         at = report.find(open, at + 1)) {
        const std::size_t after = at + open.size();
        // A longer element name can begin with the one wanted: a search for Name also hits Names.
        // Only a space, before attributes, or the closing bracket ends the name.
        if (after >= report.size() || (report[after] != ' ' && report[after] != '>')) {
            continue;
        }
        // When no closing bracket follows, start is npos and the search from there gives npos too,
        // so the next check drops the match before start + 1 could wrap to 0.
        const std::size_t start = report.find('>', after);
        const std::size_t end = report.find('<', start);
        // An element counts only when the next tag is its own end tag. One with child elements or
        // a self-closing one is skipped, while an empty pair of tags gives an empty string.
        if (end == std::string::npos || report.compare(end, close.size(), close) != 0) {
            continue;
        }
        values.push_back(report.substr(start + 1, end - start - 1));
    }
    return values;
}

// "code<TAB>version<TAB>abbreviation" per report row.
std::vector<std::string> reportRows(const std::string& report) {
    const auto names = column(report, "Name");
    const auto versions = column(report, "Version");
    const auto abbreviations = column(report, "Abbrev");
    std::vector<std::string> rows;
    // Values are paired by position, so each row must give all three elements: one that column()
    // skipped would shift those after it. A missing name becomes "?" so that the row still shows
    // up in the comparison.
    for (std::size_t i = 0; i < versions.size() && i < abbreviations.size(); ++i) {
        rows.push_back((i < names.size() ? names[i] : "?") + "\t" + versions[i] + "\t" +
                       abbreviations[i]);
    }
    return rows;
}

// GoogleTest makes a new fixture object for each test, so each has its own m_App.
class ScanOfDatabase : public ::testing::Test {
protected:
    // Writes the plug-in and the configuration anew on each call, so a test may change the
    // database and scan again. failOnError is the text of the attribute, not a bool.
    RunResult scanOf(const std::string& adminDir, const std::string& failOnError = "false",
                     const std::string& extraColumn = "") {
        m_App.copyPlugin(std::string(AppDir::buildDir()) + "/plugins/libdpkg.so");
        m_App.writeFile("ravlon.xml", configuration(adminDir, failOnError, extraColumn));
        return m_App.run({"-l", "medium"});
    }
    AppDir m_App;
};

// The parameter is a folder name under TestDatabases: the scan gets it as a full path, dpkg-query
// as a relative one.
class DpkgTestDatabase : public ScanOfDatabase,
                         public ::testing::WithParamInterface<const char*> {};

// dpkg-query's messages, one per element, with the indented second line joined to the first.
std::vector<std::string> messages(const std::string& errors, const std::string& kind) {
    std::vector<std::string> found;
    const std::string start = "dpkg-query: " + kind + ": ";
    for (std::size_t at = errors.find(start); at != std::string::npos;
         at = errors.find(start, at + 1)) {
        std::size_t end = errors.find('\n', at);
        // Without a final newline end is npos, the length becomes huge, and substr() cuts it at
        // the end of the text.
        std::string message = errors.substr(at + start.size(), end - at - start.size());
        // If the newline is the last character, end + 1 equals the size, which compare() accepts
        // and finds unequal to a space.
        if (end != std::string::npos && errors.compare(end + 1, 1, " ") == 0) {
            const std::size_t next = errors.find('\n', end + 1);
            message += ": " + errors.substr(end + 2, next - end - 2);
            message.erase(message.find("::"), 1);
        }
        found.push_back(message);
    }
    return found;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would never end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Rows are compared only when dpkg-query succeeded; its messages are looked for in the scan's log
// either way. Further records in that log do not fail the test.
TEST_P(DpkgTestDatabase, ListsWhatDpkgQueryListsAndReportsWhatItReports) {
    const std::string database = TestDatabases + "/" + GetParam();
    if (!AppDir::exists(database + "/status")) {
        REFERENCE_MISSING() << database << " is missing: setup.sh unpacks dpkg's source there";
    }
    if (!DpkgTest::haveDpkgQuery()) {
        REFERENCE_MISSING() << "dpkg-query is not installed";
    }
    // dpkg-query names the files with the admin directory as it was given.
    int status = -1;
    // LC_ALL=C keeps the words "error" and "warning" that messages() searches for untranslated.
    // The doubled backslashes leave the tab and newline escapes for dpkg-query to expand.
    const std::string query = "cd '" + TestDatabases +
                              "' && LC_ALL=C dpkg-query --admindir=" + GetParam() +
                              " -W -f='${binary:Package}\\t${Version}\\t${db:Status-Abbrev}\\n'";
    const std::string listed = DpkgTest::run(query + " 2>/dev/null", &status);
    // The order of the redirections matters: stderr first takes the place of stdout, and only then
    // is stdout dropped. The other way round both would be lost.
    const std::string errors = DpkgTest::run(query + " 2>&1 >/dev/null");

    const RunResult result = scanOf(database);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    if (status == 0) {
        EXPECT_EQ(reportRows(result.out), scan::lines(listed));
    }
    std::vector<std::string> expected;
    for (const std::string kind : {"error", "warning"}) {
        for (const std::string& message : messages(errors, kind)) {
            // The level takes exactly three characters, which the loop below splits off again. The
            // quote and the slash tie the replacement to the start of a quoted path, where the
            // relative folder becomes the full one that the scan was given.
            expected.push_back(
                (kind == "error" ? " E " : " W ") +
                replaced(message, "'" + std::string(GetParam()) + "/", "'" + database + "/"));
        }
    }
    // A dpkg-query that failed without a recognised message would leave nothing to compare, and
    // the test would pass unchecked.
    ASSERT_FALSE(expected.empty() && status != 0) << errors;
    for (const std::string& record : expected) {
        const std::string text = record.substr(3);
        const std::string level = record.substr(0, 3);
        // Text and level must be in the same line, so an error reported as a warning does not
        // count.
        bool seen = false;
        for (const std::string& line : scan::lines(result.err)) {
            seen = seen ||
                   (line.find(text) != std::string::npos && line.find(level) != std::string::npos);
        }
        EXPECT_TRUE(seen) << "no record" << level << "\"" << text << "\"\n" << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(TestDatabases, DpkgTestDatabase,
                         ::testing::Values("db-bogus-dupe-diff-single", "db-bogus-dupe-same-single",
                                           "db-bogus-multi", "db-bogus-multi-update",
                                           "db-bogus-single", "db-cross-multi-update",
                                           "db-cross-single-update", "db-dupe-multi",
                                           "db-field-blank-lines", "db-field-blank-lines-update"),
                         [](const auto& info) {
                             // GoogleTest does not accept hyphens in these names, so
                             // db-bogus-multi becomes db_bogus_multi. Names must still differ
                             // after that.
                             std::string name = info.param;
                             for (char& c : name) {
                                 c = c == '-' ? '_' : c;
                             }
                             return name;
                         });

TEST_F(ScanOfDatabase, StatusFileWithoutAPackageFailsTheProvider) {
    // The length is given because the text holds NUL bytes: without it the string would end after
    // the P, at 3 bytes instead of 10.
    m_App.writeFile("db/status", std::string("\xff\xfeP\0a\0c\0k\0", 10));
    const RunResult result = scanOf(m_App.file("db"), "true");
    EXPECT_EQ(result.exitCode, 52);
    EXPECT_EQ(scan::count(scan::lines(result.err), " E DpkgPlugin::load() "), 1) << result.err;
    EXPECT_EQ(scan::count(scan::lines(result.err), m_App.file("db/status") + " holds no package"),
              1)
        << result.err;
}

TEST_F(ScanOfDatabase, EmptyStatusFileIsAWarning) {
    // Both an empty file and one of blank lines give a warning only, so the exit code stays 0 even
    // with failOnError set.
    for (const std::string content : {"", "\n\n"}) {
        m_App.writeFile("db/status", content);
        const RunResult result = scanOf(m_App.file("db"), "true");
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(scan::count(scan::lines(result.err), " W DpkgPlugin::load() "), 1) << result.err;
        EXPECT_EQ(scan::count(scan::lines(result.err),
                              "the package database " + m_App.file("db") +
                                  " lists no package: its status file holds none"),
                  1)
            << result.err;
    }
}

// Two packages ask for the unknown field, so a warning per value would be counted twice. Their
// rows stay, with the column empty.
TEST_F(ScanOfDatabase, UnknownFieldGivesOneWarningPerRun) {
    m_App.writeFile("db/status",
                    "Package: a\nStatus: install ok installed\nVersion: 1\n\n"
                    "Package: b\nStatus: install ok installed\nVersion: 2\n");
    const RunResult result =
        scanOf(m_App.file("db"), "false",
               scan::column("Typo",
                            "id=\"4\" infoName=\"Versoin\" isKey=\"false\" type=\"S\" value=\"\""));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(scan::count(scan::lines(result.err), "unknown field \"Versoin\""), 1) << result.err;
    EXPECT_EQ(column(result.out, "Typo"), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(column(result.out, "Version"), (std::vector<std::string>{"1", "2"}));
}

// An apt list that cannot be read (here a folder) or decompressed leaves its packages without a
// Sha256: one warning names each, however many values were asked, and the other lists still
// give theirs.
TEST_F(ScanOfDatabase, EachAptListLeftOutIsOneWarning) {
    const std::string hash(64, 'a');
    m_App.writeFile("root/var/lib/dpkg/status",
                    "Package: a\nStatus: install ok installed\nVersion: 1\nArchitecture: all\n\n"
                    "Package: b\nStatus: install ok installed\nVersion: 2\nArchitecture: all\n");
    // The scan is told only the admin directory; these lists lie under the same root as that
    // directory.
    const std::string lists = "root/var/lib/apt/lists/";
    m_App.writeFile(lists + "good_binary-amd64_Packages",
                    "Package: a\nVersion: 1\nArchitecture: all\nSHA256: " + hash + "\n");
    m_App.writeFile(lists + "damaged_binary-amd64_Packages.gz", "\x1f\x8b not really gzip");
    // The file x is there only to make a folder that bears the name of a list.
    m_App.writeFile(lists + "folder_binary-amd64_Packages/x", "");
    const RunResult result = scanOf(
        m_App.file("root/var/lib/dpkg"), "false",
        scan::column("Sha256",
                     "id=\"4\" infoName=\"apt:SHA256\" isKey=\"false\" type=\"S\" value=\"\""));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Package b is in no readable list, so its value is empty.
    EXPECT_EQ(column(result.out, "Sha256"), (std::vector<std::string>{hash, ""}));
    const std::vector<std::string> records = scan::lines(result.err);
    const std::string warning = " W DpkgPlugin::field(String) ";
    // Two lists are left out and two packages ask for a hash: a total of 2, with each name found
    // below, means one warning per list.
    EXPECT_EQ(scan::count(records, "apt list left out"), 2) << result.err;
    for (const std::string name :
         {"damaged_binary-amd64_Packages.gz: gzip", "folder_binary-amd64_Packages"}) {
        bool seen = false;
        for (const std::string& line : records) {
            seen = seen || (line.find(warning) != std::string::npos &&
                            line.find("apt list left out") != std::string::npos &&
                            line.find(name) != std::string::npos);
        }
        EXPECT_TRUE(seen) << name << "\n" << result.err;
    }
}

// Without an admindir setting the machine's database is read, whatever the working folder
// holds and whichever other settings the plug-in entry has.
TEST_F(ScanOfDatabase, WithoutAnAdminDirTheMachinesDatabaseIsRead) {
    if (!DpkgTest::haveDpkgQuery() || !AppDir::exists("/var/lib/dpkg/status")) {
        REFERENCE_MISSING() << "no dpkg-query or no dpkg database on this machine";
    }
    const std::string native = DpkgTest::nativeArchitecture();
    const std::vector<std::string> listed =
        scan::lines(DpkgTest::run("dpkg-query -W -f='${binary:Package}\\n' 2>/dev/null"));
    // An empty listing would equal an empty report and prove nothing.
    ASSERT_FALSE(listed.empty());
    // scanOf() is not used here because it always sets admindir.
    m_App.copyPlugin(std::string(AppDir::buildDir()) + "/plugins/libdpkg.so");
    const std::string decoy = "Package: decoy\nStatus: install ok installed\nVersion: 1\n";
    // One decoy lies where the architecture would lead if taken for a folder, the other where an
    // empty admindir would lead if taken for the working folder. Reading either would list the
    // package decoy.
    m_App.writeFile(native + "/status", decoy);
    m_App.writeFile("status", decoy);
    for (const std::string& entry :
         {std::string(), scan::pluginSettings("dpkg", {}),
          scan::pluginSettings("dpkg", {{"admindir", ""}}),
          scan::pluginSettings("dpkg", {{"architecture", native}}),
          scan::pluginSettings("dpkg", {{"root", "/"}, {"architecture", native}})}) {
        m_App.writeFile("ravlon.xml", configurationWith(entry, "true"));
        const RunResult result = m_App.run({"-l", "medium"});
        EXPECT_EQ(result.exitCode, 0) << entry << result.err;
        EXPECT_EQ(column(result.out, "Name"), listed) << entry;
    }
}

}  // namespace
