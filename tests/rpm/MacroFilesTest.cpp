// rpm's database directory read from macro files as text: what it follows, and everything it
// must leave to rpm.
#include "DatabaseLocation.h"
#include "MacroFiles.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace {

// The path comes from a shell command, yet the tests expect the .rpmdb folder below the home they
// set. The lines after it mention _dbpath only inside other macros or a comment, and must not
// count as further definitions.
constexpr const char* Shipped =
    "%_var\t\t\t/var\n"
    "%_dbpath\t\t%(bash -c 'echo ~/.rpmdb')\n"
    "%_dbpath_rebuild\t%{_dbpath}\n"
    "%_keyringpath\t\t%{_dbpath}/pubkeys/\n"
    "%_rpmlock_path\t%{_dbpath}/.rpm.lock\n"
    "# %_dbpath in a comment is no definition\n";

// The files of a case are added to the shipped ones, and named lists every definition of the path
// in the order it is read, so its last entry is the one in force.
struct Case {
    // Also becomes the test's name, so two cases must still differ once their blanks and
    // punctuation have turned into underscores.
    const char* what;
    // Files below the scratch directory (lib is the configdir, etc the /etc, home ~).
    std::vector<std::pair<std::string, std::string>> files;
    // Empty: only rpm can tell. Paths below home start with "~".
    std::vector<std::string> named;
    bool plainShell = true;
};

class Configurations : public ::testing::TestWithParam<Case> {};

TEST_P(Configurations, NameTheDatabaseOrLeaveItToRpm) {
    const Case& test = GetParam();
    testsupport::TempDir scratch("ravlon-rpm-macros");
    scratch.write("lib/macros", Shipped);
    scratch.write("lib/platform/x86_64-linux/macros", "%_lib lib64\n");
    for (const auto& [path, text] : test.files) {
        // A directory in a file's place cannot be read as text even by root, which a file mode
        // would not ensure. mkdir makes only the last folder, so such a case must first list a
        // file beside it, as macros.a does for macros.d.
        if (text == "<dir>") {
            ::mkdir(scratch.file(path).c_str(), 0755);
        } else {
            scratch.write(path, text);
        }
    }
    // Every folder lies in the scratch directory, so this machine's own rpm configuration has no
    // say in the result.
    Rpm::MacroSources sources;
    sources.configDir = scratch.file("lib");
    sources.etcDir = scratch.file("etc");
    sources.home = scratch.file("home");
    sources.plainShell = test.plainShell;
    const Rpm::ConfiguredDatabase found = Rpm::readConfiguredDatabase(sources);

    std::vector<std::string> expected;
    for (const std::string& path : test.named) {
        expected.push_back(path[0] == '~' ? sources.home + path.substr(1) : path);
    }
    // An empty list stands for "unknown"; named and location are then left unchecked.
    EXPECT_EQ(found.known, !expected.empty());
    if (found.known) {
        EXPECT_EQ(found.named, expected);
        EXPECT_EQ(found.location, expected.back());
    }
}

// In the second case macros.b is listed before macros.a but expected after it, since files of a
// folder are read in name order. There "%_var/lib/a" becomes "/var/lib/a" through the shipped
// "%_var /var", and the blanks around "/srv/home" are dropped. Cases with an empty last list must
// end as unknown, not as a guess.
const Case Cases[] = {
    {"shipped", {}, {"~/.rpmdb"}},
    {"later files win, plain macros expanded",
     {{"lib/macros.d/macros.b", "%_dbpath %{_var}/lib/b\n"},
      {"lib/macros.d/macros.a", "%_dbpath %_var/lib/a\n"},
      {"etc/rpm/macros.dist", "%_dbpath /srv/etc\n"},
      {"home/.rpmmacros", "  %_dbpath   /srv/home  \n"}},
     {"~/.rpmdb", "/var/lib/a", "/var/lib/b", "/srv/etc", "/srv/home"}},
    {"leftovers skipped",
     {{"lib/macros.d/macros.x~", "%_dbpath /bak\n"},
      {"etc/rpm/macros.x.rpmsave", "%_dbpath /bak\n"}},
     {"~/.rpmdb"}},
    {"another target's file that names no macro of it",
     {{"lib/platform/noarch-linux/macros", "%_arch noarch\n"}},
     {"~/.rpmdb"}},
    {"a command", {{"etc/rpm/macros", "%_dbpath %(cat /etc/where)\n"}}, {}},
    {"a conditional", {{"etc/rpm/macros", "%_dbpath %{?_x:/a}/b\n"}}, {}},
    {"a definition inside another", {{"etc/rpm/macros", "%x %{define _dbpath /a}\n"}}, {}},
    {"undefined", {{"etc/rpm/macros", "%undefine _dbpath\n"}}, {}},
    {"parametric", {{"etc/rpm/macros", "%_dbpath() /a\n"}}, {}},
    {"continued", {{"etc/rpm/macros", "%_dbpath /a\\\n/b\n"}}, {}},
    {"a macro nobody defines", {{"etc/rpm/macros", "%_dbpath %{_nothing}/rpm\n"}}, {}},
    {"a macro defined twice differently",
     {{"etc/rpm/macros", "%_var /srv\n%_dbpath %{_var}/rpm\n"}},
     {}},
    {"a target's definition", {{"lib/platform/x86_64-linux/macros", "%_dbpath /t\n"}}, {}},
    {"a target's definition of a macro used",
     {{"etc/rpm/x86_64-linux/macros", "%_var /t\n"}, {"etc/rpm/macros", "%_dbpath %{_var}/rpm\n"}},
     {}},
    {"a relative path", {{"home/.rpmmacros", "%_dbpath db\n"}}, {}},
    {"a blank in the path", {{"home/.rpmmacros", "%_dbpath /a b\n"}}, {}},
    {"rpmrc naming more files", {{"etc/rpmrc", "macrofiles: /x\n"}}, {}},
    {"rpmrc including another", {{"home/.rpmrc", "include: /x\n"}}, {}},
    {"a file that cannot be read",
     {{"lib/macros.d/macros.a", ""}, {"lib/macros.d/macros.d", "<dir>"}},
     {}},
    {"a shell that reads the caller's file", {}, {}, false},
    {"no macro file", {{"lib/macros", ""}}, {}},
};

INSTANTIATE_TEST_SUITE_P(MacroFiles, Configurations, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char* c = info.param.what; *c != '\0'; ++c) {
                                 // GoogleTest accepts only letters, digits and underscores here,
                                 // so "a target's definition" becomes "a_target_s_definition". The
                                 // cast is needed because isalnum is undefined for negative char
                                 // values.
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// Below another root, a database that this machine's configuration does not name (Debian's
// rpm: the caller's home) is found where the image's own rpm keeps it.
TEST(ImageDbpath, TheImagesOwnDatabaseWhereTheConfigurationNamesNone) {
    testsupport::TempDir scratch("ravlon-rpm-image");
    scratch.write("lib/macros", Shipped);
    Rpm::MacroSources sources;
    sources.configDir = scratch.file("lib");
    sources.etcDir = scratch.file("etc");
    // Not a scratch path: it is looked up below each image root, so with root "home" the
    // configured database is home/home/user/.rpmdb.
    sources.home = "/home/user";
    scratch.write("fedora/usr/lib/sysimage/rpm/rpmdb.sqlite", "");
    // The database files are empty, so these cases rest on a file's name and place, not its
    // content.
    scratch.write("old/var/lib/rpm/Packages", "");
    scratch.write("home/home/user/.rpmdb/rpmdb.sqlite", "");
    // A second database in a usual place, which must not win over the one in the configured
    // directory.
    scratch.write("home/var/lib/rpm/rpmdb.sqlite", "");
    ::mkdir(scratch.file("empty").c_str(), 0755);
    // An empty expected value means that no other directory is put in place of the configured one,
    // either because that one holds a database or because none was found. In the last case the
    // given path comes back unchanged, though the image has its database in /var/lib/rpm and
    // nothing in /srv/rpm.
    const struct {
        const char* root;
        const char* dbpath;
        std::string expected;
    } cases[] = {
        {"fedora", "", "/usr/lib/sysimage/rpm"},
        {"old", "", "/var/lib/rpm"},
        {"home", "", ""},  // the configured directory holds one
        {"empty", "", ""},
        {"old", "/srv/rpm", "/srv/rpm"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(Rpm::imageDbpath(scratch.file(test.root), test.dbpath, sources), test.expected)
            << test.root << " " << test.dbpath;
    }
    // For the machine's own root no image directory is proposed.
    EXPECT_EQ(Rpm::imageDbpath("/", "", sources), "");
}

}  // namespace
