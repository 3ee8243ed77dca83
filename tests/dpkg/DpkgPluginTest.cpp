/*
 * Drives the built dpkg plug-in library from outside, through the same calls a host program makes.
 * The tests write a small status database into a scratch directory, load the library with
 * properties that point to it, and compare what the package list and the field lookups answer.
 * Properties are handed over before the plug-in is initialized, so a test that needs other
 * settings loads it again. Beyond plain answers, the tests pin which failure is reported, what
 * happens when the database changes, is missing or is interrupted while loading, and which caches
 * are written.
 */
#include "DpkgTestSupport.h"
#include "FileCache.h"
#include "PluginHarness.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

using DpkgTest::ScratchDir;
using PluginTest::failed;
using PluginTest::LoadedPlugin;
using ::testing::ElementsAre;

namespace {

const std::string PluginPath = std::string(RAVLON_PLUGIN_DIR) + "/libdpkg.so";

// Widens byte by byte, which is right for ASCII text only; the paths and hashes passed here must
// keep to that.
std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// One package for each case the listing must tell apart: inst is installed, conf has only its
// configuration left, gone is not installed, and lib is installed for a foreign architecture, so
// its code is lib:i386.
class DpkgPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        DpkgTest::writeFile(
            m_Scratch.path() + "/status",
            "Package: inst\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1.0\n"
            "Description: installed one\n\n"
            "Package: conf\nStatus: deinstall ok config-files\nArchitecture: amd64\n"
            "Version: 2.0\n\n"
            "Package: gone\nStatus: purge ok not-installed\nArchitecture: amd64\n\n"
            "Package: lib\nStatus: install ok installed\nArchitecture: i386\n"
            "Multi-Arch: same\nVersion: 3.0\n");
    }

    // The status file lies directly in the scratch directory, which therefore serves as the
    // admindir itself. Fixing the architecture makes the codes the same on every machine: with
    // amd64 as native, inst needs no suffix and lib does.
    std::vector<std::pair<std::wstring, std::wstring>> properties() const {
        return {{L"admindir", wide(m_Scratch.path())}, {L"architecture", L"amd64"}};
    }

    ScratchDir m_Scratch;
};

TEST_F(DpkgPlugin, NamesItselfAndItsExpressions) {
    LoadedPlugin loaded(PluginPath, properties());
    EXPECT_STREQ(loaded.plugin().getName(), L"dpkg");
    const PluginSDK::StringVector& names = loaded.plugin().listExpressions();
    // The size must be right before the names are indexed, hence the assertion that stops the
    // test.
    ASSERT_EQ(names.size(), 2);
    EXPECT_STREQ(names[0], L"dpkg.packages");
    EXPECT_STREQ(names[1], L"dpkg.field");
}

TEST_F(DpkgPlugin, TypeSelectsInstalledOrAllAndRefusesOthers) {
    LoadedPlugin loaded(PluginPath, properties());
    std::vector<std::wstring> codes;
    // A null type leaves the property unset, which must give the same list as "installed".
    EXPECT_EQ(loaded.list(L"dpkg.packages", nullptr, codes), 0);
    EXPECT_THAT(codes, ElementsAre(L"inst", L"lib:i386"));
    EXPECT_EQ(loaded.list(L"dpkg.packages", L"installed", codes), 0);
    EXPECT_THAT(codes, ElementsAre(L"inst", L"lib:i386"));
    EXPECT_EQ(loaded.list(L"dpkg.packages", L"all", codes), 0);
    // The list is sorted by code, not in file order: conf comes before inst, though inst is
    // written first. gone is left out even here.
    EXPECT_THAT(codes, ElementsAre(L"conf", L"inst", L"lib:i386"));
    // The type is matched with its case, unlike the field names in the next test.
    EXPECT_NE(loaded.list(L"dpkg.packages", L"Installed", codes), 0);
    EXPECT_NE(loaded.list(L"dpkg.packages", L"bogus", codes), 0);
}

TEST_F(DpkgPlugin, AnswersFieldsCodeByCode) {
    LoadedPlugin loaded(PluginPath, properties());
    std::vector<std::wstring> codes;
    ASSERT_EQ(loaded.list(L"dpkg.packages", L"all", codes), 0);
    // One expression serves all the lookups, so going from inst to lib:i386 and back shows that
    // nothing of the previous package is kept.
    LoadedPlugin::Info info(loaded.plugin(), L"dpkg.field");
    EXPECT_EQ(info.get(L"inst", L"Version"), L"1.0");
    EXPECT_EQ(info.get(L"inst", L"BINARY:synopsis"), L"installed one");
    EXPECT_EQ(info.get(L"lib:i386", L"version"), L"3.0");
    EXPECT_EQ(info.get(L"lib:i386", L"binary:Package"), L"lib:i386");
    EXPECT_EQ(info.get(L"inst", L"Version"), L"1.0");
    // The abbreviation has three characters: r for deinstall, c for config-files, and a space
    // where an error flag would stand.
    EXPECT_EQ(info.get(L"conf", L"db:Status-Abbrev"), L"rc ");
    // A value in brackets is how the harness shows a failure, so these lines accept whichever
    // failure code comes. Homepage is a real field that inst lacks, and "lib" without its
    // architecture does not find lib:i386.
    EXPECT_EQ(info.get(L"inst", L"Homepage").front(), L'[');
    EXPECT_EQ(info.get(L"lib", L"Version").front(), L'[');
    EXPECT_EQ(info.get(L"inst", L"").front(), L'[');
    // No package has it and it is no virtual field: every evaluation fails, not only some.
    EXPECT_EQ(info.get(L"inst", L"Versoin"), failed(PluginFailure::UnknownField));
    EXPECT_EQ(info.get(L"conf", L"Versoin"), failed(PluginFailure::UnknownField));
    // The failures before it must leave the expression usable.
    EXPECT_EQ(info.get(L"inst", L"Version"), L"1.0");
}

// With a wrong code and no field, the missing field is told; once the status file changed
// after it was indexed, values that it no longer gives fail as a changed source, not as
// missing fields.
TEST_F(DpkgPlugin, FailsAsTheDatabaseStands) {
    LoadedPlugin loaded(PluginPath, properties());
    LoadedPlugin::Info info(loaded.plugin(), L"dpkg.field");
    PluginSDK::Expression* made = nullptr;
    ASSERT_EQ(loaded.plugin().getExpression(L"dpkg.field", made), 0);
    // Built by hand because Info::get sets both properties each time, while here the field must
    // stay unset.
    auto* bare = dynamic_cast<PluginSDK::ScalarExpression*>(made);
    bare->setProperty(L"code", L"nosuch");
    PluginSDK::String value;
    EXPECT_EQ(bare->evaluate(value), PluginFailure::MissingField);
    loaded.plugin().disposeExpression(made);
    // Both the code and the field are unknown here; the code is the one reported.
    EXPECT_EQ(info.get(L"nosuch", L"Versoin"), failed(PluginFailure::UnknownCode));

    std::string status;
    // About 130 bytes a stanza makes a file of some 2.6 MB, and the codes looked up below come
    // from its start, middle and end.
    for (int package = 0; package < 20000; ++package) {
        status += "Package: p" + std::to_string(package) +
                  "\nStatus: install ok installed\nArchitecture: amd64\nVersion: 1\n"
                  "Description: " +
                  std::string(40, 'd') + "\n\n";
    }
    DpkgTest::writeFile(m_Scratch.path() + "/status", status);
    LoadedPlugin big(PluginPath, properties());
    LoadedPlugin::Info values(big.plugin(), L"dpkg.field");
    // This lookup makes the plug-in index the file before it is rewritten; without it, the first
    // lookup would load the new contents and find nothing changed.
    EXPECT_EQ(values.get(L"p0", L"Version"), L"1");
    // The added line is 12 bytes long, so each stanza of the old file now begins 12 bytes further
    // on than when it was indexed.
    DpkgTest::writeFile(m_Scratch.path() + "/status", "Package: p0\n" + status);
    for (const wchar_t* code : {L"p9999", L"p19999", L"p0"}) {
        EXPECT_EQ(values.get(code, L"Description"), failed(PluginFailure::SourceChanged));
    }
    // The code itself can still be answered after the change, unlike the description.
    EXPECT_EQ(values.get(L"p1", L"binary:Package"), L"p1");
}

// A database below <root>/var/lib/dpkg describes <root>, unless the property says otherwise.
TEST_F(DpkgPlugin, PackageUrlsComeFromTheScannedRoot) {
    const std::string root = m_Scratch.path() + "/image";
    DpkgTest::writeFile(root + "/var/lib/dpkg/status",
                        "Package: inst\nStatus: install ok installed\nArchitecture: amd64\n"
                        "Version: 1.0\n");
    DpkgTest::writeFile(root + "/etc/os-release", "ID=debian\nVERSION_ID=11\n");
    DpkgTest::writeFile(m_Scratch.path() + "/other/etc/os-release",
                        "ID=ubuntu\nVERSION_ID=24.04\n");
    // With no root given, the one above var/lib/dpkg supplies the distribution, debian-11. With
    // the property set, the distribution comes from the other tree, while the package is still
    // read from the same admindir.
    for (const auto& [extra, expected] :
         std::vector<std::pair<std::vector<std::pair<std::wstring, std::wstring>>, std::wstring>>{
             {{}, L"pkg:deb/debian/inst@1.0?arch=amd64&distro=debian-11"},
             {{{L"root", wide(m_Scratch.path() + "/other")}},
              L"pkg:deb/ubuntu/inst@1.0?arch=amd64&distro=ubuntu-24.04"}}) {
        auto properties = extra;
        // The trailing slash is part of the test: the root must be found from the path all the
        // same.
        properties.emplace_back(L"admindir", wide(root + "/var/lib/dpkg/"));
        LoadedPlugin loaded(PluginPath, properties);
        LoadedPlugin::Info info(loaded.plugin(), L"dpkg.field");
        EXPECT_EQ(info.get(L"inst", L"purl"), expected);
    }
}

// Below another root (an image unpacked for one scan) the default caches are not used: its
// files would take the place of this machine's there. A cache named is used for any root.
TEST_F(DpkgPlugin, AnotherRootLeavesTheDefaultCachesAlone) {
    const std::string root = m_Scratch.path() + "/image";
    const std::string sha(64, 'e');
    DpkgTest::writeFile(root + "/var/lib/dpkg/status",
                        "Package: inst\nStatus: install ok installed\nArchitecture: amd64\n"
                        "Version: 1.0\n");
    const std::string list = root + "/var/lib/apt/lists/x_binary-amd64_Packages";
    DpkgTest::writeFile(list,
                        "Package: inst\nVersion: 1.0\nArchitecture: amd64\nSHA256: " + sha + "\n");
    const std::string copyright = root + "/usr/share/doc/inst/copyright";
    DpkgTest::writeFile(copyright,
                        "Format: https://example.invalid/copyright-format/1.0/\n\nFiles: *\n"
                        "License: Expat\n");
    // Lets 20 ms pass, so that the files are clearly older than the moment they are read.
    const timespec tick{0, 20 * 1000 * 1000};
    ::nanosleep(&tick, nullptr);
    // The lines a cache would keep for these files begin with their device and inode.
    const auto keyOf = [](const std::string& path) {
        // The leading newline ties the match to the start of a line: device 2049 and inode 77 give
        // "\n2049 77 ", which the same digits further along a line do not match.
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return "\n" + std::to_string(status.st_dev) + " " + std::to_string(status.st_ino) + " ";
    };
    const std::string named = m_Scratch.path() + "/cache";
    for (const std::string& cache : {std::string(), named}) {
        SCOPED_TRACE(cache.empty() ? "the default caches" : "a cache named");
        {
            // No admindir is given, so the database must be found below the root.
            std::vector<std::pair<std::wstring, std::wstring>> properties = {
                {L"root", wide(root)}, {L"architecture", L"amd64"}};
            if (!cache.empty()) {
                properties.emplace_back(L"licensecache", wide(cache));
            }
            // Its destructor runs the plug-in's cleanup at the end of this block, so the cache
            // files are looked at only once the plug-in is done with them.
            LoadedPlugin loaded(PluginPath, properties);
            LoadedPlugin::Info info(loaded.plugin(), L"dpkg.field");
            EXPECT_EQ(info.get(L"inst", L"apt:SHA256"), wide(sha));
            EXPECT_EQ(info.get(L"inst", L"License"), L"MIT");
        }
        const std::string folder = cache.empty() ? FileCache::defaultDirectory() : cache;
        const bool kept = !cache.empty();
        // Looks for this list's own line and not for the file as a whole, since the default cache
        // may well hold entries of earlier runs. The one folder holds both the hashes and the
        // licences.
        EXPECT_EQ(testsupport::readFile(folder + "/dpkg-apt-hashes").find(keyOf(list)) !=
                      std::string::npos,
                  kept);
        EXPECT_EQ(testsupport::readFile(folder + "/dpkg-licences").find(keyOf(copyright)) !=
                      std::string::npos,
                  kept);
    }
}

// Nothing is listed first, so the lookup itself has to load the database.
TEST_F(DpkgPlugin, InfoBeforeListLoadsTheDatabase) {
    LoadedPlugin loaded(PluginPath, properties());
    LoadedPlugin::Info info(loaded.plugin(), L"dpkg.field");
    EXPECT_EQ(info.get(L"inst", L"Version"), L"1.0");
}

TEST_F(DpkgPlugin, MissingDatabaseFailsTheList) {
    for (const std::string& dir : {m_Scratch.path() + "/absent", m_Scratch.path() + "/empty"}) {
        std::filesystem::create_directories(m_Scratch.path() + "/empty");
        // The constructor throws if initialize fails, so a missing status file must not stop the
        // plug-in from loading; it shows in the list and in each lookup.
        LoadedPlugin loaded(PluginPath, {{L"admindir", wide(dir)}});
        std::vector<std::wstring> codes;
        EXPECT_NE(loaded.list(L"dpkg.packages", nullptr, codes), 0) << dir;
        LoadedPlugin::Info info(loaded.plugin(), L"dpkg.field");
        EXPECT_EQ(info.get(L"inst", L"Version").front(), L'[');
    }
}

TEST_F(DpkgPlugin, InterruptedIndexingFailsTheList) {
    // The signaler asks for a stop whenever it is called; the list must then fail and not pass off
    // a partial result as whole.
    LoadedPlugin loaded(PluginPath, properties(), []() { return true; });
    std::vector<std::wstring> codes;
    EXPECT_NE(loaded.list(L"dpkg.packages", nullptr, codes), 0);
}

}  // namespace
