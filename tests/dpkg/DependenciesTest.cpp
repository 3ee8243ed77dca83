// The dependency fields: Pre-Depends and Depends resolved to installed instances with dpkg's
// architecture, version and Provides rules on one database of the awkward cases, and on this
// machine against apt's view of it.
#include <qor/Utf8.h>
#include "DpkgTestSupport.h"
#include "Reference.h"
#include "StatusDatabase.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using Dpkg::StatusDatabase;
using DpkgTest::ScratchDir;
using DpkgTest::writeFile;

namespace {

std::string valueOf(StatusDatabase& database, std::size_t package, const std::string& name) {
    std::wstring value;
    if (!database.getField(package, name, value)) {
        return "<none>";
    }
    std::string bytes;
    encodeUtf8(value, bytes);
    return bytes;
}

// The code is the name alone where that tells the instance, as "mawk", and else has the
// architecture added, as "libc6:amd64" or "app32:i386".
std::string codeOf(StatusDatabase& database, std::size_t package) {
    std::string bytes;
    encodeUtf8(database.code(package), bytes);
    return bytes;
}

// The fields text is pasted raw into the stanza, so its last line must end in a newline too: the
// one newline added after it then makes the blank line that closes the stanza.
struct Stanza {
    const char* package;
    const char* architecture;
    const char* fields;
    const char* status = "install ok installed";
};

// Per code, the dependencies and the groups that nothing installed meets.
struct Expected {
    const char* code;
    const char* depends;
    const char* unsatisfied;
};

TEST(Dependencies, ResolvedAsDpkgResolvesThem) {
    // The epoch decides for old: 1:1.0-1 is above 2, because 2 has epoch 0. Of gone, half and
    // unpacked, which differ only in their status, just unpacked can meet a dependency. The amd64
    // and i386 instances of libc6 show which one a dependent of each architecture gets.
    const std::vector<Stanza> stanzas = {
        {"libc6", "amd64", "Version: 2.36-9\nMulti-Arch: same\n"},
        {"libc6", "i386", "Version: 2.36-9\nMulti-Arch: same\n"},
        {"mawk", "amd64", "Version: 1.3.4\nProvides: awk\n"},
        {"old", "amd64", "Version: 1:1.0-1\n"},
        {"toolf", "amd64", "Version: 1\nMulti-Arch: foreign\n"},
        {"pyint", "amd64", "Version: 3.11\nMulti-Arch: allowed\n"},
        {"nomulti", "amd64", "Version: 1\n"},
        {"vprov", "amd64", "Version: 1\nProvides: virt (= 2.0), virt-unv, virt-i386:i386 (= 1)\n"},
        {"gone", "amd64", "Version: 1\n", "deinstall ok config-files"},
        {"half", "amd64", "Version: 1\n", "install reinstreq half-installed"},
        {"unpacked", "amd64", "Version: 1\n", "install ok unpacked"},
        {"app", "amd64", "Version: 1\nDepends: libc6 (>= 2.36), libc6 (>= 1)\nPre-Depends: awk\n"},
        {"app32", "i386", "Version: 1\nDepends: libc6, toolf, pyint:any, pyint\n"},
        {"alt", "amd64",
         "Version: 1\nDepends: missing | old (>= 2) | Old (>= 1:1.0) | mawk, nomulti:any,\n "
         "libc6:i386 (<< 3), libc6:native\n"},
        {"virtuser", "amd64",
         "Version: 1\nDepends: virt (>= 1.5), virt-unv (>= 1), virt-unv, virt-i386 (= 1)\n"},
        {"allpkg", "all", "Version: 1\nDepends: libc6, gone | half | unpacked\n"},
        {"self", "amd64", "Version: 1\nProvides: selfvirt\nDepends: selfvirt, self\n"},
        {"broken", "amd64", "Version: 1\nDepends: a (>= 1\n"},
    };
    // A group yields the first alternative that is met: alt gets old and not mawk, though mawk is
    // installed too. For app the Pre-Depends target comes first, although its field stands last,
    // and libc6 named twice is listed once. nomulti:any is not met because nomulti lacks the
    // Multi-Arch: allowed that pyint has. A package that meets its own dependency, as self does,
    // gets no edge and no complaint, and a relation that cannot be parsed stays among the
    // unsatisfied as its raw text.
    const std::vector<Expected> expected = {
        {"app", "mawk, libc6:amd64", ""},
        // Implicitly the dependent's architecture; a foreign package meets it from another.
        {"app32:i386", "libc6:i386, toolf, pyint", "pyint"},
        {"alt", "old, libc6:i386", "nomulti:any, libc6:native"},
        // An unversioned Provides entry meets no versioned relation; the provider's own
        // architecture only where the entry names none.
        {"virtuser", "vprov", "virt-unv (>= 1), virt-i386 (= 1)"},
        {"allpkg", "libc6:amd64, unpacked", ""},
        {"self", "", ""},
        {"broken", "", "a (>= 1"},
        {"mawk", "", ""},
    };

    ScratchDir scratch;
    std::string status;
    for (const Stanza& each : stanzas) {
        status += std::string("Package: ") + each.package + "\nStatus: " + each.status +
                  "\nArchitecture: " + each.architecture + "\n" + each.fields + "\n";
    }
    writeFile(scratch.path() + "/var/lib/dpkg/status", status);
    // allpkg is of architecture all, yet its record here names the native amd64 and must still be
    // matched. A record with 0, as for app, and no record, as for libc6:amd64, both count as
    // manual.
    writeFile(scratch.path() + "/var/lib/apt/extended_states",
              "Package: mawk\nArchitecture: amd64\nAuto-Installed: 1\n\n"
              "Package: allpkg\nArchitecture: amd64\nAuto-Installed: 1\n\n"
              "Package: libc6\nArchitecture: i386\nAuto-Installed: 1\n\n"
              "Package: app\nArchitecture: amd64\nAuto-Installed: 0\n");
    StatusDatabase database("amd64");
    // The root is what leads to apt's extended_states; the second database below is loaded without
    // it and so has no answer for apt:Manual.
    database.setRoot(scratch.path());
    std::string error;
    ASSERT_EQ(database.load(scratch.path() + "/var/lib/dpkg", {}, error),
              StatusDatabase::LoadResult::Loaded)
        << error;

    // Looking packages up by code keeps the expectations independent of the order in which the
    // database numbers them.
    std::map<std::string, std::size_t> packages;
    for (std::size_t package = 0; package < database.packageCount(); ++package) {
        packages[codeOf(database, package)] = package;
    }
    for (const Expected& each : expected) {
        // Without this check the operator[] below would insert index 0 for an unknown code, and
        // the fields of another package would be compared.
        ASSERT_EQ(packages.count(each.code), 1U) << each.code;
        const std::size_t package = packages[each.code];
        EXPECT_EQ(valueOf(database, package, "graph:Depends"), each.depends) << each.code;
        EXPECT_EQ(valueOf(database, package, "graph:Unsatisfied"), each.unsatisfied) << each.code;
    }
    const std::set<std::string> automatic = {"mawk", "allpkg", "libc6:i386"};
    for (const auto& [code, package] : packages) {
        EXPECT_EQ(valueOf(database, package, "apt:Manual"), automatic.count(code) ? "no" : "yes")
            << code;
    }

    // Without apt's record nothing is known of how a package came.
    StatusDatabase bare("amd64");
    ASSERT_EQ(bare.load(scratch.path() + "/var/lib/dpkg", {}, error),
              StatusDatabase::LoadResult::Loaded);
    EXPECT_EQ(valueOf(bare, 0, "apt:Manual"), "<none>");
}

// apt-cache depends --installed: per package, each dependency line and the installed providers
// of a virtual one below it, names without architecture. A line whose "|" says another
// alternative follows opens a group that the next line without one closes.
struct AptGroups {
    // Each set is one group of alternatives; the providers of a virtual name are put in the same
    // set as the name itself.
    std::vector<std::set<std::string>> groups;
};

std::map<std::string, AptGroups> aptDepends(const std::string& codes) {
    std::map<std::string, AptGroups> result;
    std::istringstream lines(DpkgTest::run(
        "apt-cache depends --installed --no-recommends --no-suggests --no-conflicts --no-breaks "
        "--no-replaces --no-enhances " +
        codes + " 2>/dev/null"));
    std::string line;
    AptGroups* current = nullptr;
    bool open = false;
    // Strips the angle brackets of a virtual package and then the architecture: "<awk>" becomes
    // "awk" and "libc6:i386" becomes "libc6".
    const auto bare = [](std::string name) {
        if (!name.empty() && name.front() == '<') {
            name = name.substr(1, name.size() - 2);
        }
        return name.substr(0, name.find(':'));
    };
    while (std::getline(lines, line)) {
        if (line.empty()) {
            continue;
        }
        if (line[0] != ' ') {
            // An unindented line names the package that the lines below belong to. The pointer
            // stays good while more packages are added, since std::map does not move its elements.
            current = &result[line];
            open = false;
            continue;
        }
        const std::size_t colon = line.find(": ");
        if (current == nullptr) {
            continue;
        }
        // Provider lines must be taken before the test for a colon, which would drop them. They go
        // into the last group, so a dependency line must have come first.
        if (line.compare(0, 4, "    ") == 0) {
            const std::string name = bare(line.substr(4));
            current->groups.back().insert(name);
            continue;
        }
        if (colon == std::string::npos) {
            continue;
        }
        const std::string name = bare(line.substr(colon + 2));
        // " |Depends: a", "  Depends: b", "  Depends: c" give {a, b} and {c}: the first line opens
        // a group and leaves it open, the second joins and closes it, the third starts anew.
        if (!open) {
            current->groups.emplace_back();
        }
        current->groups.back().insert(name);
        open = line[1] == '|';
    }
    return result;
}

// The package names of a relations value, without architecture.
std::set<std::string> namesIn(const std::string& relations) {
    std::set<std::string> names;
    std::size_t position = 0;
    while (position < relations.size()) {
        const std::size_t start = relations.find_first_not_of(" \n,|", position);
        if (start == std::string::npos) {
            break;
        }
        const std::size_t end = relations.find_first_of(" \n,|:(", start);
        names.insert(relations.substr(start, end - start));
        // The jump to the next separator passes over architecture and version. In "libc6:i386 (<<
        // 3), awk" the name ends at the colon, the search goes on from the comma at 17, and awk
        // follows. With no separator left the position becomes npos, which ends the loop.
        position = relations.find_first_of(",|", start);
    }
    return names;
}

// Every dependency found is named by the package's fields or provides a name they hold; every
// group apt shows with a single installed package is met by that package.
TEST(Dependencies, ThisMachineAgreesWithApt) {
    if (!DpkgTest::haveDpkgQuery() || std::system("apt-cache --version >/dev/null 2>&1") != 0) {
        REFERENCE_MISSING() << "dpkg-query or apt-cache is not installed";
    }
    StatusDatabase database(DpkgTest::nativeArchitecture());
    std::string error;
    ASSERT_EQ(database.load("/var/lib/dpkg", {}, error), StatusDatabase::LoadResult::Loaded)
        << error;
    // The three maps are keyed by dpkg's own binary:Package. The at() calls below throw for a code
    // they lack, so the test also fails if the database spells a code differently from dpkg.
    const auto provides = DpkgTest::dpkgQuery("/var/lib/dpkg", "Provides");
    const auto depends = DpkgTest::dpkgQuery("/var/lib/dpkg", "Depends");
    const auto preDepends = DpkgTest::dpkgQuery("/var/lib/dpkg", "Pre-Depends");
    std::string codes;
    std::vector<std::size_t> installed;
    for (std::size_t package = 0; package < database.packageCount(); ++package) {
        if (database.state(package) == Dpkg::PackageState::Installed) {
            installed.push_back(package);
            // Each code is quoted for the shell and led by a space, ready to be appended to the
            // apt-cache command.
            codes += " '" + codeOf(database, package) + "'";
        }
    }
    const auto apt = aptDepends(codes);
    const auto nameOf = [](const std::string& code) { return code.substr(0, code.find(':')); };
    std::size_t edges = 0;
    for (const std::size_t package : installed) {
        const std::string code = codeOf(database, package);
        // apt may head a package with or without its architecture, so the full code is tried first
        // and the plain name second: "libc6:amd64", then "libc6".
        const auto listed = apt.find(code) != apt.end() ? apt.find(code) : apt.find(nameOf(code));
        ASSERT_NE(listed, apt.end()) << code;
        EXPECT_EQ(valueOf(database, package, "graph:Unsatisfied"), "") << code;
        // The comma keeps the last name of one field apart from the first of the other; if a field
        // is empty, the stray separator is skipped.
        const std::set<std::string> named = namesIn(depends.at(code) + "," + preDepends.at(code));
        std::set<std::string> found;
        std::istringstream targets(valueOf(database, package, "graph:Depends"));
        std::string target;
        while (std::getline(targets, target, ',')) {
            target = target.substr(target.find_first_not_of(' '));
            found.insert(nameOf(target));
            ++edges;
            // This compares names only: a target passes if its own name or one it provides occurs
            // in the fields, whatever version or architecture was asked for.
            bool met = named.count(nameOf(target)) != 0;
            for (const std::string& name : namesIn(provides.at(target))) {
                met = met || named.count(name) != 0;
            }
            EXPECT_TRUE(met) << code << " -> " << target;
        }
        for (const auto& group : listed->second.groups) {
            // apt shows the fields of the version it would install, which may differ.
            if (group.size() == 1 && named.count(*group.begin()) != 0) {
                EXPECT_EQ(found.count(*group.begin()), 1U) << code << " -> " << *group.begin();
            }
        }
    }
    // Guards against passing on nothing: if no dependencies were resolved, the checks on targets
    // would not run at all. With 100 installed packages, at least 51 edges are needed.
    EXPECT_GT(edges, installed.size() / 2);
}

}  // namespace
