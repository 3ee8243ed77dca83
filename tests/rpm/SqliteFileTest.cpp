// Telling an rpm sqlite database without packages from its files, against what rpm -qa lists.
#include "RootDir.h"
#include "RpmTestSupport.h"
#include "SqliteFile.h"

#include <gtest/gtest.h>

#include <string>

using DpkgTest::run;
using DpkgTest::ScratchDir;
using RpmTest::quoted;

namespace {

// Runs a python3 program on the database file (its path the first argument).
std::string python(const std::string& program) {
    return "python3 -c " +
           quoted("import sqlite3,sys\nc=sqlite3.connect(sys.argv[1])\n" + program +
                  "\nc.commit()\nc.close()") +
           " D/rpmdb.sqlite";
}

// Each case turns a database that rpm --initdb made at D into another; empty is whether it
// holds no package. Whatever is told empty, rpm -qa must list nothing for.
TEST(SqliteFile, EmptyOnlyWhereRpmListsNothing) {
    struct Case {
        const char* what;
        std::string change;
        bool empty;
    };
    const std::string fixture = RpmTest::fixtureRoot() + RpmTest::FixtureDbPath + "/rpmdb.sqlite";
    const Case cases[] = {
        {"as rpm made it", "true", true},
        {"a package", "cp " + quoted(fixture) + " D/", false},
        {"every package deleted",
         "cp " + quoted(fixture) + " D/ && " + python("c.execute(\"delete from Packages\")"), true},
        {"no Packages table", python("c.execute(\"drop table Packages\")"), false},
        {"a Packages index of another format beside", "touch D/Packages.db", false},
        {"a Berkeley DB Packages beside", "touch D/Packages", false},
        {"a rollback journal", "echo x > D/rpmdb.sqlite-journal", false},
        {"a write-ahead log with frames", "echo x > D/rpmdb.sqlite-wal", false},
        {"a write-ahead log that is a folder", "rm D/rpmdb.sqlite-wal && mkdir D/rpmdb.sqlite-wal",
         false},
        {"truncated to one page", "truncate -s 4096 D/rpmdb.sqlite", false},
        {"truncated to nothing", "truncate -s 0 D/rpmdb.sqlite", false},
        {"a page more than the header counts", "truncate -s +4096 D/rpmdb.sqlite", false},
        {"not a database", "head -c 8192 /dev/urandom > D/rpmdb.sqlite", false},
        {"a folder", "rm D/rpmdb.sqlite && mkdir D/rpmdb.sqlite", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ScratchDir scratch;
        const std::string directory = scratch.path() + "/db";
        run("rpm --initdb --dbpath " + quoted(directory));
        std::string change = test.change;
        for (std::size_t at = change.find("D/"); at != std::string::npos;
             at = change.find("D/", at + directory.size() + 1)) {
            change.replace(at, 1, quoted(directory));
        }
        int status = -1;
        run("(" + change + ") >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0) << change;
        EXPECT_EQ(Rpm::sqliteHoldsNoPackage(RootDir(directory)), test.empty);
        if (test.empty) {
            EXPECT_EQ(run("rpm -qa --dbpath " + quoted(directory) + " 2>&1"), "");
        }
    }
}

}  // namespace
