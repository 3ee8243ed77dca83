// The flatpak plug-in against `flatpak list` on installations that flatpak itself made (the
// fixture make_installations.sh), and the reader on damaged copies of them.
#include "../dpkg/DpkgTestSupport.h"
#include "../dpkg/PluginHarness.h"
#include "ChildPeak.h"
#include "Deployments.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

using PluginTest::failed;
using PluginTest::LoadedPlugin;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Checks the plug-in against listings saved from flatpak, then calls the functions of the reader
// directly on damaged copies and on trees made by hand. The first tests load the plug-in with a
// root folder and a choice of users, ask for the codes and then for the fields of each code. The
// damage tests copy the system installation first, so the shared fixture stays unchanged. These
// constants are initialised in the order they are written, and Root needs Fixture before it.
const std::string Plugin = std::string(RAVLON_PLUGIN_DIR) + "/libflatpakapps.so";
const std::string Fixture = FLATPAK_INSTALLATIONS;
const std::string Root = Fixture + "/root";
const std::string HelloStable = "app/org.test.Hello/x86_64/stable";

// GLib gives one 32-bit value per character, which fits wchar_t on Linux. The text must be valid
// UTF-8, since GLib returns null for anything else. The buffer belongs to the caller, hence
// g_free.
std::wstring wide(const std::string& utf8) {
    glong length = 0;
    gunichar* chars = g_utf8_to_ucs4(utf8.c_str(), -1, nullptr, &length, nullptr);
    std::wstring text(chars, chars + length);
    g_free(chars);
    return text;
}

// The listing holds sizes rounded for reading while the plug-in gives plain bytes, so the bytes
// are rounded by GLib's formatter before the two are compared. The argument must begin with
// digits, or stoull throws.
std::string formatSize(const std::wstring& bytes) {
    gchar* text = g_format_size(std::stoull(bytes));
    std::string result = text;
    g_free(text);
    return result;
}

// One line of `flatpak list --columns=application,branch,arch,origin,active,size,name,version,
// description,runtime,ref,installation`, with the code the plug-in gives it.
struct Listed {
    // readListing fills these by position, and since all are strings, a changed order here would
    // still compile and mix up the values.
    std::string code, ref, id, branch, arch, origin, active, size, name, version, summary, runtime,
        installation;
};

// A file that cannot be opened gives no rows and no error; the caller has to check how many it
// got.
std::vector<Listed> readListing(const std::string& file, const std::string& codePrefix,
                                const std::string& kind) {
    std::vector<Listed> rows;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream split(line);
        std::string cell;
        while (std::getline(split, cell, '\t')) {
            cells.push_back(cell);
        }
        // Splitting with getline loses an empty last cell: "a" followed by a tab gives one cell,
        // not two. Filling up to the twelve columns keeps the indexes below valid for short lines.
        cells.resize(12);
        // The ref column lacks the kind, so app plus org.test.Hello/x86_64/stable gives the full
        // ref. The code puts ~alice/ before that for a user's installation and nothing for the
        // system's.
        const std::string ref = kind + "/" + cells[10];
        rows.push_back({codePrefix + ref, ref, cells[0], cells[1], cells[2], cells[3], cells[4],
                        cells[5], cells[6], cells[7], cells[8], cells[9], cells[11]});
    }
    return rows;
}

TEST(FlatpakPlugin, RowsEqualWhatFlatpakListsForTheSystemAndAUser) {
    std::vector<Listed> expected;
    // The order of these files is part of the check: the codes are compared as a sequence, system
    // before user and applications before runtimes.
    for (const auto& [file, prefix, kind] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"system-app.tsv", "", "app"},
             {"system-runtime.tsv", "", "runtime"},
             {"user-app.tsv", "~alice/", "app"},
             {"user-runtime.tsv", "~alice/", "runtime"}}) {
        for (Listed& row : readListing(Fixture + "/" + file, prefix, kind)) {
            expected.push_back(std::move(row));
        }
    }
    // Stops the test when listings are missing, since the loop below would check nothing on an
    // empty list.
    ASSERT_EQ(expected.size(), 7u) << "the fixture's listing is incomplete";

    LoadedPlugin loaded(Plugin, {{L"root", wide(Root)}, {L"users", L"alice"}});
    std::vector<std::wstring> codes;
    ASSERT_EQ(loaded.list(L"flatpak.packages", nullptr, codes), 0);
    std::vector<std::wstring> expectedCodes;
    for (const Listed& row : expected) {
        expectedCodes.push_back(wide(row.code));
    }
    EXPECT_EQ(codes, expectedCodes);

    LoadedPlugin::Info info(loaded.plugin(), L"flatpak.field");
    // A value the plug-in lacks is an empty cell in the listing, so that one failure becomes an
    // empty string. Any other failure keeps its text and makes the comparison fail.
    auto field = [&info](const Listed& row, const wchar_t* name) {
        const std::wstring value = info.get(wide(row.code), name);
        return value == failed(PluginFailure::MissingField) ? std::wstring() : value;
    };
    for (const Listed& row : expected) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(field(row, L"id"), wide(row.id));
        EXPECT_EQ(field(row, L"ref"), wide(row.ref));
        EXPECT_EQ(field(row, L"branch"), wide(row.branch));
        EXPECT_EQ(field(row, L"arch"), wide(row.arch));
        EXPECT_EQ(field(row, L"origin"), wide(row.origin));
        // flatpak list shortens the commit even in full width.
        const std::wstring commit = field(row, L"commit");
        // The plug-in must give the full commit of 64 hexadecimal digits; the shorter one in the
        // listing is compared with its beginning.
        EXPECT_EQ(commit.size(), 64u);
        EXPECT_EQ(commit.substr(0, row.active.size()), wide(row.active));
        EXPECT_EQ(formatSize(field(row, L"installed_size")), row.size);
        EXPECT_EQ(field(row, L"version"), wide(row.version));
        EXPECT_EQ(field(row, L"summary"), wide(row.summary));
        EXPECT_EQ(field(row, L"runtime"), wide(row.runtime));
        EXPECT_EQ(field(row, L"installation"), wide(row.installation));
        // flatpak list makes a name up where the AppStream metadata has none; ours is absent.
        const std::wstring name = field(row, L"name");
        if (!name.empty()) {
            EXPECT_EQ(name, wide(row.name));
        } else {
            // An absent name is accepted for these two refs alone, so a name lost anywhere else
            // still fails.
            EXPECT_TRUE(row.id == "org.test.Bare" || row.id == "org.test.Platform");
        }
    }
    // What flatpak list has no column for.
    EXPECT_EQ(info.get(wide(HelloStable), L"license"), L"GPL-3.0-or-later AND MIT");
    EXPECT_EQ(info.get(L"~alice/app/org.test.Mine/x86_64/stable", L"license"),
              L"LicenseRef-proprietary");
    EXPECT_EQ(info.get(L"~alice/app/org.test.Mine/x86_64/stable", L"user"), L"alice");
    // The user field exists just for rows of a user's installation.
    EXPECT_EQ(info.get(wide(HelloStable), L"user"), failed(PluginFailure::MissingField));
    EXPECT_EQ(info.get(wide(HelloStable), L"kind"), L"app");
    EXPECT_EQ(info.get(L"runtime/org.test.Platform/x86_64/2", L"kind"), L"runtime");
    // The path contains the root folder the plug-in was given and ends in the commit.
    EXPECT_EQ(info.get(L"runtime/org.test.Platform/x86_64/2", L"path"),
              wide(Root + "/var/lib/flatpak/runtime/org.test.Platform/x86_64/2/") +
                  info.get(L"runtime/org.test.Platform/x86_64/2", L"commit"));
    // No package-URL type exists for Flatpak.
    EXPECT_EQ(info.get(wide(HelloStable), L"purl"), failed(PluginFailure::MissingField));
    EXPECT_EQ(info.get(L"app/org.test.Absent/x86_64/stable", L"id"),
              failed(PluginFailure::UnknownCode));
}

TEST(FlatpakPlugin, UsersPropertyChoosesTheUsersInstallations) {
    // Five deployments belong to the system and two to alice. An empty property leaves all users
    // out, "*" takes them all, and a list may be separated by a comma and a blank; bob alone adds
    // nothing.
    for (const auto& [users, withAlice] :
         std::vector<std::pair<std::wstring, bool>>{{L"", false},
                                                    {L"*", true},
                                                    {L"alice", true},
                                                    {L"bob, alice", true},
                                                    {L"bob", false}}) {
        // The root is given with a slash at its end here, which must not change the result.
        LoadedPlugin loaded(Plugin, {{L"root", wide(Root + "/")}, {L"users", users}});
        std::vector<std::wstring> codes;
        ASSERT_EQ(loaded.list(L"flatpak.packages", nullptr, codes), 0);
        EXPECT_EQ(codes.size(), withAlice ? 7u : 5u) << users;
    }
}

TEST(FlatpakPlugin, NoInstallationIsAnEmptyList) {
    DpkgTest::ScratchDir empty;
    LoadedPlugin loaded(Plugin, {{L"root", wide(empty.path())}, {L"users", L"*"}});
    // The empty root has no user list either, so "*" finds nobody, and the call still succeeds.
    std::vector<std::wstring> codes;
    EXPECT_EQ(loaded.list(L"flatpak.packages", nullptr, codes), 0);
    EXPECT_THAT(codes, IsEmpty());
}

// On Linux this file lists everything mapped into the process. The search has the slash and the
// full name, so the plug-in's own library cannot match.
bool readerMapped() {
    return testsupport::readFile("/proc/self/maps").find("/libflatpakapps-reader.so") !=
           std::string::npos;
}

// The reader, which maps GLib, is loaded only where an installation has a folder of
// applications or runtimes: not for installations that flatpak made and nothing was installed
// in (a repository only). Checked in a process of its own, since once loaded it stays.
TEST(FlatpakPlugin, TheReaderIsLoadedOnlyWhereAnInstallationMayHoldADeployment) {
    // In this style googletest starts the test program anew for the check instead of going on in a
    // forked copy, so a reader loaded by an earlier test is not already mapped.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child, where failed expectations would not reach this process. It
    // therefore reports by exit code: 0 for success, or the number of the step that went wrong.
    EXPECT_EXIT(
        {
            DpkgTest::ScratchDir root;
            const std::string user = root.path() + "/home/alice/.local/share/flatpak";
            testsupport::writeFile(root.path() + "/etc/passwd",
                                   "alice:x:1000:1000::/home/alice:/bin/sh\n");
            testsupport::writeFile(root.path() + "/var/lib/flatpak/repo/config", "");
            testsupport::writeFile(user + "/repo/config", "");
            int step = 0;
            for (const auto& [folder, mapped] : std::vector<std::pair<std::string, bool>>{
                     {"", false}, {user + "/runtime", true}}) {
                ++step;
                if (!folder.empty()) {
                    // Just the empty runtime folder is added between the steps. That is enough to
                    // load the reader, though the list stays empty.
                    std::filesystem::create_directories(folder);
                }
                LoadedPlugin loaded(Plugin, {{L"root", wide(root.path())}, {L"users", L"*"}});
                std::vector<std::wstring> codes;
                if (loaded.list(L"flatpak.packages", nullptr, codes) != 0 || !codes.empty() ||
                    readerMapped() != mapped) {
                    std::_Exit(step);
                }
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Copies of the fixture's system installation with one thing broken each: the rest of it is
// still read, and each fault is one warning that names the file.
class DamagedInstallation : public ::testing::Test {
protected:
    // cp -a keeps symbolic links as links, which the active link of each ref needs, and the "/."
    // copies the contents rather than the folder itself. If the copy fails, googletest does not
    // run the test body.
    void SetUp() override {
        const std::string command =
            "cp -a '" + Root + "/var/lib/flatpak/.' '" + m_Copy.path() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        m_Ref = m_Copy.path() + "/" + HelloStable;
    }

    std::vector<Flatpak::Deployment> read() {
        std::vector<Flatpak::Deployment> deployments;
        // Each call starts with no warnings, so a test that reads several times sees those of the
        // last read.
        m_Warnings.clear();
        Flatpak::readInstallation(
            RootDir(m_Copy.path()), "system", "", deployments,
            [this](const std::string& text) { m_Warnings.push_back(text); }, [] { return false; });
        return deployments;
    }

    // The pointer leads into the caller's vector, so the result of read() must be kept in a
    // variable while it is used. Null means that the ref is not in the list.
    const Flatpak::Deployment* hello(const std::vector<Flatpak::Deployment>& deployments) {
        for (const Flatpak::Deployment& deployment : deployments) {
            if (deployment.code == HelloStable) {
                return &deployment;
            }
        }
        return nullptr;
    }

    // Follows the active link to the commit's folder and, on the way, sets m_Commit. It must run
    // before a test changes that link.
    std::string deployFile() {
        char target[256] = {};
        // readlink writes no terminating zero; the zeroed buffer, with its last byte held back,
        // provides it.
        EXPECT_GT(::readlink((m_Ref + "/active").c_str(), target, sizeof target - 1), 0);
        m_Commit = target;
        return m_Ref + "/" + m_Commit + "/deploy";
    }

    DpkgTest::ScratchDir m_Copy;
    std::string m_Ref;
    std::string m_Commit;
    std::vector<std::string> m_Warnings;
};

TEST_F(DamagedInstallation, DamagedDeployDataKeepsTheRowWithoutItsValues) {
    const std::string file = deployFile();
    const std::string good = testsupport::readFile(file);
    ASSERT_FALSE(good.empty());
    // An empty file, the first half, bytes of ff throughout, and four zero bytes. The last needs
    // its length given, since a plain literal would end at the first zero and repeat the empty
    // case.
    for (const std::string& damaged :
         {std::string(), good.substr(0, good.size() / 2), std::string(good.size(), '\xff'),
          std::string("\0\0\0\0", 4)}) {
        testsupport::writeFile(file, damaged);
        const auto deployments = read();
        EXPECT_EQ(deployments.size(), 5u);
        const Flatpak::Deployment* row = hello(deployments);
        ASSERT_NE(row, nullptr);
        // The commit comes from the folder that the link names, so it survives when the deploy
        // data cannot be read.
        EXPECT_EQ(row->commit, m_Commit);
        EXPECT_EQ(row->origin, "");
        EXPECT_EQ(row->name, "");
        EXPECT_EQ(row->runtime, "org.test.Platform/x86_64/1") << "from the metadata keyfile";
        // One warning for the whole read shows that the other four deployments were read without
        // complaint.
        ASSERT_EQ(m_Warnings.size(), 1u);
        EXPECT_THAT(m_Warnings[0], HasSubstr(file + " is damaged"));
    }
    // A file that is gone gets another warning than a damaged one, but the row stays as well.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    EXPECT_EQ(read().size(), 5u);
    EXPECT_THAT(m_Warnings, ElementsAre(HasSubstr("unable to read " + file)));
}

TEST_F(DamagedInstallation, ActiveLinksThatNameNoDeploymentLeaveTheRefOut) {
    // Called for m_Commit, which one of the link targets below is made of.
    deployFile();
    const std::string link = m_Ref + "/active";
    // No link at all means that the ref is not deployed, which deserves no warning. A plain name
    // without a folder is reported as missing, and targets that lead out of the ref's own folder
    // are refused by their form.
    for (const auto& [target, warning] : std::vector<std::pair<std::string, std::string>>{
             {"", ""},
             {"0000000000000000000000000000000000000000000000000000000000000000", "is missing"},
             {"../beta/" + m_Commit, "does not name a deployment"},
             {"..", "does not name a deployment"}}) {
        ::unlink(link.c_str());
        if (!target.empty()) {
            // symlink fails when the name is already taken, so the old link has to be removed
            // first.
            ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        }
        const auto deployments = read();
        // Four of the five: the others do not suffer from the bad link.
        EXPECT_EQ(deployments.size(), 4u) << target;
        EXPECT_EQ(hello(deployments), nullptr);
        if (warning.empty()) {
            EXPECT_THAT(m_Warnings, IsEmpty());
        } else {
            EXPECT_THAT(m_Warnings, ElementsAre(HasSubstr(warning))) << target;
        }
    }
}

// Every prefix and every single-byte change of a real deploy file: parsed or refused, never
// read past its end (the sanitizer build checks).
TEST_F(DamagedInstallation, DeployDataParserTakesAnyBytes) {
    const std::string good = testsupport::readFile(deployFile());
    Flatpak::Deployment deployment;
    // Makes sure that the starting bytes are accepted; otherwise the loops would vary data that is
    // refused anyway.
    ASSERT_TRUE(Flatpak::parseDeployData(good, deployment));
    EXPECT_EQ(deployment.version, "2.1.0");
    for (std::size_t length = 0; length < good.size(); ++length) {
        Flatpak::Deployment ignored;
        // The result is ignored on purpose: a cut file may be accepted or refused, as long as the
        // call returns.
        Flatpak::parseDeployData(std::string_view(good).substr(0, length), ignored);
    }
    for (std::size_t at = 0; at < good.size(); ++at) {
        std::string changed = good;
        // The mask is not zero, so the byte is certain to change: 00 becomes a5, and a5 becomes
        // 00.
        changed[at] = static_cast<char>(changed[at] ^ 0xa5);
        Flatpak::Deployment ignored;
        Flatpak::parseDeployData(changed, ignored);
    }
}

TEST(FlatpakUsers, PasswdSelection) {
    DpkgTest::ScratchDir root;
    // Besides three usable accounts there is a commented line, one with too few fields and one
    // with an empty home folder. The last line has no line feed and must still be read.
    testsupport::writeFile(root.path() + "/etc/passwd",
                           "root:x:0:0:root:/root:/bin/sh\n#comment:x:1:1::/x:/bin/sh\n"
                           "short:x:2\nalice:x:1000:1000:A,,,:/home/alice:/bin/sh\n"
                           "nohome:x:1001:1001:::/bin/sh\nbob:x:1002:1002::/srv/bob:/bin/sh");
    std::vector<std::string> warnings;
    const Flatpak::Warn warn = [&warnings](const std::string& text) { warnings.push_back(text); };
    using Users = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(Flatpak::selectUsers(RootDir(root.path()), "", warn), Users{});
    EXPECT_EQ(Flatpak::selectUsers(RootDir(root.path()), "*", warn),
              (Users{{"root", "/root"}, {"alice", "/home/alice"}, {"bob", "/srv/bob"}}));
    // The result follows the order of the passwd file and not of the request, so alice comes
    // before bob. Commas and blanks both separate names.
    EXPECT_EQ(Flatpak::selectUsers(RootDir(root.path()), "bob,alice carol", warn),
              (Users{{"alice", "/home/alice"}, {"bob", "/srv/bob"}}));
    // One warning for all three calls above: the lines skipped in the file cause none, just the
    // name asked for and not found.
    EXPECT_THAT(warnings, ElementsAre(HasSubstr("the user carol is not in")));
    warnings.clear();
    // This folder has no passwd file, which gives a warning and no users.
    EXPECT_EQ(Flatpak::selectUsers(RootDir(root.path() + "/none"), "*", warn), Users{});
    EXPECT_THAT(warnings, ElementsAre(HasSubstr("unable to read")));
}

// Deploy data a user may write: every value of a deployment, the summary of summaryBytes.
std::string deployData(std::size_t summaryBytes) {
    GVariantBuilder values;
    g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
    // The variant takes over the buffer that g_strnfill allocates, so it is not freed here.
    g_variant_builder_add(&values, "{sv}", "appdata-summary",
                          g_variant_new_take_string(g_strnfill(summaryBytes, 's')));
    g_variant_builder_add(&values, "{sv}", "appdata-name", g_variant_new_string("A"));
    const gchar* const noSubpaths[] = {nullptr};
    // The tuple holds origin, commit, a list of subpaths ended by null and so empty here, the size
    // in big-endian order, and the dictionary of values. ref_sink turns the floating reference
    // into one that the unref below gives back.
    GVariant* deploy = g_variant_ref_sink(g_variant_new("(ss^ast@a{sv})", "origin", "commit",
                                                        noSubpaths, GUINT64_TO_BE(guint64{1}),
                                                        g_variant_builder_end(&values)));
    // Copied with an explicit length, because the data contains zero bytes, and before the unref,
    // because the bytes belong to the variant.
    std::string bytes(static_cast<const char*>(g_variant_get_data(deploy)),
                      g_variant_get_size(deploy));
    g_variant_unref(deploy);
    return bytes;
}

// A user links one deploy file of a large summary into 2,000 refs: a root scan keeps the
// deployments up to the bound of one user's installation, warns once, and its memory stays
// near that bound instead of growing with every ref (2,000 * 256 KiB = 500 MiB).
TEST(FlatpakUsers, OneUsersInstallationCostsAtMostItsBound) {
    DpkgTest::ScratchDir root;
    const std::string flatpak = root.path() + "/home/u/.local/share/flatpak";
    const std::string deploy = root.path() + "/deploy";
    testsupport::writeFile(deploy, deployData(256 << 10));
    Flatpak::Deployment parsed;
    // Shows that the file is valid and its summary of 262,144 bytes is really read; otherwise a
    // low peak would prove nothing.
    ASSERT_TRUE(Flatpak::parseDeployData(testsupport::readFile(deploy), parsed));
    ASSERT_EQ(parsed.summary.size(), std::size_t{256} << 10);
    const int refs = 2000;
    for (int i = 0; i < refs; ++i) {
        // Counting from 10000 gives all names five digits, so they have the same length and sort
        // in the order they were made.
        const std::string ref =
            flatpak + "/app/org.test.A" + std::to_string(10000 + i) + "/x86_64/stable";
        std::filesystem::create_directories(ref + "/c");
        std::filesystem::create_symlink("c", ref + "/active");
        // Hard links let all the refs share one file on disk, so the tree stays small while each
        // ref still leads to a full summary.
        std::filesystem::create_hard_link(deploy, ref + "/c/deploy");
    }
    // The read runs in a child so that its peak memory is measured apart from what this process
    // has already used. Results come back as plain numbers in counts.
    const testsupport::ChildPeak child = testsupport::inChild([&root](std::array<long, 4>& counts) {
        std::vector<Flatpak::Deployment> deployments;
        long warnings = 0;
        const RootDir installation(RootDir(RootDir(root.path()), "/home/u"),
                                   "/.local/share/flatpak", RootDir::Links::Refused);
        Flatpak::readInstallation(
            installation, "user", "u", deployments,
            [&warnings](const std::string& text) {
                // The expected warning adds 1 and any other adds 100, so the total of 1 checked
                // below means exactly one warning, and the right one; with a stray one beside it
                // the total would be 101.
                warnings += text.find("holds more than 4 MiB") != std::string::npos ? 1 : 100;
            },
            [] { return false; });
        counts = {static_cast<long>(deployments.size()), warnings};
        return true;
    });
    // Must hold before the values are looked at, since they mean nothing if the child did not
    // report.
    ASSERT_TRUE(child.reported);
    const auto counts = child.values;
    EXPECT_GT(counts[0], 0);
    // Counts the summaries alone, at 256 KiB each. With the 4 MiB that the warning names, 16 of
    // them would already fill the bound. The check above rules out that everything was dropped.
    EXPECT_LE(static_cast<std::size_t>(counts[0]) * (std::size_t{256} << 10),
              Flatpak::MaxUserInstallationBytes);
    EXPECT_EQ(counts[1], 1);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer keeps freed memory for a while: there the peak says nothing of this.
    EXPECT_LT(child.peakKiB, 96 * 1024) << "KiB";
#endif
}

}  // namespace
