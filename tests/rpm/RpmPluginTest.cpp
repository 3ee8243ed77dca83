// The rpm plug-in as ravlon loads it, and the shipped configuration's RpmSoftware table
// against `rpm -qa` on the fixture database.
#include "../dpkg/PluginHarness.h"
#include "AppDir.h"
#include "Reference.h"
#include "ReportRows.h"
#include "RpmTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using DpkgTest::run;
using DpkgTest::ScratchDir;
using PluginTest::failed;
using PluginTest::LoadedPlugin;
using RpmTest::FixtureDbPath;
using RpmTest::fixtureRoot;
using RpmTest::quoted;
using testsupport::AppDir;
using testsupport::rows;
using testsupport::RunResult;

namespace {

const std::string PluginDir = RAVLON_PLUGIN_DIR;
// Must stay below PluginDir: objects at namespace scope in one source file are initialised in the
// order of their definitions, so the other way round this would read an unconstructed string.
const std::string PluginPath = PluginDir + "/librpmdb.so";

// Widens byte by byte without decoding, so it is right for ASCII text only. A UTF-8 character
// would become several wrong wide characters.
std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Cuts each wide character down to a char, which suits the ASCII codes it is given to label a
// failed expectation.
std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// A copy of the fixture database at <root>/db, which tests may break.
void copyFixture(const std::string& root) {
    // Only rpmdb.sqlite is copied, and mkdir -p accepts a root that already exists. Callers
    // therefore pass the root alone and name the database to the plug-in as dbpath "/db".
    run("mkdir -p " + quoted(root + "/db") + " && cp " +
        quoted(fixtureRoot() + FixtureDbPath + "/rpmdb.sqlite") + " " + quoted(root + "/db/"));
}

TEST(RpmPlugin, ListsEveryHeaderAndAnswersInAnyOrder) {
    ScratchDir scratch;
    copyFixture(scratch.path());
    LoadedPlugin loaded(PluginPath, {{L"root", wide(scratch.path())}, {L"dbpath", L"/db"}});
    EXPECT_STREQ(loaded.plugin().getName(), L"rpm");
    const PluginSDK::StringVector& names = loaded.plugin().listExpressions();
    ASSERT_EQ(names.size(), 2);
    EXPECT_STREQ(names[0], L"rpm.packages");
    EXPECT_STREQ(names[1], L"rpm.field");

    std::vector<std::wstring> codes;
    ASSERT_EQ(loaded.list(L"rpm.packages", nullptr, codes), 0);
    std::vector<std::wstring> instances;
    // DBINSTANCE, the first format, is what the plug-in is expected to use as a package's code.
    // Comparing the vectors below checks the order of the codes as well as their values.
    for (const auto& package :
         RpmTest::rpmQuery(scratch.path(), "/db", {"%{DBINSTANCE}", "%{NVRA}"})) {
        instances.push_back(wide(package[0]));
    }
    EXPECT_EQ(codes, instances);

    // Read once per run: the database going away later changes nothing.
    run("rm -rf " + quoted(scratch.path() + "/db"));
    std::vector<std::wstring> again;
    ASSERT_EQ(loaded.list(L"rpm.packages", nullptr, again), 0);
    EXPECT_EQ(again, codes);

    // The database folder is gone by now, so the lookups from here on must be answered from what
    // the plug-in already holds.
    LoadedPlugin::Info info(loaded.plugin(), L"rpm.field");
    // The fixture's last package is the i686 libdual and its first is an x86_64 one. Asking for
    // the last before the first shows that lookups need not follow the order of the list.
    const std::wstring last = codes.back();
    EXPECT_EQ(info.get(last, L"nevra"), L"libdual-1.1-1.i686");
    EXPECT_EQ(info.get(codes.front(), L"ARCH"), L"x86_64");
    // The same tag is asked for as ARCH and as arch, since field names are taken in either case. A
    // tag that the header lacks, such as EPOCH below, gives rpm's own "(none)" and is not a
    // failure.
    EXPECT_EQ(info.get(last, L"arch"), L"i686");
    EXPECT_EQ(info.get(last, L"EPOCH"), L"(none)");
    // Unknown codes and fields fail the value, not the plug-in.
    for (const std::wstring& code : {std::wstring(L"0"), std::wstring(L"99999999999"),
                                     std::wstring(L"-1"), std::wstring(L"x"), std::wstring()}) {
        // A failed value is told by its leading '['. The codes cover zero, a negative number,
        // text, nothing at all, and 99999999999, which is above the 32-bit limit of 4294967295 and
        // would wrap to 1215752191 if it were narrowed instead of refused.
        EXPECT_EQ(info.get(code, L"NAME").front(), L'[') << narrow(code);
    }
    EXPECT_EQ(info.get(last, L"NOSUCHTAG").front(), L'[');
    // Pasted between "%{" and "}", this name would become the valid format %{NAME}%{VERSION}, so
    // it has to be refused as a field name rather than handed on to rpm.
    EXPECT_EQ(info.get(last, L"NAME}%{VERSION").front(), L'[');
    // A good lookup after the failed ones shows that they left the plug-in usable.
    EXPECT_EQ(info.get(last, L"NAME"), L"libdual");
}

bool rpmLibraryMapped() {
    // The slash before and the ".so" after the name keep librpmdb.so, the plug-in itself, and
    // librpmdb-reader.so from counting as rpm's library.
    return AppDir::readFile("/proc/self/maps").find("/librpm.so") != std::string::npos;
}

// rpm's library costs more to map than the other plug-ins together: the plug-in maps it only
// once it finds a database, whether it looked for it by dbpath or through rpm's macro files,
// and not for one without packages (as rpm --initdb makes it), which lists no code.
// Checked in a process of its own, since once mapped the library stays.
TEST(RpmPlugin, MapsRpmsLibraryOnlyForADatabase) {
    // The threadsafe style runs the test binary anew for the child instead of only forking, so a
    // library that an earlier test mapped into this process is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code is how the child reports its result: 1 means the missing database went wrong,
    // 3 the empty one, 2 the real one, and 0 that all held. The real database must come last,
    // because the library it maps would spoil the checks before it.
    EXPECT_EXIT(
        {
            ScratchDir scratch;
            std::vector<std::wstring> codes;
            for (const wchar_t* dbpath : {L"/db", L""}) {
                LoadedPlugin missing(PluginPath,
                                     {{L"root", wide(scratch.path())}, {L"dbpath", dbpath}});
                if (missing.list(L"rpm.packages", nullptr, codes) != PluginFailure::SourceMissing ||
                    rpmLibraryMapped()) {
                    std::_Exit(1);
                }
            }
            run("rpm --initdb --dbpath " + quoted(scratch.path() + "/empty"));
            LoadedPlugin empty(PluginPath,
                               {{L"root", wide(scratch.path())}, {L"dbpath", L"/empty"}});
            if (empty.list(L"rpm.packages", nullptr, codes) != 0 || !codes.empty() ||
                rpmLibraryMapped()) {
                std::_Exit(3);
            }
            copyFixture(scratch.path());
            LoadedPlugin found(PluginPath, {{L"root", wide(scratch.path())}, {L"dbpath", L"/db"}});
            std::_Exit(found.list(L"rpm.packages", nullptr, codes) == 0 && !codes.empty() &&
                               rpmLibraryMapped()
                           ? 0
                           : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RpmPlugin, MissingOrBrokenDatabaseFailsTheList) {
    ScratchDir scratch;
    LoadedPlugin missing(PluginPath, {{L"root", wide(scratch.path())}, {L"dbpath", L"/db"}});
    std::vector<std::wstring> codes;
    EXPECT_EQ(missing.list(L"rpm.packages", nullptr, codes), PluginFailure::SourceMissing);
    LoadedPlugin::Info info(missing.plugin(), L"rpm.field");
    // A value asked of a plug-in without a database carries the same failure as the list does, in
    // the text that failed() builds for it.
    EXPECT_EQ(info.get(L"1", L"NAME"), failed(PluginFailure::SourceMissing));

    copyFixture(scratch.path());
    // The database is intact here, so the failure can only come from the unknown value of "keep".
    // It is SourceUnavailable, which tells it from a database that is not there.
    LoadedPlugin unknownKeeping(
        PluginPath,
        {{L"root", wide(scratch.path())}, {L"dbpath", L"/db"}, {L"keep", L"everything"}});
    EXPECT_EQ(unknownKeeping.list(L"rpm.packages", nullptr, codes),
              PluginFailure::SourceUnavailable);
    // Cutting the file to 4096 bytes leaves a database that exists but cannot be read, so
    // SourceUnavailable is expected and not SourceMissing. A new LoadedPlugin is used because a
    // plug-in reads its database once per run.
    run("truncate -s 4096 " + quoted(scratch.path() + "/db/rpmdb.sqlite"));
    LoadedPlugin broken(PluginPath, {{L"root", wide(scratch.path())}, {L"dbpath", L"/db"}});
    EXPECT_EQ(broken.list(L"rpm.packages", nullptr, codes), PluginFailure::SourceUnavailable);
}

// An application directory with the shipped plug-ins and the shipped configuration, its rpm
// plug-in reading <root><dbpath> and its rpm provider failing on error as asked.
class ShippedConfiguration : public ::testing::Test {
protected:
    // Edits the shipped file as text, so root and dbpath go into the XML unescaped and must hold
    // no characters special to XML. It may be called again within a test, which writes the
    // configuration and copies the plug-ins afresh.
    void configure(const std::string& root, const std::string& dbpath, bool failOnError) {
        std::string document = AppDir::readFile(std::string(RAVLON_SOURCE_DIR) + "/etc/ravlon.xml");
        // Matched literally, with its line break and six spaces of indentation. A change to the
        // layout of this element in etc/ravlon.xml has to be repeated here, or the assertion below
        // fails.
        const std::string plugin =
            "<Plugin name=\"rpm\" version=\"1.0\">\n      <Attribute name=\"root\" value=\"\"/>";
        const std::size_t at = document.find(plugin);
        ASSERT_NE(at, std::string::npos);
        document.replace(at, plugin.size(),
                         "<Plugin name=\"rpm\" version=\"1.0\"><Attribute name=\"root\" value=\"" +
                             root + "\"/><Attribute name=\"dbpath\" value=\"" + dbpath + "\"/>");
        if (failOnError) {
            const std::string flag = "failOnError=\"false\"";
            // The search starts at "rpm.field", so the flag that changes is the first one after
            // that name and not another provider's. If the name is absent, the inner find gives
            // npos, the outer one then finds nothing, and the assertion catches it.
            const std::size_t provider = document.find(flag, document.find("\"rpm.field\""));
            ASSERT_NE(provider, std::string::npos);
            document.replace(provider, flag.size(), "failOnError=\"true\"");
        }
        m_App.writeFile("ravlon.xml", document);
        for (const char* plugin : {"librpmdb.so", "libdpkg.so", "libsystem.so"}) {
            m_App.copyPlugin(PluginDir + "/" + plugin);
        }
        // The folder goes along whole because it holds librpmdb-reader.so, the reader through
        // which the plug-in gets at rpm's library.
        m_App.copyPlugin(PluginDir + "/backends");
    }

    AppDir m_App;
};

TEST_F(ShippedConfiguration, EveryRowAndColumnAsRpmPrintsIt) {
    // With failOnError set, a database that cannot be read ends the run with an error code here
    // instead of showing up later as an empty table.
    configure(fixtureRoot(), FixtureDbPath, true);
    const RunResult result = m_App.run({"-o", m_App.file("report.xml")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string report = AppDir::readFile(m_App.file("report.xml"));
    const auto table = rows(report, "RpmSoftware");

    std::vector<std::string> formats;
    // One format per tag, in the order of ShippedTags. The columns array below must keep that same
    // order, since expected[row][column] is compared with the report's columns[column].
    for (const std::string& tag : RpmTest::ShippedTags) {
        formats.push_back("%{" + tag + "}");
    }
    const auto expected = RpmTest::rpmQuery(fixtureRoot(), FixtureDbPath, formats);
    const auto names = RpmTest::rpmNames(fixtureRoot(), FixtureDbPath);
    const char* const columns[] = {"Name",         "Version",      "Release", "Epoch",
                                   "Architecture", "Summary",      "License", "Vendor",
                                   "Url",          "InstallTime",  "Size",    "SourceRpm",
                                   "HeaderSha256", "PayloadDigest"};
    // The sizes are asserted before the loop because it indexes expected and names by the table's
    // row. The fixed count of 6 also keeps two empty lists from passing as equal.
    ASSERT_EQ(table.size(), expected.size());
    ASSERT_EQ(table.size(), 6u);
    for (std::size_t row = 0; row < table.size(); ++row) {
        for (std::size_t column = 0; column < std::size(columns); ++column) {
            EXPECT_EQ(table[row].at(columns[column]), expected[row][column])
                << columns[column] << " of " << names[row];
        }
        // rfind with position 0 can match only at the start of the string, so this is a test for
        // the prefix.
        EXPECT_EQ(table[row].at("Purl").rfind("pkg:rpm/fixture/", 0), 0u);
        // The signature is the MD5 of the package's name text. printf %s adds no newline that
        // would change the sum, cut keeps the 32 hex digits, and tr drops the line end.
        EXPECT_EQ(table[row].at("Signature"),
                  run("printf %s " + quoted(names[row]) + " | md5sum | cut -c1-32 | tr -d '\\n'"));
        EXPECT_EQ(table[row].at("Nevra"), names[row]);
        // The 14 compared columns with Purl, Signature and Nevra make 17. The total of 19 also
        // notices a column that is added or lost without being compared by name.
        EXPECT_EQ(table[row].size(), 19u);
    }
    // This package has the characters that need care in a purl. Each '+' becomes %2B while '~'
    // stays, so version 1.2.3+build~rc2 and release 0.1 give 1.2.3%2Bbuild~rc2-0.1. Its epoch of 3
    // is missing from the name text and appears only as a qualifier.
    const auto utils = std::find(names.begin(), names.end(), "c++utils-1.2.3+build~rc2-0.1.x86_64");
    ASSERT_NE(utils, names.end());
    EXPECT_EQ(table[static_cast<std::size_t>(utils - names.begin())].at("Purl"),
              "pkg:rpm/fixture/"
              "c%2B%2Butils@1.2.3%2Bbuild~rc2-0.1?arch=x86_64&distro=fixture-39.1&epoch=3");

    // The other sections report the same packages.
    EXPECT_EQ(m_App.run({"-p", "-o", m_App.file("report.pif")}).exitCode, 0);
    EXPECT_NE(AppDir::readFile(m_App.file("report.pif")).find("c++utils"), std::string::npos);
    EXPECT_EQ(m_App.run({"-m", "-o", m_App.file("report.mif")}).exitCode, 0);
    EXPECT_NE(AppDir::readFile(m_App.file("report.mif")).find("c++utils"), std::string::npos);
}

// packageurl-js, installed into the build tree for the export tests, reads every Purl back into
// rpm's own values.
TEST_F(ShippedConfiguration, PurlsParseBackWithTheReferenceImplementation) {
    const std::string modules = std::string(RAVLON_BINARY_DIR) + "/tests/export/node/node_modules";
    if (!AppDir::exists(modules + "/packageurl-js/package.json")) {
        REFERENCE_MISSING() << "packageurl-js is not installed in " << modules;
    }
    configure(fixtureRoot(), FixtureDbPath, true);
    ASSERT_EQ(m_App.run({"-o", m_App.file("report.xml")}).exitCode, 0);
    std::string purls;
    for (const auto& row : rows(AppDir::readFile(m_App.file("report.xml")), "RpmSoftware")) {
        // One purl a line in the table's order, which the comparison at the end relies on: it
        // matches the two outputs as whole texts.
        purls += row.at("Purl") + "\n";
    }
    m_App.writeFile("purls", purls);
    // Reads the purls from standard input. trim() drops the last line end, which would otherwise
    // give an empty string to parse, and a purl without an epoch yields an empty last field, so
    // its line ends in a tab.
    const std::string script =
        "const {PackageURL} = require('packageurl-js');"
        "for (const line of require('fs').readFileSync(0, 'utf8').trim().split('\\n')) {"
        "  const p = PackageURL.fromString(line);"
        "  console.log([p.type, p.namespace, p.name, p.version, p.qualifiers.arch,"
        "               p.qualifiers.distro, p.qualifiers.epoch || ''].join('\\t'));"
        "}";
    // Starts at a value that cannot pass for success, so the assertion holds only if run() stored
    // a status of 0.
    int status = -1;
    const std::string parsed = run("NODE_PATH=" + quoted(modules) + " node -e " + quoted(script) +
                                       " < " + quoted(m_App.file("purls")),
                                   &status);
    ASSERT_EQ(status, 0) << parsed;
    std::string expected;
    // The whole line is a single format, hence package[0]. The conditional %|EPOCH?{...}| prints
    // nothing for a package without an epoch, where a plain %{EPOCH} would print "(none)" and not
    // match the script's empty field.
    for (const auto& package :
         RpmTest::rpmQuery(fixtureRoot(), FixtureDbPath,
                           {"rpm\tfixture\t%{NAME}\t%{VERSION}-%{RELEASE}\t%{ARCH}\tfixture-39.1\t"
                            "%|EPOCH?{%{EPOCH}}|"})) {
        expected += package[0] + "\n";
    }
    EXPECT_EQ(parsed, expected);
}

TEST_F(ShippedConfiguration, WithoutDatabaseTheTableIsEmptyAndOneRecordSaysWhy) {
    ScratchDir scratch;
    configure(scratch.path(), "/var/lib/rpm", false);
    const RunResult result = m_App.run({"-l", "high", "-o", m_App.file("report.xml")});
    EXPECT_EQ(result.exitCode, 0);
    const std::string report = AppDir::readFile(m_App.file("report.xml"));
    EXPECT_TRUE(rows(report, "RpmSoftware").empty());
    EXPECT_FALSE(rows(report, "System").empty());
    const std::string why =
        "no rpm packages: " + scratch.path() + "/var/lib/rpm: there is no rpm database";
    std::ptrdiff_t records = 0;
    // Walks the error output line by line. Text after the last line end is not looked at.
    for (std::size_t at = 0, end; (end = result.err.find('\n', at)) != std::string::npos;
         at = end + 1) {
        const std::string line = result.err.substr(at, end - at);
        // The comparison counts as 1 or 0, so records ends up as the number of lines that mention
        // the database.
        records += line.find("rpm database") != std::string::npos;
        // A line that does not mention the database passes at once. One that does must be an
        // information record of RpmPlugin::load() and give the full reason with its path.
        EXPECT_TRUE(line.find("rpm database") == std::string::npos ||
                    (line.find(" I RpmPlugin::load() ") != std::string::npos &&
                     line.find(why) != std::string::npos))
            << line;
    }
    EXPECT_EQ(records, 1);
    EXPECT_EQ(result.err.find(" E RpmPlugin"), std::string::npos);
}

TEST_F(ShippedConfiguration, FailOnErrorMakesAMissingOrBrokenDatabaseFailTheRun) {
    ScratchDir scratch;
    configure(scratch.path(), "/db", true);
    // The folder is not there yet, so this is the missing database. The damaged one further down
    // must end with the same exit code, 52.
    EXPECT_EQ(m_App.run({"-o", m_App.file("report.xml")}).exitCode, 52);

    copyFixture(scratch.path());
    run("truncate -s 8192 " + quoted(scratch.path() + "/db/rpmdb.sqlite"));
    testsupport::RunOptions options;
    options.args = {"-l", "low", "-o", m_App.file("report.xml")};
    // Under AddressSanitizer the leak check at exit faults (SIGBUS) once rpm has lost the SQLite
    // connection of a database it refused; the run itself ends as it should.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // Appended to what the caller has set, so the caller's other sanitizer options stay in force
    // for the run.
    options.env = {{"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0"}};
    const RunResult broken = m_App.run(options);
    EXPECT_EQ(broken.exitCode, 52);
    // The expected text stops after the path and colon because what follows is the particular
    // cause, which this test does not pin down.
    EXPECT_NE(broken.err.find("unable to read the rpm database " + scratch.path() + "/db: "),
              std::string::npos)
        << broken.err;
    EXPECT_TRUE(rows(AppDir::readFile(m_App.file("report.xml")), "RpmSoftware").empty());
}

// The reader that maps rpm's library is loaded as a plug-in is, or the table fails with a
// record that names it and why.
TEST_F(ShippedConfiguration, AReaderThatMayNotBeLoadedFailsTheTableWithARecord) {
    struct Case {
        const char* what;
        const char* change;
        const char* reason;
        bool rootOnly;
    };
    // %R in a change stands for the reader's path. The reason is what must follow that path in the
    // record, so each case has to fail for its own cause and not merely fail.
    const Case cases[] = {
        {"missing", "rm %R", "No such file or directory", false},
        {"a FIFO", "rm %R && mkfifo %R", "not a regular file", false},
        {"writable by others", "chmod 0646 %R", "it is writable by group or others", true},
    };
    ScratchDir scratch;
    copyFixture(scratch.path());
    for (const Case& test : cases) {
        // The check on who may write the file is expected of a root run only, so without root this
        // case would load the reader and fill the table.
        if (test.rootOnly && ::geteuid() != 0) {
            continue;
        }
        // Called for each case, since the case before left the plug-in folder without its reader.
        configure(scratch.path(), "/db", false);
        const std::string reader = m_App.file("plugins/backends/librpmdb-reader.so");
        std::string change = test.change;
        // Replaces one %R at a time until none is left: "rm %R && mkfifo %R" takes two passes. The
        // path is quoted as it goes in, as the shell runs the result.
        for (std::size_t at; (at = change.find("%R")) != std::string::npos;) {
            change.replace(at, 2, quoted(reader));
        }
        run(change);
        const RunResult result = m_App.run({"-l", "low", "-o", m_App.file("report.xml")});
        EXPECT_EQ(result.exitCode, 0) << test.what;
        EXPECT_TRUE(rows(AppDir::readFile(m_App.file("report.xml")), "RpmSoftware").empty());
        EXPECT_NE(result.err.find("unable to read the rpm database " + scratch.path() +
                                  "/db: its reader is not loaded: " + reader + ": " + test.reason),
                  std::string::npos)
            << test.what << ": " << result.err;
        // Clears the name for the next configure(). Opening a FIFO left there for writing would
        // block, since nothing reads from it.
        run("rm -f " + quoted(reader));
    }
}

// A root run reads no macro file and runs no program that the caller's environment names: not
// ~/.rpmmacros of HOME, not RPM_CONFIGDIR, not the bash of PATH that rpm's default database
// path runs, nor the file that BASH_ENV names for that bash. Each setting is tried alone, in a
// run of its own.
TEST_F(ShippedConfiguration, ARootRunTakesNothingOfRpmFromTheCallersEnvironment) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only a run as root ignores these settings";
    }
    ScratchDir scratch;
    const std::string& home = scratch.path();
    // None of the baits below does anything but create this file, so its existence after a run
    // shows that one of them was taken.
    const std::string marker = home + "/ran";
    // %(...) makes rpm run a shell command when it expands the macro, so a macro file that is read
    // and used for the database path leaves the marker.
    const std::string trap = "%_dbpath %(touch " + quoted(marker) + ")\n";
    DpkgTest::writeFile(home + "/.rpmmacros", trap);
    DpkgTest::writeFile(home + "/configdir/macros", trap);
    DpkgTest::writeFile(home + "/configdir/rpmrc", "");
    DpkgTest::writeFile(home + "/bin/bash", "#!/bin/sh\ntouch " + quoted(marker) + "\n");
    run("chmod 0755 " + quoted(home + "/bin/bash"));
    DpkgTest::writeFile(home + "/bash-env", "touch " + quoted(marker) + "\n");
    // The empty dbpath leaves the plug-in to find the path through rpm's macros, which is the only
    // way these settings could matter. A fixed dbpath would make the test pass without trying
    // anything.
    configure(home + "/image", "", false);
    const std::pair<std::string, std::string> settings[] = {{"HOME", home},
                                                            {"RPM_CONFIGDIR", home + "/configdir"},
                                                            {"PATH", home + "/bin:/usr/bin:/bin"},
                                                            {"BASH_ENV", home + "/bash-env"}};
    for (const auto& setting : settings) {
        testsupport::RunOptions options;
        options.args = {"-o", m_App.file("report.xml")};
        options.env = {setting};
        const RunResult result = m_App.run(options);
        EXPECT_EQ(result.exitCode, 0) << setting.first << ": " << result.err;
        // The marker is removed after each check, so that one setting that left it is not blamed
        // on the next.
        EXPECT_FALSE(AppDir::exists(marker)) << setting.first;
        ::unlink(marker.c_str());
        // A filled System table shows that the run did its work and did not avoid the marker by
        // stopping early.
        EXPECT_FALSE(rows(AppDir::readFile(m_App.file("report.xml")), "System").empty());
    }
}

// While a user swaps a FIFO and a database for rpmdb.sqlite in a loop, in a folder that user
// may change, root's scans all end, and soon: the folder is refused before rpm opens a file.
// Each scan's own timeout is what catches a scan stuck on the FIFO; the bound on all ten is
// loose because a sanitizer build on a loaded machine takes seconds a scan.
TEST_F(ShippedConfiguration, RootScansEndWhileAUserSwapsAFifoForTheDatabase) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the race is against a run as root";
    }
    // Each command ends in a space, since the quoted folder is appended to it.
    const std::pair<const char*, const char*> folders[] = {
        {"a folder of the user's", "chown 65534 "},
        {"a sticky folder that everyone may write", "chmod 1777 "},
    };
    for (const auto& [what, change] : folders) {
        SCOPED_TRACE(what);
        ScratchDir scratch;
        copyFixture(scratch.path());
        const std::string db = scratch.path() + "/db";
        // 0755 lets user 65534 pass through the scratch folder. Both files are given to that user
        // because in a sticky folder only the owner of a file, the owner of the folder or root may
        // rename over it; otherwise the second case would have no race.
        run("chmod 0755 " + quoted(scratch.path()) + " && cp " + quoted(db + "/rpmdb.sqlite") +
            " " + quoted(db + "/real") + " && chown 65534 " + quoted(db + "/rpmdb.sqlite") + " " +
            quoted(db + "/real") + " && " + change + quoted(db));
        // With failOnError off, a refused folder gives exit code 0 and an empty table, which is
        // what each scan is checked for.
        configure(scratch.path(), "/db", false);
        const pid_t swapper = ::fork();
        ASSERT_GE(swapper, 0);
        // The child leads a process group of its own, so the kill of -swapper below also reaches
        // the mkfifo, cp and mv that the shell has running at that moment.
        if (swapper == 0) {
            ::setpgid(0, 0);
            // Each replacement is made under another name and renamed into place, so rpmdb.sqlite
            // is at every moment either the FIFO or a whole database and never absent.
            const std::string loop = "cd " + quoted(db) +
                                     " && while :; do mkfifo f.$$; mv -f f.$$ rpmdb.sqlite; "
                                     "cp real r.$$; mv -f r.$$ rpmdb.sqlite; done";
            ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534",
                    "--clear-groups", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const auto start = std::chrono::steady_clock::now();
        // The checks inside are EXPECT and not ASSERT: an ASSERT would return from the test past
        // the kill and leave the swapper looping.
        for (int scan = 0; scan < 10; ++scan) {
            testsupport::RunOptions options;
            options.args = {"-l", "low", "-o", m_App.file("report.xml")};
            options.timeoutSeconds = 30;
            const RunResult result = m_App.run(options);
            EXPECT_EQ(result.exitCode, 0) << "scan " << scan << ": " << result.err;
            EXPECT_TRUE(rows(AppDir::readFile(m_App.file("report.xml")), "RpmSoftware").empty());
        }
        // Taken before the swapper is stopped, so only the scans are timed. The bound of 60
        // seconds allows 6 a scan on average, while a single scan may take up to its own 30.
        const auto spent = std::chrono::steady_clock::now() - start;
        ::kill(-swapper, SIGKILL);
        ::waitpid(swapper, nullptr, 0);
        EXPECT_LT(spent, std::chrono::seconds(60));
    }
}

}  // namespace
