// The go plug-in against `go version -m`: the binaries of make_fixtures.sh and the Go binaries
// of this machine give the same modules, versions, sums, replacements and build settings. Damaged
// build information and the walk's rules are checked on small files.
#include "../dpkg/DpkgTestSupport.h"
#include "../dpkg/PluginHarness.h"
#include "BuildInfo.h"
#include "FileCache.h"
#include "Reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using PluginTest::LoadedPlugin;
using PluginTest::narrow;
using PluginTest::wide;

namespace {

const std::string Plugin = std::string(RAVLON_PLUGIN_DIR) + "/libgobinaries.so";

// Needs a go command that runs and the Debian source folders of the two packages that the fixture
// binaries use.
bool haveGo() {
    return std::system("go version >/dev/null 2>&1") == 0 &&
           std::system(
               "test -d /usr/share/gocode/src/github.com/pkg/errors && "
               "test -d /usr/share/gocode/src/github.com/google/uuid") == 0;
}

// The rows the plug-in gives for the folder, one "<code>\t<field>\t<value>" line per field that
// has a value.
std::vector<std::string> scanned(
    const std::string& paths, const std::vector<std::string>& fields,
    std::vector<std::pair<std::wstring, std::wstring>> properties = {}) {
    // properties is the function's own copy, so adding the paths here does not change the caller's
    // list.
    properties.emplace_back(L"paths", wide(paths));
    // The machine's own cache is left alone; a test that means to use one names it.
    if (std::none_of(properties.begin(), properties.end(),
                     [](const auto& property) { return property.first == L"cache"; })) {
        properties.emplace_back(L"cache", L"none");
    }
    // Each call loads the plug-in anew with these properties, so what one scan leaves for the next
    // has to pass through the cache file.
    LoadedPlugin loaded(Plugin, properties);
    std::vector<std::wstring> codes;
    EXPECT_EQ(loaded.list(L"go.packages", nullptr, codes), 0);
    LoadedPlugin::Info info(loaded.plugin(), L"go.field");
    std::vector<std::string> rows;
    for (const std::wstring& code : codes) {
        for (const std::string& field : fields) {
            const std::wstring value = info.get(code, wide(field));
            // A value that starts with '[' counts as missing and gives no row. An empty value does
            // give one, with nothing behind the second tab.
            if (value.empty() || value[0] != L'[') {
                rows.push_back(narrow(code) + "\t" + field + "\t" + narrow(value));
            }
        }
    }
    return rows;
}

// Whether a folder from start down to the one that holds file, that one left out, is a Python
// package (holds __init__.py): the plug-in enters no folder inside one.
bool insidePythonPackage(const std::string& start, const std::string& file) {
    // The loop cuts off a folder name before it tests, so the file's own folder is not looked at
    // but start is. With start "/t", the file "/t/pkg/sub/tool" is tested against "/t/pkg" and
    // then "/t", while "/t/pkg/tool" is tested against "/t" alone. A file directly in start gives
    // false. The file has to lie under start.
    std::string folder = file.substr(0, file.rfind('/'));
    while (folder.size() > start.size()) {
        folder.resize(folder.rfind('/'));
        if (::access((folder + "/__init__.py").c_str(), F_OK) == 0) {
            return true;
        }
    }
    return false;
}

// The same lines from `go version -m` of the executable regular files under the folder but
// in the folders the plug-in skips by default (go itself follows links, which the plug-in
// never does).
std::vector<std::string> reference(const std::string& folder) {
    // Works in three steps: find lists the candidates, insidePythonPackage takes out those the
    // plug-in does not reach, and go version -m describes the rest. Its output is then cut into
    // the same "code, field, value" lines that scanned() gives.
    int status = -1;
    // -perm /111 matches a file with any one of the three execute bits set, and -type f leaves out
    // links.
    const std::string found = DpkgTest::run(
        "find '" + folder +
            "' \\( -name dist-packages -o -name site-packages -o -name node_modules \\) -prune "
            "-o -type f -perm /111 -print 2>/dev/null",
        &status);
    testsupport::TempDir lists("ravlon-go-reference");
    std::string chosen;
    for (std::size_t start = 0, end; start < found.size(); start = end + 1) {
        end = found.find('\n', start);
        end = end == std::string::npos ? found.size() : end;
        const std::string file = found.substr(start, end - start);
        if (!file.empty() && !insidePythonPackage(folder, file)) {
            chosen += file + "\n";
        }
    }
    // The names go through a file and xargs splits at line feeds, so blanks in a path do no harm.
    // With -r an empty list starts no go command. Files that go cannot read as Go binaries are
    // reported on stderr, which is dropped.
    const std::string list = lists.write("files", chosen);
    const std::string output =
        DpkgTest::run("xargs -r -d '\\n' go version -m <'" + list + "' 2>/dev/null", &status);
    std::vector<std::string> rows;
    std::string binary;
    std::string goVersion;
    std::string settings;
    std::vector<std::string> pending;
    std::string package;
    std::vector<std::string> modules;
    bool hasModule = false;
    // Writes out what was gathered for the current binary and clears it for the next. It runs when
    // a new binary begins and once more after the loop, since nothing follows the last binary to
    // trigger it. Before the first binary there is nothing to write.
    const auto flush = [&]() {
        if (binary.empty()) {
            return;
        }
        // The binary's own fields are on each of its rows, and a binary built outside module
        // mode is named by its package.
        if (!hasModule && !package.empty()) {
            rows.push_back(binary + "\tname\t" + package);
        }
        // The list holds the binary's own code and one code per dependency; Go version and package
        // are repeated on each of them, the settings go on the binary's row alone.
        for (const std::string& row : modules) {
            rows.push_back(row + "\tgo_version\t" + goVersion);
            if (!package.empty()) {
                rows.push_back(row + "\tpackage\t" + package);
            }
        }
        if (!settings.empty()) {
            rows.push_back(binary + "\tsettings\t" + settings);
        }
        rows.insert(rows.end(), pending.begin(), pending.end());
        pending.clear();
        settings.clear();
        package.clear();
        modules.clear();
        hasModule = false;
    };
    std::string last;
    std::size_t start = 0;
    while (start < output.size()) {
        const std::size_t end = output.find('\n', start);
        const std::string line = output.substr(start, end - start);
        start = end == std::string::npos ? output.size() : end + 1;
        // A line without a leading tab begins a new binary, as in "/usr/bin/tool: go1.21.0". The
        // last ": " is the one that separates, so a path may hold one itself.
        if (line.empty() || line[0] != '\t') {
            flush();
            const std::size_t colon = line.rfind(": ");
            binary = line.substr(0, colon);
            goVersion = line.substr(colon + 2);
            // The binary's own code comes first; the dep lines that follow add
            // "<binary>#<module>".
            modules = {binary};
            continue;
        }
        std::vector<std::string> parts;
        // Starts behind the leading tab and keeps empty fields: "\tmod\tx\t(devel)\t" gives four
        // parts, the last one empty. This is why a sum is tested for being empty as well as for
        // being there.
        for (std::size_t at = 1;;) {
            const std::size_t tab = line.find('\t', at);
            parts.push_back(line.substr(at, tab - at));
            if (tab == std::string::npos) {
                break;
            }
            at = tab + 1;
        }
        if (parts[0] == "build") {
            // The settings become one value, a line each, in the order go prints them; the
            // plug-in's field has to match that order too.
            settings += (settings.empty() ? "" : "\n") + parts[1];
        } else if (parts[0] == "path") {
            package = parts[1];
        } else if (parts[0] == "mod" || parts[0] == "dep") {
            // Remembered beyond this line, because a "=>" line does not say which module it
            // replaces: it belongs to the mod or dep line before it.
            last = parts[0] == "mod" ? binary : binary + "#" + parts[1];
            hasModule = hasModule || parts[0] == "mod";
            if (parts[0] == "dep") {
                modules.push_back(last);
            }
            pending.push_back(last + "\tname\t" + parts[1]);
            pending.push_back(last + "\tversion\t" + parts[2]);
            if (parts.size() > 3 && !parts[3].empty()) {
                pending.push_back(last + "\tsum\t" + parts[3]);
            }
        } else if (parts[0] == "=>") {
            pending.push_back(last + "\treplacement\t" + parts[1]);
            // A replacement by a local folder such as "./errors" has no version, and then no row
            // is made for it.
            if (!parts[2].empty()) {
                pending.push_back(last + "\treplacement_version\t" + parts[2]);
            }
            if (parts.size() > 3 && !parts[3].empty()) {
                pending.push_back(last + "\treplacement_sum\t" + parts[3]);
            }
        }
    }
    flush();
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The fields that go version -m can confirm. The plug-in's further fields, such as kind, purl and
// depends, are tested on their own.
const std::vector<std::string> ComparedFields = {
    "go_version",          "settings",       "package", "name", "version", "sum", "replacement",
    "replacement_version", "replacement_sum"};

std::vector<std::string> sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Equal sorted lists, or the lines only one of them has.
::testing::AssertionResult sameRows(const std::vector<std::string>& actual,
                                    const std::vector<std::string>& expected) {
    // set_difference needs both lists sorted. It also counts repeats: a row that stands twice in
    // one list and once in the other is reported.
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    if (missing.empty() && extra.empty()) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure();
    // Ten lines of each kind are enough to see what differs; a scan of a whole system folder could
    // print thousands.
    for (std::size_t i = 0; i < missing.size() && i < 10; ++i) {
        failure << "missing: " << missing[i] << "\n";
    }
    for (std::size_t i = 0; i < extra.size() && i < 10; ++i) {
        failure << "extra:   " << extra[i] << "\n";
    }
    return failure;
}

// The binaries that make_fixtures.sh built once for the build tree.
class BuiltBinaries : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveGo()) {
            REFERENCE_MISSING() << "go with Debian's golang-github-pkg-errors-dev and "
                                   "golang-github-google-uuid-dev is not installed";
        }
        // One binary stands for the set here: without it the tests would fail later with messages
        // that do not point to the fixtures.
        ASSERT_EQ(::access((m_Bin + "/static").c_str(), X_OK), 0) << "no fixtures in " << m_Bin;
    }

    const std::string m_Bin = std::string(GO_FIXTURES) + "/bin";
};

TEST_F(BuiltBinaries, EveryBuildGivesWhatGoVersionShows) {
    const std::string& bin = m_Bin;
    const std::vector<std::string> expected = reference(bin);
    // Shows that the reference works and covers a replaced module; two empty lists would compare
    // as equal.
    ASSERT_THAT(expected, ::testing::Contains(bin + "/stripped#github.com/pkg/errors"
                                                    "\treplacement\t./errors"));
    EXPECT_TRUE(sameRows(sorted(scanned(bin, ComparedFields)), expected));
}

TEST_F(BuiltBinaries, RowsNameTheBinaryKindAndPurl) {
    const std::string& bin = m_Bin;
    const std::vector<std::string> rows = scanned(bin, {"binary", "kind", "purl", "depends"});
    const std::string plain = bin + "/plain";
    // The purl of the main module ends without a version, the one of a dependency carries
    // "@v1.3.0". depends joins the codes of the dependency rows with ", ", so a reader can look
    // each of them up.
    EXPECT_THAT(
        rows, ::testing::IsSupersetOf({plain + "\tbinary\t" + plain, plain + "\tkind\tmain",
                                       plain + "\tpurl\tpkg:golang/example.org/hello",
                                       plain + "\tdepends\t" + plain + "#github.com/google/uuid, " +
                                           plain + "#github.com/pkg/errors",
                                       plain + "#github.com/google/uuid\tkind\tdependency",
                                       plain + "#github.com/google/uuid\tpurl\t"
                                               "pkg:golang/github.com/google/uuid@v1.3.0"}));
}

// A link to a binary, a binary without an execute bit and a copy under an excluded folder are
// not read; a folder reached twice is read once.
TEST_F(BuiltBinaries, TheWalkFollowsNoLinkAndReadsEachFolderOnce) {
    testsupport::TempDir tree("ravlon-go-walk");
    const std::string plain = m_Bin + "/plain";
    ASSERT_EQ(::symlink(plain.c_str(), tree.file("link").c_str()), 0);
    ASSERT_EQ(::symlink(m_Bin.c_str(), tree.file("folder-link").c_str()), 0);
    const std::string copy = tree.file("real/tool");
    tree.write("real/tool", testsupport::readFile(plain));
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    // The same bytes as real/tool but without an execute bit; if the plug-in read this file, its
    // rows would appear below.
    tree.write("real/data", testsupport::readFile(plain));
    const std::vector<std::string> rows =
        scanned(tree.path() + ":" + tree.file("real") + ":" + tree.path(), {"kind"});
    EXPECT_THAT(rows, ::testing::ElementsAre(copy + "\tkind\tmain",
                                             copy + "#github.com/google/uuid\tkind\tdependency",
                                             copy + "#github.com/pkg/errors\tkind\tdependency"));
}

// Below a Python package's folder no folder is entered unless asked; the package's own files
// are read.
TEST_F(BuiltBinaries, FoldersInsideAPythonPackageAreNotEntered) {
    testsupport::TempDir tree("ravlon-go-python");
    const std::string binary = testsupport::readFile(m_Bin + "/plain");
    tree.write("pkg/__init__.py", "");
    const std::string own = tree.write("pkg/tool", binary);
    const std::string inner = tree.write("pkg/sub/deeper/tool", binary);
    const std::string beside = tree.write("other/tool", binary);
    for (const std::string& path : {own, inner, beside}) {
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    }
    // Keeps the rows of the binaries themselves, whose codes have no '#', and cuts each down to
    // its path.
    const auto mains = [&](const std::vector<std::pair<std::wstring, std::wstring>>& properties) {
        std::vector<std::string> found;
        for (const std::string& row : scanned(tree.path(), {"kind"}, properties)) {
            if (row.find('#') == std::string::npos) {
                found.push_back(row.substr(0, row.find('\t')));
            }
        }
        return found;
    };
    // own lies directly in the package folder and is found; inner lies two folders further down
    // and is not.
    EXPECT_THAT(mains({}), ::testing::ElementsAre(beside, own));
    EXPECT_THAT(mains({{L"enterPythonPackages", L"true"}}),
                ::testing::ElementsAre(beside, inner, own));
    // The reference leaves out the same files through insidePythonPackage, so this also holds that
    // helper to the plug-in's rule.
    EXPECT_TRUE(sameRows(sorted(scanned(tree.path(), ComparedFields)), reference(tree.path())));
}

// What a binary held is taken from the cache while the file keeps its identity; a file
// changed in place, or a line the cache cannot have written, is read again.
TEST_F(BuiltBinaries, AnUnchangedBinaryIsNotReadAgain) {
    testsupport::TempDir tree("ravlon-go-cached");
    // Three executable files with three outcomes to remember: a Go binary, a file that is no ELF
    // file, and an ELF file without build information.
    const std::string tool = tree.write("bin/tool", testsupport::readFile(m_Bin + "/plain"));
    tree.write("bin/script", "#!/bin/sh\n");
    tree.write("bin/elf", testsupport::readFile("/bin/true"));
    for (const char* name : {"bin/tool", "bin/script", "bin/elf"}) {
        ASSERT_EQ(::chmod(tree.file(name).c_str(), 0755), 0);
    }
    // Written a clock tick before the scan, so that their identities tell later writes.
    const timespec tick{0, 20 * 1000 * 1000};
    ::nanosleep(&tick, nullptr);
    // The cache lies beside "bin", not in it, so the scans do not come across it.
    const std::vector<std::pair<std::wstring, std::wstring>> cached = {
        {L"cache", wide(tree.file("cache"))}};
    // Runs a complete scan and gives the version reported for the uuid module, or "none" if it has
    // no row. The tests below read from it where the answer came from.
    const auto version = [&]() {
        for (const std::string& row : scanned(tree.file("bin"), {"version"}, cached)) {
            if (row.rfind(tool + "#github.com/google/uuid\t", 0) == 0) {
                return row.substr(row.rfind('\t') + 1);
            }
        }
        return std::string("none");
    };
    const std::string cacheFile = tree.file("cache/go-binaries");
    // The doubled backslash is meant: the cache writes a tab as the two characters "\t", so that
    // is what has to be searched for.
    const std::string known = "github.com/google/uuid\\tv1.3.0";
    // Puts another text in place of the true version in the cache file. From then on "v9.9.9"
    // means that the cache answered and "v1.3.0" that the binary was read.
    const auto poison = [&](const std::string& text) {
        std::string lines = testsupport::readFile(cacheFile);
        const std::size_t at = lines.find(known);
        ASSERT_NE(at, std::string::npos) << lines;
        lines.replace(at, known.size(), text);
        testsupport::writeFile(cacheFile, lines);
    };
    EXPECT_EQ(version(), "v1.3.0");
    const std::string lines = testsupport::readFile(cacheFile);
    EXPECT_NE(lines.find(" N\n"), std::string::npos) << "the script";
    EXPECT_NE(lines.find(" E\n"), std::string::npos) << "the ELF file without build information";
    poison("github.com/google/uuid\\tv9.9.9");
    EXPECT_EQ(version(), "v9.9.9");
    // A line that no scan writes: the file is read.
    std::string torn = testsupport::readFile(cacheFile);
    // Turns the escape "\t" into "\q", which is no escape the cache uses. The line's identity
    // still fits, so its text is what gets it refused.
    torn.replace(torn.find("\\tv9.9.9"), 2, "\\q");
    testsupport::writeFile(cacheFile, torn);
    EXPECT_EQ(version(), "v1.3.0");
    // This finds the true version in the file again, which shows that the scan before replaced the
    // torn line with a good one.
    poison("github.com/google/uuid\\tv9.9.9");
    // Rewritten in place with the same bytes: new times, read again.
    testsupport::writeFile(tool, testsupport::readFile(m_Bin + "/plain"));
    ::nanosleep(&tick, nullptr);
    // The cache still holds v9.9.9 for this path, so the true version shows that the new times
    // made the old line invalid. The second call must give the same once the new line has been
    // stored.
    EXPECT_EQ(version(), "v1.3.0");
    EXPECT_EQ(version(), "v1.3.0");
}

// Below another root (an image unpacked for one scan) the default cache is not used: its files
// would take the place of this machine's there.
TEST_F(BuiltBinaries, AnotherRootLeavesTheDefaultCacheAlone) {
    testsupport::TempDir tree("ravlon-go-root");
    const std::string tool = tree.write("srv/tool", testsupport::readFile(m_Bin + "/plain"));
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    const timespec tick{0, 20 * 1000 * 1000};
    ::nanosleep(&tick, nullptr);
    // Taken for the device and inode numbers, by which the cache file is searched at the end.
    struct stat status {};
    ASSERT_EQ(::stat(tool.c_str(), &status), 0);
    {
        // Loaded directly and not through scanned(), which would add a cache of "none" and so hide
        // what the default does. The block ends before the cache file is read, so whatever the
        // plug-in writes while it is unloaded is seen too.
        LoadedPlugin loaded(Plugin, {{L"root", wide(tree.path())}, {L"paths", L"/srv"}});
        std::vector<std::wstring> codes;
        EXPECT_EQ(loaded.list(L"go.packages", nullptr, codes), 0);
        // The binary and its two dependencies; without this check a scan that found nothing would
        // pass.
        EXPECT_EQ(codes.size(), 3U);
    }
    // The line feed in front and the blank behind tie the match to whole numbers at the start of a
    // line; otherwise inode 12 would be found within 3412.
    const std::string key =
        "\n" + std::to_string(status.st_dev) + " " + std::to_string(status.st_ino) + " ";
    EXPECT_EQ(testsupport::readFile(FileCache::defaultDirectory() + "/go-binaries").find(key),
              std::string::npos);
}

// The framed module text of a binary and an ELF file that holds it in .go.buildinfo.
std::string moduleText(const std::string& lines) {
    // The reader takes 16 bytes off each end. The letters are arbitrary, which shows that it goes
    // by the length of the frame and not by what it holds.
    return std::string(16, 'S') + lines + std::string(16, 'E');
}

// Seven bits to a byte, lowest first, with the top bit set while more follow: 300 gives 0xac 0x02.
// The loop tests at its end, so 0 still gives one byte.
std::string varint(std::size_t value) {
    std::string bytes;
    do {
        bytes += static_cast<char>((value & 0x7f) | (value > 0x7f ? 0x80 : 0));
        value >>= 7;
    } while (value != 0);
    return bytes;
}

// A little ELF64 file with the sections ".shstrtab" and ".go.buildinfo", the latter holding
// data; no program headers.
std::string elfWithBuildInfo(const std::string& data) {
    // The length is given because the text holds NULs. ".shstrtab" starts at offset 1 and
    // ".go.buildinfo" at 11; the section headers below use these two offsets, so a changed name
    // means changing them as well.
    const std::string names = std::string("\0.shstrtab\0.go.buildinfo\0\0", 26);
    std::string file(64, '\0');
    // Writes a number with its lowest byte first: 0x1234 in 2 bytes becomes 34 12. It overwrites
    // and does not append, so the file must have its full length there already.
    const auto put = [&file](std::size_t at, std::uint64_t value, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i) {
            file[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
        }
    };
    file.replace(0, 4,
                 "\x7f"
                 "ELF");
    // Bytes 4 to 6 say 64-bit, little-endian and ELF version 1; the two numbers after them make it
    // an executable for x86-64.
    file[4] = 2;
    file[5] = 1;
    file[6] = 1;
    put(16, 2, 2);
    put(18, 62, 2);
    const std::size_t namesAt = file.size();
    file += names;
    // The data has to start at a multiple of 16: the 64 bytes of the header and 26 of names end at
    // 90, so it begins at 96.
    while (file.size() % 16 != 0) {
        file += '\0';
    }
    const std::size_t dataAt = file.size();
    file += data;
    while (file.size() % 8 != 0) {
        file += '\0';
    }
    const std::size_t table = file.size();
    // Three section headers of 64 bytes. The first stays zero, as ELF requires of section 0; the
    // names are section 1 and the build information section 2.
    file += std::string(3 * 64, '\0');
    // Tells a reader where the section table starts, how large a header and an entry are, that
    // there are three entries, and that section 1 holds their names.
    put(0x28, table, 8);
    put(0x34, 64, 2);
    put(0x3a, 64, 2);
    put(0x3c, 3, 2);
    put(0x3e, 1, 2);
    // For both sections: the offset of the name, the type (3 for a string table, 1 for program
    // data), then the place and the size in the file.
    put(table + 64, 1, 4);
    put(table + 64 + 4, 3, 4);
    put(table + 64 + 0x18, namesAt, 8);
    put(table + 64 + 0x20, names.size(), 8);
    put(table + 128, 11, 4);
    put(table + 128 + 4, 1, 4);
    put(table + 128 + 0x18, dataAt, 8);
    put(table + 128 + 0x20, data.size(), 8);
    return file;
}

std::string header() {
    // 32 bytes: the magic of 14, the pointer size, the flags and 16 bytes of padding. Flag 2 says
    // that the two strings follow inline, each behind its length; the old form in the cases below
    // has 0 there and pointers in place of the padding.
    return std::string("\xff Go buildinf:", 14) + '\x08' + '\x02' + std::string(16, '\0');
}

struct Case {
    const char* what;
    std::string data;
    // dependencies is compared for the damaged inputs too, so a refused file must not leave half a
    // list behind.
    Go::Read result;
    std::size_t dependencies;
};

TEST(GoBuildInfo, ReadsTheInlineFormAndRefusesDamage) {
    // Two dep lines give the count of 2: the "=>" line belongs to the first of them, and "bad
    // line" is passed over without making the whole text damaged.
    const std::string modules = moduleText(
        "path\tx/cmd\nmod\tx\tv1.0.0\th1:abc=\ndep\ta\tv0.1.0\th1:a=\n=>\tb\tv0.2.0\th1:b=\n"
        "dep\tc\tv0.3.0\nbad line\nbuild\tGOOS=linux\n");
    const std::string good = header() + varint(8) + "go1.21.0" + varint(modules.size()) + modules;
    // The text "mod" is shorter than the two frames of 16 bytes, yet the Go version was read, so
    // the result is still Found. In the next case the length says 1 << 20 with one byte left, and
    // twelve bytes of 0xff never end a number.
    const Case cases[] = {
        {"the inline form", good, Go::Read::Found, 2},
        {"a module text without its frame", header() + varint(8) + "go1.21.0" + varint(3) + "mod",
         Go::Read::Found, 0},
        {"a length past the end", header() + varint(8) + "go1.21.0" + varint(1 << 20) + "x",
         Go::Read::Damaged, 0},
        {"a varint without end", header() + std::string(12, '\xff'), Go::Read::Damaged, 0},
        {"a header cut short", header().substr(0, 20), Go::Read::Damaged, 0},
        {"no magic", std::string(64, 'x'), Go::Read::NotGo, 0},
        {"old form pointing nowhere",
         std::string("\xff Go buildinf:", 14) + '\x08' + '\x00' + std::string(16, '\x7f'),
         Go::Read::Damaged, 0},
    };
    for (const Case& test : cases) {
        testsupport::TempDir dir("ravlon-go-elf");
        const std::string path = dir.write("elf", elfWithBuildInfo(test.data));
        const int descriptor = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(descriptor, 0);
        struct stat status;
        ASSERT_EQ(::fstat(descriptor, &status), 0);
        Go::BuildInfo info;
        std::string why;
        // The reader is given the size beside the descriptor, as the bound for offsets and lengths
        // that the file claims.
        EXPECT_EQ(
            Go::readBuildInfo(descriptor, static_cast<std::uint64_t>(status.st_size), info, why),
            test.result)
            << test.what;
        EXPECT_EQ(info.dependencies.size(), test.dependencies) << test.what;
        ::close(descriptor);
    }
}

// The line a cache keeps gives back the same build information, whatever bytes it holds; a
// line it cannot have written is refused.
TEST(GoBuildInfo, ALineGivesBackWhatItWasMadeOf) {
    Go::BuildInfo info;
    // A tab, a backslash and an n: the tab is also what separates the two parts of a line, and the
    // backslash starts an escape, so both have to be escaped themselves.
    info.goVersion = "go1.21\t\\n";
    info.moduleText =
        "path\tx/cmd\nmod\tx\t(devel)\t\ndep\ta\tv0.1.0\th1:a=\n=>\t./l\\x\t\t\n"
        "build\t-ldflags=\"-s\\n-w\"\n";
    Go::parseModuleText(info.moduleText, info);
    const std::string line = Go::toLine(info);
    // The cache keeps one entry per line, so a line feed in the result would split the entry in
    // two.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    Go::BuildInfo back;
    ASSERT_TRUE(Go::fromLine(line, back));
    EXPECT_EQ(back.goVersion, info.goVersion);
    EXPECT_EQ(back.moduleText, info.moduleText);
    // This and the checks below look at fields that fromLine has to work out from the module text
    // again.
    EXPECT_EQ(back.packagePath, "x/cmd");
    ASSERT_EQ(back.dependencies.size(), 1U);
    EXPECT_EQ(back.dependencies[0].replacementPath, "./l\\x");
    EXPECT_THAT(back.settings, ::testing::ElementsAre("-ldflags=\"-s\\n-w\""));
    // In turn: no separator, a backslash before the separator, an unknown escape, and a backslash
    // with nothing behind it.
    for (const char* bad : {"no tab", "go\\\tx", "go\t\\q", "go\tends\\"}) {
        EXPECT_FALSE(Go::fromLine(bad, back)) << bad;
    }
}

TEST(GoBuildInfo, ParsesModulesReplacementsAndSettings) {
    Go::BuildInfo info;
    Go::parseModuleText(
        "path\tx/cmd\nmod\tx\t(devel)\t\ndep\ta\tv0.1.0\th1:a=\n=>\t./local\t\t\n"
        "dep\tc\tv0.3.0\nbuild\t-ldflags=\"-s -w\"\nbuild\tGOOS=linux\n",
        info);
    EXPECT_EQ(info.packagePath, "x/cmd");
    EXPECT_EQ(info.main.path, "x");
    EXPECT_EQ(info.main.version, "(devel)");
    ASSERT_EQ(info.dependencies.size(), 2U);
    EXPECT_EQ(info.dependencies[0].sum, "h1:a=");
    // The "=>" line is applied to the dependency above it and does not carry over to the next one,
    // whose replacement stays empty.
    EXPECT_EQ(info.dependencies[0].replacementPath, "./local");
    EXPECT_EQ(info.dependencies[1].replacementPath, "");
    // A setting is what follows the tab, blanks and quotes included, so "-s -w" stays in one
    // piece.
    EXPECT_THAT(info.settings, ::testing::ElementsAre("-ldflags=\"-s -w\"", "GOOS=linux"));
}

// A damaged binary keeps the rest of the scan, with a warning.
TEST(GoPlugin, ADamagedBinaryIsPassedOver) {
    testsupport::TempDir dir("ravlon-go-damaged");
    // The section and the magic are right, so the file is taken for a Go binary; the length behind
    // them does not end, and the reading fails there.
    const std::string path =
        dir.write("bin/broken", elfWithBuildInfo(header() + std::string(12, '\xff')));
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    // scanned() also expects the listing to return 0, so the damaged file gives no row and does
    // not make the scan fail.
    EXPECT_TRUE(scanned(dir.file("bin"), {"kind"}).empty());
}

TEST(GoPlugin, ThisMachineGivesWhatGoVersionShows) {
    if (!haveGo()) {
        REFERENCE_MISSING() << "go is not installed";
    }
    // A fresh cache, so the first scan cannot profit from an earlier run; the five folders share
    // it.
    testsupport::TempDir cache("ravlon-go-cache");
    for (const char* folder : {"/usr/bin", "/usr/sbin", "/usr/lib", "/usr/local", "/opt"}) {
        // Worked out once per folder, as running go over a system folder is slow, and used for
        // both scans.
        const std::vector<std::string> expected = reference(folder);
        // Read, then from the cache that the first scan filled.
        for (int scan = 0; scan < 2; ++scan) {
            EXPECT_TRUE(
                sameRows(sorted(scanned(folder, ComparedFields, {{L"cache", wide(cache.path())}})),
                         expected))
                << folder << ", scan " << scan;
        }
    }
}

}  // namespace
