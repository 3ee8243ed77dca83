// The rpm database reader against the rpm tool, on the fixture database and on broken copies.
#include "PackageDatabase.h"
#include "RpmTestSupport.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using DpkgTest::run;
using DpkgTest::ScratchDir;
using DpkgTest::writeFile;
using Rpm::PackageDatabase;
using RpmTest::FixtureDbPath;
using RpmTest::fixtureRoot;
using RpmTest::quoted;

namespace {

using LoadResult = PackageDatabase::LoadResult;

LoadResult load(PackageDatabase& database, const std::string& root, const std::string& dbpath,
                std::string* o_Error = nullptr) {
    std::string location;
    std::string error;
    const LoadResult result = database.load(root, dbpath, {}, location, error);
    if (o_Error != nullptr) {
        *o_Error = error;
    }
    return result;
}

std::string field(const PackageDatabase& database, std::size_t package, const std::string& name) {
    const PackageDatabase::Field resolved(name);
    std::string value;
    if (!resolved.isValid() || !database.getField(package, resolved, value)) {
        return "[" + resolved.error() + "]";
    }
    return value;
}

// Every file below a directory, one per line: what a load must leave as it was.
std::string listing(const std::string& directory) {
    return run("cd " + quoted(directory) + " && find . | sort");
}

// The command with every mark replaced by text.
std::string substituted(std::string command, const std::string& mark, const std::string& text) {
    for (std::size_t at = command.find(mark); at != std::string::npos;
         at = command.find(mark, at + text.size())) {
        command.replace(at, mark.size(), text);
    }
    return command;
}

// A copy of the fixture database at <root>/db.
void copyFixture(const std::string& root) {
    run("mkdir -p " + quoted(root + "/db") + " && cp " +
        quoted(fixtureRoot() + FixtureDbPath + "/rpmdb.sqlite") + " " + quoted(root + "/db/"));
}

// A copy of the fixture changed by the shell command that change makes for its root: loading
// it fails, naming reason, and gives no package.
template <typename Change>
void expectLoadRefused(const std::string& what, const std::string& reason, Change change) {
    ScratchDir scratch;
    copyFixture(scratch.path());
    const std::string command = change(scratch.path());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    PackageDatabase database;
    std::string error;
    EXPECT_EQ(load(database, scratch.path(), "/db", &error), LoadResult::Failed) << what;
    EXPECT_NE(error.find(reason), std::string::npos) << what << ": " << error;
    EXPECT_EQ(database.packageCount(), 0u) << what;
}

TEST(FixtureDatabase, EveryPackageAndTagAsRpmPrintsIt) {
    PackageDatabase database;
    ASSERT_EQ(load(database, fixtureRoot(), FixtureDbPath), LoadResult::Loaded);

    std::vector<std::string> tags;
    const std::string listed = run("rpm --querytags");
    for (std::size_t at = 0, end; (end = listed.find('\n', at)) != std::string::npos;
         at = end + 1) {
        tags.push_back(listed.substr(at, end - at));
    }
    // Formats and the other spellings rpm accepts go through rpm's own formatter.
    tags.insert(tags.end(), {"INSTALLTIME:date", "SIZE:hex", "summary", "RPMTAG_NAME",
                             "BUILDTIME:day", "FILEMODES:perms", "License"});
    ASSERT_GT(tags.size(), 200u);
    std::vector<std::string> formats{"%{DBINSTANCE}"};
    for (const std::string& tag : tags) {
        formats.push_back("%{" + tag + "}");
    }
    const auto expected = RpmTest::rpmQuery(fixtureRoot(), FixtureDbPath, formats);
    const std::vector<std::string> names = RpmTest::rpmNames(fixtureRoot(), FixtureDbPath);
    ASSERT_EQ(database.packageCount(), 6u);
    ASSERT_EQ(expected.size(), database.packageCount());
    ASSERT_EQ(names.size(), database.packageCount());

    for (std::size_t package = 0; package < database.packageCount(); ++package) {
        ASSERT_EQ(expected[package].size(), formats.size());
        EXPECT_EQ(std::to_string(database.recordNumber(package)), expected[package][0]);
        EXPECT_EQ(database.find(database.recordNumber(package), 0), package);
        for (std::size_t tag = 0; tag < tags.size(); ++tag) {
            EXPECT_EQ(field(database, package, tags[tag]), expected[package][tag + 1])
                << tags[tag] << " of " << names[package];
        }
        EXPECT_EQ(field(database, package, "nevra"), names[package]);
    }
    EXPECT_EQ(database.find(999999, 0), PackageDatabase::npos);
}

TEST(FixtureDatabase, NamesThatAreNoTagAreRefused) {
    PackageDatabase database;
    ASSERT_EQ(load(database, fixtureRoot(), FixtureDbPath), LoadResult::Loaded);
    // An unknown format name is rpm's to refuse, and refused with the name, not row by row.
    for (const char* name : {"", "NOSUCHTAG", "NAME}%{VERSION", "NAME:", ":date", "NAME:date:x",
                             "%{NAME}", "NAME ", "[%{NAME}]", "Nevra x", "NAME:nosuchformat"}) {
        const PackageDatabase::Field field(name);
        EXPECT_FALSE(field.isValid()) << name;
        EXPECT_FALSE(field.error().empty()) << name;
    }
    EXPECT_EQ(
        PackageDatabase::Field("NAME:nosuchformat").error().rfind("rpm knows no such format", 0),
        0u);
    // The virtual fields are lower case; NEVRA (in any case) is rpm's own tag, with the epoch.
    std::map<std::string, std::string> nevras;
    for (std::size_t package = 0; package < database.packageCount(); ++package) {
        nevras[field(database, package, "nevra")] = field(database, package, "Nevra");
    }
    EXPECT_EQ(nevras["c++utils-1.2.3+build~rc2-0.1.x86_64"],
              "c++utils-3:1.2.3+build~rc2-0.1.x86_64");
}

// Each requirement as rpm -q --requires lists it is met by one of the packages that
// rpm -q --whatprovides names for its name (rpm's query takes no version), and nothing meets
// one whose name nothing provides; the versioned cases are spelled out.
TEST(FixtureDatabase, RequiresResolvedAsRpmResolvesThem) {
    PackageDatabase database;
    ASSERT_EQ(load(database, fixtureRoot(), FixtureDbPath), LoadResult::Loaded);
    const std::string rpm =
        "rpm --root " + quoted(fixtureRoot()) + " --dbpath " + quoted(FixtureDbPath) + " -q ";
    const auto split = [](std::string text, const std::string& separator) {
        std::vector<std::string> parts;
        for (std::size_t end; !text.empty(); text.erase(0, end + separator.size())) {
            end = std::min(text.find(separator), text.size());
            parts.push_back(text.substr(0, end));
            if (end == text.size()) {
                break;
            }
        }
        return parts;
    };
    std::map<std::string, std::string> required;
    std::map<std::string, std::string> unsatisfied;
    for (std::size_t package = 0; package < database.packageCount(); ++package) {
        const std::string nevra = field(database, package, "nevra");
        required[nevra] = field(database, package, "graph:requires");
        unsatisfied[nevra] = field(database, package, "graph:unsatisfied");
        const auto found = split(required[nevra], ", ");
        const auto missing = split(unsatisfied[nevra], ", ");
        std::size_t linked = 0;
        for (const std::string& requirement :
             split(run(rpm + "--requires " + quoted(nevra)), "\n")) {
            if (requirement.rfind("rpmlib(", 0) == 0) {
                continue;
            }
            const std::string name = requirement.substr(0, requirement.find(' '));
            const auto providers = split(run(rpm + "--whatprovides " + quoted(name) +
                                             " 2>/dev/null | grep -v '^no package'"),
                                         "\n");
            const bool isMissing =
                std::find(missing.begin(), missing.end(), requirement) != missing.end();
            if (providers.empty()) {
                EXPECT_TRUE(isMissing) << nevra << ": " << requirement;
            }
            for (const std::string& target : found) {
                linked +=
                    std::find(providers.begin(), providers.end(), target) != providers.end() &&
                    !isMissing;
            }
        }
        // Each dependency provides some requirement's name.
        EXPECT_LE(found.size(), linked) << nevra;
    }
    // The package itself first, then the first provider in rpm's order; a path; a tilde
    // version below 2.0 meets no "hello >= 2.0"; epochs and releases as rpm compares them.
    EXPECT_EQ(required["libdual-1.1-1.i686"],
              "c++utils-1.2.3+build~rc2-0.1.x86_64, hello-1.0-1.noarch, libdual-1.1-1.x86_64, "
              "zero-epoch-4.5-7.noarch");
    EXPECT_EQ(unsatisfied["libdual-1.1-1.i686"],
              "/usr/share/nowhere, hello >= 2.0, no-such-thing >= 1");
    EXPECT_EQ(required["hello-1.0-1.noarch"], "");
    EXPECT_EQ(unsatisfied["hello-1.0-1.noarch"], "");
}

TEST(FixtureDatabase, PackageUrls) {
    // The package of each purl, by name and architecture, with the root's os-release.
    struct Case {
        const char* osRelease;
        std::map<std::string, std::string> purls;
    };
    const Case cases[] = {
        {"NAME=\"Fixture Linux\"\nID=fixture\nVERSION_ID=\"39.1\"\n",
         {{"libdual-1.1-1.x86_64", "pkg:rpm/fixture/libdual@1.1-1?arch=x86_64&distro=fixture-39.1"},
          {"libdual-1.1-1.i686", "pkg:rpm/fixture/libdual@1.1-1?arch=i686&distro=fixture-39.1"},
          {"c++utils-1.2.3+build~rc2-0.1.x86_64",
           "pkg:rpm/fixture/"
           "c%2B%2Butils@1.2.3%2Bbuild~rc2-0.1?arch=x86_64&distro=fixture-39.1&epoch=3"},
          {"zero-epoch-4.5-7.noarch",
           "pkg:rpm/fixture/zero-epoch@4.5-7?arch=noarch&distro=fixture-39.1&epoch=0"},
          {"hello-2.0~beta1+git20240102-3.fc39.noarch",
           "pkg:rpm/fixture/hello@2.0~beta1%2Bgit20240102-3.fc39?arch=noarch&distro=fixture-39.1"},
          {"hello-1.0-1.noarch", "pkg:rpm/fixture/hello@1.0-1?arch=noarch&distro=fixture-39.1"}}},
        // Without VERSION_ID the distribution is the ID alone; the ID is lower-cased.
        {"ID=Rolling\n",
         {{"hello-1.0-1.noarch", "pkg:rpm/rolling/hello@1.0-1?arch=noarch&distro=rolling"}}},
        // Values are encoded, after the shell-like unquoting of os-release.
        {"ID='odd id'\nVERSION_ID=\"1/2&3\"\n",
         {{"hello-1.0-1.noarch",
           "pkg:rpm/odd%20id/hello@1.0-1?arch=noarch&distro=odd%20id-1%2F2%263"}}},
        // Without os-release, the fallback namespace and no distribution.
        {nullptr,
         {{"zero-epoch-4.5-7.noarch", "pkg:rpm/unknown/zero-epoch@4.5-7?arch=noarch&epoch=0"}}},
    };
    for (const Case& test : cases) {
        ScratchDir scratch;
        copyFixture(scratch.path());
        if (test.osRelease != nullptr) {
            writeFile(scratch.path() + "/usr/lib/os-release", test.osRelease);
        }
        // Made of the kept values or of the whole headers alike.
        for (const auto keeping :
             {PackageDatabase::Keeping::Values, PackageDatabase::Keeping::Headers}) {
            PackageDatabase database;
            std::string location;
            std::string error;
            ASSERT_EQ(database.load(scratch.path(), "/db", {}, location, error, keeping),
                      LoadResult::Loaded);
            std::map<std::string, std::string> purls;
            for (std::size_t package = 0; package < database.packageCount(); ++package) {
                purls[field(database, package, "nevra")] = field(database, package, "purl");
            }
            for (const auto& [nevra, purl] : test.purls) {
                EXPECT_EQ(purls[nevra], purl)
                    << (test.osRelease ? test.osRelease : "no os-release");
            }
        }
    }
}

TEST(MissingDatabase, IsReportedAndNothingIsCreated) {
    ScratchDir scratch;
    const std::string& root = scratch.path();
    run("mkdir -p " + quoted(root + "/var/lib/rpm") + " " + quoted(root + "/etc"));
    const std::string before = listing(root);
    // An empty database directory (what Debian's rpm package installs), a directory that is
    // not there, rpm's default directory under this root, and a root that is not there.
    const std::pair<std::string, std::string> places[] = {{root, "/var/lib/rpm"},
                                                          {root, "/srv/none"},
                                                          {root, ""},
                                                          {root + "/absent", "/var/lib/rpm"}};
    for (const auto& [where, dbpath] : places) {
        PackageDatabase database;
        std::string error;
        EXPECT_EQ(load(database, where, dbpath, &error), LoadResult::Missing) << dbpath;
        EXPECT_NE(error.find("no rpm database"), std::string::npos) << error;
        EXPECT_EQ(database.packageCount(), 0u);
    }
    EXPECT_EQ(listing(root), before);
}

TEST(BrokenDatabase, FailsWholeWithRpmsReason) {
    struct Case {
        const char* what;
        // Applied to <root>/db/rpmdb.sqlite, a copy of the fixture database.
        std::string damage;
        const char* reason;
    };
    const std::string python =
        "python3 -c 'import sqlite3,sys\n"
        "c=sqlite3.connect(sys.argv[1])\n"
        "h,b=[(h,bytearray(b)) for h,b in c.execute(\"select hnum,blob from Packages\")\n"
        "     if b\"An epoch of zero\" in b][0]\n"
        "b[b.find(b\"An epoch of zero\")]^=0x20\n"
        "c.execute(\"update Packages set blob=? where hnum=?\",(bytes(b),h))\n"
        "c.commit()' ";
    const Case cases[] = {
        {"truncated to one page", "truncate -s 4096 F", "malformed"},
        {"truncated to half", "truncate -s $(( $(stat -c %s F) / 2 )) F", "malformed"},
        {"empty", "truncate -s 0 F", "sqlite"},
        {"not a database", "head -c 20000 /dev/urandom > F", "sqlite"},
        {"a header changed after it was written", python + "F", "; Header SHA256 digest: BAD"},
        {"a directory", "rm F && mkdir F", "not a regular file"},
        {"a FIFO, which must not block", "rm F && mkfifo F", "not a regular file"},
    };
    for (const Case& test : cases) {
        expectLoadRefused(test.what, test.reason, [&test](const std::string& root) {
            return substituted(test.damage, " F", " " + quoted(root + "/db/rpmdb.sqlite"));
        });
    }
}

// Signatures are checked as `rpm -q` checks them by default: a header whose signature no longer
// verifies, its digests intact, is refused by both.
TEST(BrokenDatabase, ASignatureThatDoesNotVerify) {
    const std::string signedRoot = std::string(RPM_FIXTURES) + "/signed";
    PackageDatabase intact;
    ASSERT_EQ(load(intact, signedRoot, FixtureDbPath), LoadResult::Loaded);
    const std::vector<std::string> names = RpmTest::rpmNames(signedRoot, FixtureDbPath);
    ASSERT_EQ(names.size(), 2u);
    ASSERT_EQ(intact.packageCount(), 2u);
    // The key's header has no architecture: its purl has none either, from the kept values as
    // from the header.
    PackageDatabase whole;
    std::string location;
    std::string error;
    ASSERT_EQ(whole.load(signedRoot, FixtureDbPath, {}, location, error,
                         PackageDatabase::Keeping::Headers),
              LoadResult::Loaded);
    for (std::size_t package = 0; package < names.size(); ++package) {
        EXPECT_EQ(field(intact, package, "nevra"), names[package]);
        EXPECT_EQ(field(intact, package, "purl"), field(whole, package, "purl"));
    }
    EXPECT_EQ(field(intact, 1, "purl").find("arch="), std::string::npos);

    ScratchDir scratch;
    run("mkdir -p " + quoted(scratch.path() + "/db") + " && cp " +
        quoted(signedRoot + FixtureDbPath + "/rpmdb.sqlite") + " " +
        quoted(scratch.path() + "/db/"));
    // The last byte of the RSA header signature (tag 268) flipped.
    const std::string flip =
        "python3 -c 'import sqlite3,struct,sys\n"
        "c=sqlite3.connect(sys.argv[1])\n"
        "for h,b in c.execute(\"select hnum,blob from Packages\").fetchall():\n"
        "    b=bytearray(b); il=struct.unpack(\">I\",b[:4])[0]\n"
        "    for i in range(il):\n"
        "        tag,kind,at,count=struct.unpack(\">IIII\",b[8+16*i:24+16*i])\n"
        "        if tag==268:\n"
        "            b[8+16*il+at+count-1]^=1\n"
        "            c.execute(\"update Packages set blob=? where hnum=?\",(bytes(b),h))\n"
        "c.commit()' " +
        quoted(scratch.path() + "/db/rpmdb.sqlite");
    ASSERT_EQ(std::system(flip.c_str()), 0);
    EXPECT_EQ(RpmTest::rpmNames(scratch.path(), "/db"), std::vector<std::string>{names[1]});
    PackageDatabase damaged;
    EXPECT_EQ(load(damaged, scratch.path(), "/db", &error), LoadResult::Failed);
    EXPECT_NE(error.find("Signature, key ID"), std::string::npos) << error;
    EXPECT_NE(error.find(": BAD"), std::string::npos) << error;
    EXPECT_EQ(damaged.packageCount(), 0u);

    // A signature whose key the database lacks is no failure, for rpm neither.
    ScratchDir keyless;
    run("mkdir -p " + quoted(keyless.path() + "/db") + " && cp " +
        quoted(signedRoot + FixtureDbPath + "/rpmdb.sqlite") + " " +
        quoted(keyless.path() + "/db/") + " && rpm --root " + quoted(keyless.path()) +
        " --dbpath /db -e --justdb --nodeps gpg-pubkey 2>/dev/null");
    EXPECT_EQ(RpmTest::rpmNames(keyless.path(), "/db"), std::vector<std::string>{names[0]});
    PackageDatabase unverified;
    EXPECT_EQ(load(unverified, keyless.path(), "/db", &error), LoadResult::Loaded) << error;
    ASSERT_EQ(unverified.packageCount(), 1u);
    EXPECT_EQ(field(unverified, 0, "nevra"), names[0]);
}

TEST(BrokenDatabase, UnreadableFile) {
    ScratchDir scratch;
    copyFixture(scratch.path());
    const std::string file = scratch.path() + "/db/rpmdb.sqlite";
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0), 0);
    // Root reads every file: the load runs as nobody then, in a child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(100);
        }
        PackageDatabase database;
        std::string error;
        const LoadResult result = load(database, scratch.path(), "/db", &error);
        const bool said = error.find("cannot be read: Permission denied") != std::string::npos;
        ::_exit(result == LoadResult::Failed && said && database.packageCount() == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Links in the image are resolved inside it, as rpm --root sees the tree from a chroot: each
// case reads the image's own database or none, never the fixture database outside it.
TEST(Paths, LinksNeverLeaveTheRoot) {
    struct Case {
        const char* what;
        std::string link;  // made at <root>/var/lib/rpm
        LoadResult result;
    };
    const std::string outside = fixtureRoot() + FixtureDbPath;
    const Case cases[] = {
        {"an absolute link inside the image", "/usr/lib/sysimage/rpm", LoadResult::Loaded},
        {"a relative link inside the image", "../../usr/lib/sysimage/rpm", LoadResult::Loaded},
        {"the host's path of a database", outside, LoadResult::Missing},
        {"'..' past the root", "../../../../../../../../.." + outside, LoadResult::Missing},
        {"the host through /proc", "/proc/self/root" + outside, LoadResult::Missing},
    };
    for (const Case& test : cases) {
        ScratchDir scratch;
        const std::string& root = scratch.path();
        copyFixture(root);
        run("mkdir -p " + quoted(root + "/usr/lib/sysimage") + " " + quoted(root + "/var/lib") +
            " && mv " + quoted(root + "/db") + " " + quoted(root + "/usr/lib/sysimage/rpm"));
        ASSERT_EQ(::symlink(test.link.c_str(), (root + "/var/lib/rpm").c_str()), 0);
        PackageDatabase database;
        std::string error;
        EXPECT_EQ(load(database, root, FixtureDbPath, &error), test.result)
            << test.what << ": " << error;
        EXPECT_EQ(database.packageCount(), test.result == LoadResult::Loaded ? 6u : 0u)
            << test.what;
    }
}

// Files that others could swap while rpm reads them (a FIFO that never ends, another database)
// or links that could name files outside the root are refused with the reason.
TEST(Paths, ADatabaseDirectoryOthersMayChangeIsRefused) {
    struct Case {
        const char* what;
        std::string change;  // {D} is the database directory
        const char* reason;
    };
    const std::string host = fixtureRoot() + FixtureDbPath + "/rpmdb.sqlite";
    const Case cases[] = {
        {"writable by its group", "chmod 0775 {D}", "writable by group or others"},
        {"writable by everyone, sticky", "chmod 1777 {D}", "writable by group or others"},
        {"owned by another user", "chown 65534 {D}", "owned by uid 65534"},
        {"a database file that is a link",
         "mv {D}/rpmdb.sqlite {D}/real && ln -s real {D}/rpmdb.sqlite", "is not a regular file"},
        {"a link beside the database", "ln -s " + quoted(host) + " {D}/rpmdb.sqlite-shm",
         "holds the link rpmdb.sqlite-shm"},
    };
    for (const Case& test : cases) {
        if (test.change.rfind("chown", 0) == 0 && ::geteuid() != 0) {
            continue;  // only root gives a file away
        }
        expectLoadRefused(test.what, test.reason, [&test](const std::string& root) {
            return substituted(test.change, "{D}", quoted(root + "/db"));
        });
    }
}

TEST(Paths, MacrosAreNeverExpandedFromTheScannedTree) {
    ScratchDir scratch;
    const std::string marker = scratch.path() + "/expanded";
    const std::string shell = "%(touch " + marker + ")";
    copyFixture(scratch.path());
    // rpm configuration inside the scanned tree is not this machine's: it is never read.
    for (const char* file : {"/etc/rpm/macros", "/usr/lib/rpm/macros", "/etc/rpm/macros.db"}) {
        writeFile(scratch.path() + file, "%_dbpath " + shell + "\n%_db_backend " + shell + "\n");
    }
    writeFile(scratch.path() + "/etc/rpmrc", "macrofiles: " + scratch.path() + "/etc/rpm/macros\n");
    PackageDatabase database;
    EXPECT_EQ(load(database, scratch.path(), "/db"), LoadResult::Loaded);
    EXPECT_EQ(database.packageCount(), 6u);

    // Paths that rpm would expand are refused before rpm sees them.
    run("mkdir -p " + quoted(scratch.path() + "/x" + shell + "/db"));
    for (const auto& [root, dbpath] :
         {std::pair<std::string, std::string>{scratch.path(), "/" + shell},
          {scratch.path() + "/x" + shell, "/db"}}) {
        std::string error;
        EXPECT_EQ(load(database, root, dbpath, &error), LoadResult::Failed) << root << dbpath;
        EXPECT_NE(error.find("'%'"), std::string::npos) << error;
    }
    EXPECT_NE(::access(marker.c_str(), F_OK), 0);
    // Relative paths mean nothing to rpm's --root and --dbpath.
    EXPECT_EQ(load(database, "relative", "/db"), LoadResult::Failed);
    EXPECT_EQ(load(database, scratch.path(), "db"), LoadResult::Failed);
}

TEST(Loading, StopsWhenInterrupted) {
    PackageDatabase database;
    std::string location;
    std::string error;
    EXPECT_EQ(database.load(
                  fixtureRoot(), FixtureDbPath, []() { return true; }, location, error),
              LoadResult::Interrupted);
    EXPECT_EQ(database.packageCount(), 0u);
    EXPECT_EQ(location, fixtureRoot() + FixtureDbPath);
}

// A field the packages do not keep reads the database again: it answers as rpm does when the
// database is the one read first, and has no value, with the reason, when it is not.
TEST(Loading, AFieldBeyondTheKeptOnesReadsTheSameDatabaseAgain) {
    struct Case {
        const char* what;
        // Applied to a root holding a copy of the fixture at /db, after the load.
        std::string change;
        const char* reason;
    };
    const Case cases[] = {
        {"unchanged", "true", ""},
        {"a package erased meanwhile",
         "rpm --root R --dbpath /db -e --justdb --nodeps --noscripts zero-epoch 2>/dev/null",
         "the rpm database changed since it was read"},
        {"the database removed", "rm R/db/rpmdb.sqlite", "could not be read again"},
        {"interrupted", "touch R/stop", "reading the rpm database again was interrupted"},
    };
    for (const Case& test : cases) {
        ScratchDir scratch;
        copyFixture(scratch.path());
        const std::string stop = scratch.path() + "/stop";
        PackageDatabase database;
        std::string location;
        std::string error;
        ASSERT_EQ(database.load(
                      scratch.path(), "/db",
                      [&stop]() { return ::access(stop.c_str(), F_OK) == 0; }, location, error),
                  LoadResult::Loaded)
            << test.what << ": " << error;
        const auto expected = RpmTest::rpmQuery(scratch.path(), "/db", {"%{NAME}", "%{GROUP}"});
        const std::string change = substituted(test.change, "R", quoted(scratch.path()));
        ASSERT_EQ(std::system(change.c_str()), 0) << change;

        const PackageDatabase::Field group("GROUP");
        std::string why;
        EXPECT_EQ(database.prepare(group, why), *test.reason == '\0') << test.what;
        EXPECT_NE(why.find(test.reason), std::string::npos) << test.what << ": " << why;
        ASSERT_EQ(database.packageCount(), expected.size()) << test.what;
        for (std::size_t package = 0; package < expected.size(); ++package) {
            // The kept values stay.
            EXPECT_EQ(field(database, package, "NAME"), expected[package][0]) << test.what;
            std::string value;
            EXPECT_EQ(database.getField(package, group, value), *test.reason == '\0');
            if (*test.reason == '\0') {
                EXPECT_EQ(value, expected[package][1]);
            }
        }
    }

    // With the whole headers kept, nothing is read again: a database gone changes nothing.
    ScratchDir scratch;
    copyFixture(scratch.path());
    PackageDatabase database;
    std::string location;
    std::string error;
    ASSERT_EQ(database.load(scratch.path(), "/db", {}, location, error,
                            PackageDatabase::Keeping::Headers),
              LoadResult::Loaded);
    const auto expected = RpmTest::rpmQuery(scratch.path(), "/db", {"%{NAME}", "%{GROUP}"});
    run("rm " + quoted(scratch.path() + "/db/rpmdb.sqlite"));
    ASSERT_EQ(database.packageCount(), expected.size());
    for (std::size_t package = 0; package < expected.size(); ++package) {
        EXPECT_EQ(field(database, package, "NAME"), expected[package][0]);
        EXPECT_EQ(field(database, package, "GROUP"), expected[package][1]);
    }
}

}  // namespace
