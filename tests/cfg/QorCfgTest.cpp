/*
 * Checks how QorCfg reads key=value text from memory, from a file and from the Qor.properties
 * beside the running executable, and which error code a lookup leaves behind. QorCfg is reached
 * through static calls, so its keys and its last error are shared by the whole process: a test
 * loads first, then looks a key up, then reads getError(), and the fixture cleans up afterwards.
 * The last test copies this executable, starts the copy through a link and takes the verdict from
 * its exit status.
 */
#include <qor/Properties.h>
#include <qor/QorCfg.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"

namespace {

using testsupport::readFile;
using testsupport::TempDir;

// A copy of this executable started through a symbolic link by
// QorCfgInitialize.ReadsThePropertiesBesideTheRealExecutable checks its reader and exits before
// any test runs.
[[maybe_unused]] const bool IsChild = [] {
    // In a normal run the variable is unset, so the initializer returns here and the tests go on.
    if (std::getenv("RAVLON_CFG_CHILD") == nullptr) {
        return false;
    }
    // The argument has no directory part and names the link, so a pass means the file was found
    // from the running executable itself.
    QorCfg::initialize("link");
    const bool found =
        QorCfg::getKey(String(L"probe")).wstr() == L"found" && QorCfg::getError() == 0;
    // Leaves at once, before main and without running destructors; the parent reads 0 as found and
    // 3 as not found.
    std::_Exit(found ? 0 : 3);
}();

class QorCfgTest : public testing::Test {
protected:
    // Without this, the keys and error of one test would still be there for the next.
    void TearDown() override { QorCfg::cleanup(); }

    // The size goes along with the pointer, so NUL bytes inside the text do not end it.
    static void load(const std::string& text) {
        QorCfg::initializeFromText(text.data(), text.size());
    }
    // Also sets the error state, so some tests call it for that effect alone and drop the value.
    static std::wstring key(const wchar_t* name) { return QorCfg::getKey(String(name)).wstr(); }
};

TEST_F(QorCfgTest, ReadsKeyValueLinesWithCommentsTrimmingAndLastWins) {
    load(
        "# a comment=not a key\n"
        "  ! another = comment\n"
        "config_dir = /opt/ravlon/etc/  \r\n"
        "\tdalvex.default_config_file=ravlon.xml\n"
        "empty=\n"
        "no equals sign here\n"
        "=no key\n"
        "with=equals=inside\n"
        "repeated=first\n"
        "repeated = last\n"
        "utf8=caf\xc3\xa9 \xf0\x9f\x98\x80\n"
        "bad=a\xff\xc3"
        "b\n"
        "last line without newline=yes");
    // Values are paths: their bytes come back as they were, text or not.
    struct Case {
        const wchar_t* key;
        const char* value;
    };
    // The first equals sign splits a line: "with=equals=inside" gives the key "with" and the value
    // "equals=inside". Spaces, tabs and the carriage return around key and value are gone, and
    // invalid UTF-8 such as \xff stays byte for byte.
    const Case cases[] = {
        {L"config_dir", "/opt/ravlon/etc/"},
        {L"dalvex.default_config_file", "ravlon.xml"},
        {L"empty", ""},
        {L"with", "equals=inside"},
        {L"repeated", "last"},
        {L"utf8", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {L"bad",
         "a\xff\xc3"
         "b"},
        {L"last line without newline", "yes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QorCfg::getKey(String(c.key)).toPath(), c.value) << c.key;
        EXPECT_EQ(QorCfg::getError(), 0) << c.key;
    }
    // Comment lines, a line without an equals sign and a line with an empty key leave no key
    // behind, and "Config_dir" shows that case counts.
    for (const wchar_t* absent :
         {L"# a comment", L"! another", L"no equals sign here", L"", L"Config_dir"}) {
        EXPECT_EQ(key(absent), L"") << absent;
        EXPECT_EQ(QorCfg::getError(), QorCfg::KeyAbsent) << absent;
    }
}

TEST_F(QorCfgTest, AbsentKeyGives21UntilAKeyIsFound) {
    load("present=1\n");
    EXPECT_EQ(QorCfg::getError(), 0);
    key(L"absent");
    EXPECT_EQ(QorCfg::getError(), QorCfg::KeyAbsent);
    // The priority lookup leaves the state as it was.
    QorCfg::getPriorityChange(String(L"present"));
    EXPECT_EQ(QorCfg::getError(), QorCfg::KeyAbsent);
    EXPECT_EQ(key(L"present"), L"1");
    EXPECT_EQ(QorCfg::getError(), 0);
    QorCfg::getPriorityChange(String(L"absent"));
    EXPECT_EQ(QorCfg::getError(), 0);
}

TEST_F(QorCfgTest, MissingOrUnreadableFileGives13Stickily) {
    TempDir dir;
    const std::string locked = dir.write("locked.properties", "a=b\n");
    chmod(locked.c_str(), 0);
    std::vector<std::string> paths = {dir.file("absent.properties"), dir.path()};
    // Mode 0 does not stop root from reading, so the locked file is a case for other users only.
    if (geteuid() != 0) {
        paths.push_back(locked);
    }
    for (const std::string& path : paths) {
        QorCfg::initializeFromFile(path.c_str());
        EXPECT_EQ(QorCfg::getError(), QorCfg::Unreadable) << path;
        EXPECT_EQ(key(L"a"), L"");
        // The lookup in between must not turn Unreadable into KeyAbsent, since no keys were loaded
        // at all.
        EXPECT_EQ(QorCfg::getError(), QorCfg::Unreadable) << path;
        EXPECT_EQ(QorCfg::getPriorityChange(String(L"a")), 0);
        EXPECT_EQ(QorCfg::getError(), QorCfg::Unreadable) << path;
    }

    // A later good load clears the error, and cleanup() puts the state back to Unreadable.
    QorCfg::initializeFromFile(dir.write("good.properties", "a = b\n").c_str());
    EXPECT_EQ(key(L"a"), L"b");
    EXPECT_EQ(QorCfg::getError(), 0);
    QorCfg::cleanup();
    EXPECT_EQ(QorCfg::getError(), QorCfg::Unreadable);
}

TEST_F(QorCfgTest, PriorityChangeIsADecimalIntOrZeroAndSaturates) {
    load(
        "plain=5\nnegative= -3\nplus=+2\nzero=0\nword=high\ntrailing=5x\nhex=0x10\n"
        "spaced=1 2\nhuge=99999999999\nlimit=2147483647\nempty=\nfraction=1.5\n"
        "hugeNegative=-99999999999\nbeyondLong=999999999999999999999999\nsign=-\n");
    struct Case {
        const wchar_t* key;
        int expected;
    };
    // The whole value must be a number: "5x", "0x10" and "1.5" give 0, not their leading digits.
    // 99999999999 is past INT_MAX and is clamped to it, and the 24-digit value does not even fit a
    // 64-bit long but clamps the same way.
    const Case cases[] = {{L"plain", 5},
                          {L"negative", -3},
                          {L"plus", 2},
                          {L"zero", 0},
                          {L"word", 0},
                          {L"trailing", 0},
                          {L"hex", 0},
                          {L"spaced", 0},
                          {L"huge", INT_MAX},
                          {L"limit", 2147483647},
                          {L"empty", 0},
                          {L"fraction", 0},
                          {L"absent", 0},
                          {L"hugeNegative", INT_MIN},
                          {L"beyondLong", INT_MAX},
                          {L"sign", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(QorCfg::getPriorityChange(String(c.key)), c.expected) << c.key;
    }
    EXPECT_EQ(QorCfg::getError(), 0);
}

TEST_F(QorCfgTest, GarbageNulBytesAndHugeLinesAreReadSafely) {
    std::string garbage;
    // 7919 is odd, so 256 steps in a row produce each byte value once, among them newline, '=' and
    // NUL; 4096 steps make 16 such rounds.
    for (int i = 0; i < 4096; ++i) {
        garbage.push_back(static_cast<char>((i * 7919) & 0xFF));
    }
    load(garbage);
    EXPECT_EQ(QorCfg::getError(), 0);
    key(L"config_dir");
    EXPECT_EQ(QorCfg::getError(), QorCfg::KeyAbsent);

    // The length 31 counts the NUL bytes too; without it the string would end at the first one,
    // after "nul=before".
    const std::string withNul("nul=before\0after\nn\0k=v\nnice=1\0\n", 31);
    load(withNul);
    // A NUL byte is no text: it cannot cut a value short.
    EXPECT_EQ(key(L"nul"), L"before\uFFFDafter");
    // The value is "1" and a NUL, which is not a whole number, so it gives 0 and not 1.
    EXPECT_EQ(QorCfg::getPriorityChange(String(L"nice")), 0);

    // A long line within the bound is read; a file past it is not read at all.
    const std::string huge(Properties::MaxFileSize - 20, 'v');
    TempDir dir;
    QorCfg::initializeFromFile(
        dir.write("huge.properties", "big=" + huge + "\nafter=ok\n").c_str());
    EXPECT_EQ(QorCfg::getKey(String(L"big")).length(), static_cast<int>(huge.size()));
    EXPECT_EQ(key(L"after"), L"ok");
    QorCfg::initializeFromFile(
        dir.write("toolarge.properties", "after=ok\n" + huge + huge).c_str());
    EXPECT_EQ(QorCfg::getError(), QorCfg::Unreadable);
}

TEST(QorCfgInitialize, ReadsThePropertiesBesideTheRealExecutable) {
    TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.file("app"));
    fs::create_directories(dir.file("bin"));
    fs::copy_file("/proc/self/exe", dir.file("app/cfg_test"));
    fs::permissions(dir.file("app/cfg_test"), fs::perms::owner_all);
    dir.write("app/Qor.properties", "probe = found\n");
    // A decoy beside the link: taking the link's own directory would find this value and make the
    // child exit with 3.
    dir.write("bin/Qor.properties", "probe = wrong directory\n");
    fs::create_symlink(dir.file("app/cfg_test"), dir.file("bin/link"));

    // The variable is set for the child alone, and its output is kept so that a failure can show
    // it.
    const std::string command =
        "RAVLON_CFG_CHILD=1 " + dir.file("bin/link") + " >" + dir.file("child.log") + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(dir.file("child.log"));
}

}  // namespace
