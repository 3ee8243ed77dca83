// The snap plug-in on trees laid out as snapd lays out a machine: its state, the mounted
// revisions and their "current" links, with the faults such a machine can show.
#include "../dpkg/DpkgTestSupport.h"
#include "../dpkg/PluginHarness.h"
#include "ChildPeak.h"
#include "Snaps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

using PluginTest::failed;
using PluginTest::LoadedPlugin;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

const std::string Plugin = std::string(RAVLON_PLUGIN_DIR) + "/libsnapapps.so";

// Turns each byte into one wide character, which suits ASCII text such as the scratch paths.
std::wstring wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// snapd's state of a machine: the base, a snap with two revisions, a disabled one, one in
// developer mode, a classic one and one whose current revision is not mounted.
const char State[] = R"({"data": {"auth": {}, "snaps": {
  "hello": {"type": "app", "sequence": [
      {"name": "hello", "snap-id": "buPKUD3TKqCOgLEjjHx5kSiCpIs5cMuQ", "revision": "38"},
      {"name": "hello", "snap-id": "buPKUD3TKqCOgLEjjHx5kSiCpIs5cMuQ", "revision": "42"}],
    "active": true, "current": "42", "channel": "latest/stable"},
  "core22": {"type": "base", "sequence": [
      {"name": "core22", "snap-id": "amcUKQILKXHHTlmSa7NMdnXSx02dNeeT", "revision": "1380"}],
    "active": true, "current": "1380", "channel": "latest/stable"},
  "old": {"type": "app", "sequence": [{"name": "old", "snap-id": "", "revision": "7"}],
    "current": "7", "channel": "latest/edge"},
  "dev": {"type": "app", "sequence": [{"name": "dev", "revision": "x1"}],
    "active": true, "current": "x1", "devmode": true},
  "code": {"type": "app", "sequence": [{"name": "code", "snap-id": "Ht0aTZ", "revision": "150"}],
    "active": true, "current": "150", "channel": "latest/stable"},
  "gone": {"type": "app", "sequence": [{"name": "gone", "revision": "3"}],
    "active": true, "current": "3"}
}}, "changes": {}, "tasks": {}})";

// Builds the tree afresh for each test, since gtest makes a new fixture object every time; a test
// may therefore delete or damage files freely. The state names six snaps, while the folders add
// "stray", which the state does not know, so a listing shows which of the two sources it came
// from.
class SnapMachine : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string& root = m_Root.path();
        DpkgTest::writeFile(root + "/var/lib/snapd/state.json", State);
        // Revision 38 comes before 42 because each call moves the "current" link to its own
        // revision; the other way round the link would contradict the state.
        revision("hello", "38", "name: hello\nversion: '2.9'\nsummary: GNU Hello\n");
        // The app's own summary is nested below "apps" and must not replace the snap's, which
        // stands at the top level.
        revision("hello", "42",
                 "name: hello\nversion: '2.10'\nsummary: GNU Hello, the \"hello world\" snap\n"
                 "license: GPL-3.0\nbase: core22\ngrade: stable\napps:\n  hello:\n"
                 "    command: bin/hello\n    summary: not the snap's\n");
        revision("core22", "1380",
                 "name: core22\nversion: '20240111'\nsummary: Runtime environment based on "
                 "Ubuntu 22.04\ntype: base\nlicense: unset\n");
        // The ">-" style folds the two lines into one with a space and drops the final line break,
        // hence "folded summary" in the expectations.
        revision("old", "7", "name: old\nversion: 1.0\nsummary: >-\n  folded\n  summary\n");
        revision("dev", "x1", "name: dev\nversion: 0.1\nconfinement: devmode\n");
        revision("code", "150",
                 "name: code\nversion: 1.85.1\nsummary: Code editing. Redefined.\n"
                 "confinement: classic\nbase: core20\n");
        // In no state: a stray folder with a link.
        revision("stray", "1", "name: stray\nversion: 1\n");
        // Neither entry is a snap: bin has no "current" link and README is no folder. Both must
        // stay out when the links are listed.
        DpkgTest::writeFile(root + "/snap/bin/hello", "");
        DpkgTest::writeFile(root + "/snap/README", "");
        // A dangling link: revision 3 of "gone" gets no folder, so its snap.yaml cannot be read.
        link("3", root + "/snap/gone/current");
    }

    // Lays out one mounted revision: its snap.yaml, its .snap file and the "current" link, which
    // ends up on the revision written last.
    void revision(const std::string& name, const std::string& rev, const std::string& yaml) {
        DpkgTest::writeFile(m_Root.path() + "/snap/" + name + "/" + rev + "/meta/snap.yaml", yaml);
        DpkgTest::writeFile(m_Root.path() + "/var/lib/snapd/snaps/" + name + "_" + rev + ".snap",
                            "hsqs");
        // symlink does not replace an existing entry, so the link of an earlier revision has to go
        // first.
        const std::string current = m_Root.path() + "/snap/" + name + "/current";
        ::unlink(current.c_str());
        link(rev, current);
    }

    static void link(const std::string& target, const std::string& path) {
        // The short-lived file is written for the sake of its folder: symlink makes no parent
        // folders, and nothing else creates /snap/gone.
        DpkgTest::writeFile(path + ".tmp", "");
        ::unlink((path + ".tmp").c_str());
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    }

    // A failed listing is recorded as a test failure, yet the codes gathered so far are still
    // returned.
    std::vector<std::wstring> codes(LoadedPlugin& loaded) {
        std::vector<std::wstring> listed;
        EXPECT_EQ(loaded.list(L"snap.packages", nullptr, listed), 0);
        return listed;
    }

    // Calls the reading function directly in the test process instead of through the plug-in, to
    // collect its warnings in the order they are given.
    std::vector<std::string> warnings() {
        std::vector<std::string> texts;
        Snap::readSnaps(RootDir(m_Root.path()),
                        [&texts](const std::string& text) { texts.push_back(text); });
        return texts;
    }

    DpkgTest::ScratchDir m_Root;
};

TEST_F(SnapMachine, ListsTheCurrentRevisionOfEachSnapOfTheState) {
    LoadedPlugin loaded(Plugin, {{L"root", wide(m_Root.path())}});
    // Sorted by name, although the state starts with hello. The unmounted "gone" is listed because
    // the state names it; "stray" is not, in spite of its folder and link.
    EXPECT_THAT(codes(loaded), ElementsAre(L"code", L"core22", L"dev", L"gone", L"hello", L"old"));
    // The notes combine both sources: "old" is disabled since its state has no "active", "dev" has
    // devmode in both, "code" is classic by its snap.yaml alone, and "gone" is broken for want of
    // a mounted revision. A plain active snap shows "-". An empty snap-id counts as a missing
    // field, and a snap outside the state is an unknown code, not a missing field.
    LoadedPlugin::Info info(loaded.plugin(), L"snap.field");
    const std::wstring root = wide(m_Root.path());
    // The columns of `snap list` (Name, Version, Rev, Tracking, Notes) and the rest.
    for (const auto& [code, field, value] :
         std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>{
             {L"hello", L"version", L"2.10"},
             {L"hello", L"revision", L"42"},
             {L"hello", L"channel", L"latest/stable"},
             {L"hello", L"notes", L"-"},
             {L"hello", L"summary", L"GNU Hello, the \"hello world\" snap"},
             {L"hello", L"license", L"GPL-3.0"},
             {L"hello", L"base", L"core22"},
             {L"hello", L"grade", L"stable"},
             {L"hello", L"type", L"app"},
             {L"hello", L"confinement", L"strict"},
             {L"hello", L"status", L"active"},
             {L"hello", L"snap_id", L"buPKUD3TKqCOgLEjjHx5kSiCpIs5cMuQ"},
             {L"hello", L"path", root + L"/snap/hello/42"},
             {L"hello", L"file", root + L"/var/lib/snapd/snaps/hello_42.snap"},
             {L"core22", L"type", L"base"},
             {L"core22", L"revision", L"1380"},
             {L"core22", L"base", failed(PluginFailure::MissingField)},
             {L"old", L"status", L"disabled"},
             {L"old", L"notes", L"disabled"},
             {L"old", L"summary", L"folded summary"},
             {L"old", L"channel", L"latest/edge"},
             {L"old", L"snap_id", failed(PluginFailure::MissingField)},
             {L"dev", L"revision", L"x1"},
             {L"dev", L"notes", L"devmode"},
             {L"dev", L"confinement", L"devmode"},
             {L"code", L"notes", L"classic"},
             {L"gone", L"notes", L"broken"},
             {L"gone", L"version", failed(PluginFailure::MissingField)},
             {L"gone", L"revision", L"3"},
             {L"stray", L"version", failed(PluginFailure::UnknownCode)},
             {L"hello", L"purl", failed(PluginFailure::MissingField)},
             {L"hello", L"apps", failed(PluginFailure::MissingField)}}) {
        EXPECT_EQ(info.get(code, field), value) << code << " " << field;
    }
    // One warning, for the unmounted revision. A disabled snap or a folder that the state does not
    // name is no reason to warn.
    EXPECT_THAT(warnings(), ElementsAre(HasSubstr("unable to read " + m_Root.path() +
                                                  "/snap/gone/3/meta/snap.yaml")));
}

// A loaded library appears with its path in the memory map Linux keeps for the process, so
// searching that text shows whether the reader is in.
bool readerMapped() {
    std::ifstream maps("/proc/self/maps");
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(maps)),
                           std::istreambuf_iterator<char>());
    return text.find("/libsnapapps-reader.so") != std::string::npos;
}

// The reader, which maps libyaml, is loaded only once snapd's files are there; checked in a
// process of its own, since once loaded it stays.
TEST_F(SnapMachine, TheReaderIsLoadedOnlyWhereSnapdLeftFiles) {
    // The threadsafe style runs the test binary anew for the child. A mere fork would inherit a
    // reader that an earlier test had already loaded. The child goes through SetUp again and so
    // has a tree of its own in m_Root.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells the failing step: 1 if the empty tree gave an error, a snap or a loaded
    // reader, 2 if the full tree gave an error, no snap or no reader.
    EXPECT_EXIT(
        {
            DpkgTest::ScratchDir empty;
            LoadedPlugin none(Plugin, {{L"root", wide(empty.path())}});
            std::vector<std::wstring> listed;
            if (none.list(L"snap.packages", nullptr, listed) != 0 || !listed.empty() ||
                readerMapped()) {
                std::_Exit(1);
            }
            LoadedPlugin some(Plugin, {{L"root", wide(m_Root.path())}});
            std::_Exit(some.list(L"snap.packages", nullptr, listed) == 0 && !listed.empty() &&
                               readerMapped()
                           ? 0
                           : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SnapMachine, WithoutAStateTheCurrentLinksCount) {
    ASSERT_EQ(::unlink((m_Root.path() + "/var/lib/snapd/state.json").c_str()), 0);
    // Without its link "old" drops out, though its revision folder is still there: a folder alone
    // does not say which revision is current.
    ASSERT_EQ(::unlink((m_Root.path() + "/snap/old/current").c_str()), 0);
    // The trailing slash checks that the root may be given either way.
    LoadedPlugin loaded(Plugin, {{L"root", wide(m_Root.path() + "/")}});
    // "stray" now counts, as its link is as good as the others, and so does "gone", whose link
    // names a revision without needing its folder.
    EXPECT_THAT(codes(loaded),
                ElementsAre(L"code", L"core22", L"dev", L"gone", L"hello", L"stray"));
    LoadedPlugin::Info info(loaded.plugin(), L"snap.field");
    EXPECT_EQ(info.get(L"hello", L"revision"), L"42");
    EXPECT_EQ(info.get(L"hello", L"version"), L"2.10");
    // Channel and status stand in the state alone, so they are missing here, while the revision
    // comes from the link and the version from snap.yaml.
    EXPECT_EQ(info.get(L"hello", L"channel"), failed(PluginFailure::MissingField));
    EXPECT_EQ(info.get(L"hello", L"status"), failed(PluginFailure::MissingField));
}

TEST_F(SnapMachine, DamagedStateFallsBackToTheLinksWithOneWarning) {
    const std::string state = m_Root.path() + "/var/lib/snapd/state.json";
    // JSON that breaks off, bytes that are not UTF-8, and 200000 open brackets, which must end as
    // a parse error and not exhaust the stack of the parser.
    for (const std::string& damaged : {std::string("{\"data\": {\"snaps\": {\"hello\": "),
                                       std::string("\xff\xfe{}", 4), std::string(200000, '[')}) {
        DpkgTest::writeFile(state, damaged);
        const auto texts = warnings();
        // One warning is for the state itself; the other is the one "gone" causes in any case.
        ASSERT_EQ(texts.size(), 2u) << texts.front();
        EXPECT_THAT(texts[0], HasSubstr("unable to parse " + state));
        LoadedPlugin loaded(Plugin, {{L"root", wide(m_Root.path())}});
        // The six snaps of the state plus "stray", since the links decide now.
        EXPECT_EQ(codes(loaded).size(), 7u);
    }
    // Well-formed JSON of the wrong shapes: the snaps that make sense are kept.
    DpkgTest::writeFile(state,
                        R"({"data": {"snaps": {"hello": {"current": 42, "active": "yes",
                            "sequence": [7, {"revision": 42, "snap-id": 1}]},
                            "odd": [], "none": {"current": {"x": 1}}, "dots": {"current": "../x"}}}})");
    // "odd" is a list, "none" has an object as its current revision, and the "../x" of "dots"
    // would lead out of the snap's folder. Each is dropped with one warning.
    const auto texts = warnings();
    EXPECT_THAT(texts,
                ElementsAre(HasSubstr("snap odd"), HasSubstr("snap none"), HasSubstr("snap dots")));
    LoadedPlugin loaded(Plugin, {{L"root", wide(m_Root.path())}});
    // The text did parse, so there is no fallback: code, core22 and the others are absent although
    // their links exist.
    EXPECT_THAT(codes(loaded), ElementsAre(L"hello"));
    LoadedPlugin::Info info(loaded.plugin(), L"snap.field");
    // The number 42 is taken like the text "42" and leads to the mounted revision. The text "yes"
    // is not the value true, so the snap counts as disabled.
    EXPECT_EQ(info.get(L"hello", L"revision"), L"42");
    EXPECT_EQ(info.get(L"hello", L"status"), L"disabled");
    EXPECT_EQ(info.get(L"hello", L"version"), L"2.10");
}

TEST(SnapYaml, ParsesTheTopMappingAndRefusesTheRest) {
    std::map<std::string, std::string, std::less<>> fields;
    std::string error;
    ASSERT_TRUE(
        Snap::parseSnapYaml("name: a\nversion: &v 1.0\nbase: *v\nsummary: |\n  two\n  "
                            "lines\nplugs: [x, {name: y}]\nlicense: \"MIT\"\n---\n"
                            "name: second document\n",
                            fields, error));
    // Still the first document's name: what follows "---" is not read.
    EXPECT_EQ(fields["name"], "a");
    // The anchor &v is no part of the value it marks.
    EXPECT_EQ(fields["version"], "1.0");
    EXPECT_EQ(fields.count("base"), 0u) << "an alias is no scalar of its own";
    // The "|" style keeps the line breaks, the last one included.
    EXPECT_EQ(fields["summary"], "two\nlines\n");
    EXPECT_EQ(fields["license"], "MIT");
    EXPECT_EQ(fields.count("plugs"), 0u);
    // The text with control bytes is given its length, 3, because it starts with a NUL, at which a
    // plain literal would end. The last case is empty input, which is refused too.
    for (const std::string& damaged : {std::string("name: [unclosed\n"), std::string("- a list\n"),
                                       std::string("just text"), std::string("\x00\x01\x02", 3),
                                       std::string("name: a\n\tversion: tab\n"), std::string()}) {
        std::map<std::string, std::string, std::less<>> none;
        EXPECT_FALSE(Snap::parseSnapYaml(damaged, none, error)) << damaged;
        EXPECT_FALSE(error.empty());
    }
}

// Memory follows the snaps, not the rest of the state: 32 MiB of changes and tasks once cost
// some twenty times their size. Measured in a child, whose peak is its own.
TEST(SnapState, TheRestOfTheStateIsNotHeld) {
    DpkgTest::ScratchDir root;
    std::string state = R"({"data": {"snaps": {"hello": {"active": true, "current": "42",)"
                        R"( "sequence": [{"revision": "42", "snap-id": "h"}]}},)"
                        R"( "changes": {)";
    // Appends numbered changes until the text reaches 32 MiB; the number keeps the keys distinct,
    // and the first one goes without a comma.
    for (int i = 0; state.size() < (std::size_t{32} << 20); ++i) {
        state += (i == 0 ? "\"" : ", \"") + std::to_string(i) + R"(": {"k": [1, 2, "t"]})";
    }
    state += "}}, \"tasks\": {}}";
    DpkgTest::writeFile(root.path() + "/var/lib/snapd/state.json", state);
    // The text was built in this process, whose peak already contains it; the child's growth
    // covers the reading alone.
    const testsupport::ChildPeak child =
        testsupport::inChild([&root](std::array<long, 4>& /*values*/) {
            return Snap::readSnaps(RootDir(root.path()), [](const std::string&) {}).snaps.size() ==
                   1;
        });
    ASSERT_TRUE(child.reported) << "not one snap read";
    const long grownKiB = child.grownKiB;
    // The text itself (32 MiB) and little more.
    EXPECT_LT(grownKiB, 2 * 32 * 1024);
}

// The parser's time grows with the square of the nesting: 1 MiB of it must not cost minutes.
TEST(SnapYaml, DeepNestingIsRefusedQuickly) {
    const std::size_t levels = 400000;
    // The nesting is balanced, so depth is the one thing wrong with it: 400000 brackets each way,
    // some 800 kB.
    const std::string flow = "name: a\nx: " + std::string(levels, '[') + std::string(levels, ']');
    // The same fault by indentation: 2000 mappings, each one space further in than the last, come
    // to about 2 MB of mostly spaces.
    std::string block = "name: a\n";
    for (std::size_t i = 0; i < 2000; ++i) {
        block += std::string(i, ' ') + "k:\n";
    }
    // The top mapping is a level itself, so 63 brackets make 64, the deepest nesting still
    // accepted.
    std::string shallow = "name: a\nx: " + std::string(64 - 1, '[') + std::string(64 - 1, ']');
    std::map<std::string, std::string, std::less<>> fields;
    std::string error;
    EXPECT_TRUE(Snap::parseSnapYaml(shallow, fields, error)) << error;
    for (const std::string& deep : {flow, block}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Snap::parseSnapYaml(deep, fields, error));
        // Checks the reason as well, since a refusal for some other error would prove nothing
        // about the depth limit.
        EXPECT_NE(error.find("nests deeper than 64 levels"), std::string::npos) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

TEST(SnapPlugin, NoSnapdIsAnEmptyList) {
    DpkgTest::ScratchDir empty;
    // A root that does not exist is treated like an empty one: success and no snaps, not an error.
    for (const std::string& root : {empty.path(), empty.path() + "/missing"}) {
        LoadedPlugin loaded(Plugin, {{L"root", wide(root)}});
        std::vector<std::wstring> codes;
        EXPECT_EQ(loaded.list(L"snap.packages", nullptr, codes), 0);
        EXPECT_THAT(codes, IsEmpty());
    }
}

// Distributions that mount snaps below /var/lib/snapd/snap instead of /snap.
TEST(SnapPlugin, MountFolderBelowVarLibSnapd) {
    // There is neither a state nor a /snap folder here, so the snap can be found only through the
    // "current" link in this other place.
    DpkgTest::ScratchDir root;
    DpkgTest::writeFile(root.path() + "/var/lib/snapd/snap/hello/9/meta/snap.yaml",
                        "name: hello\nversion: '9'\n");
    // Made after the file above, which brings the hello folder into being.
    ASSERT_EQ(::symlink("9", (root.path() + "/var/lib/snapd/snap/hello/current").c_str()), 0);
    LoadedPlugin loaded(Plugin, {{L"root", wide(root.path())}});
    LoadedPlugin::Info info(loaded.plugin(), L"snap.field");
    EXPECT_EQ(info.get(L"hello", L"version"), L"9");
}

}  // namespace
