/*
 * Exercises File on a real temporary directory and on plain path strings. Each test that needs the
 * disk builds its own TempDir, so the exact listings cannot pick up foreign entries. Results come
 * back two ways: list fills the caller's array and returns a status, while the other methods
 * return their value directly. The path tests touch no disk, since they check only how a string is
 * cut or joined.
 */
#include <qor/File.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "TempDir.h"

namespace {

using testsupport::TempDir;

class SuffixFilter : public FilenameFilter {
public:
    explicit SuffixFilter(const wchar_t* suffix) : m_Suffix(suffix) {}
    int accept(const String& directory, const String& name) const override {
        // The recording vector is mutable because accept is const; the test later reads the
        // directory that list passed in.
        m_Directories.push_back(directory);
        return name.endsWith(m_Suffix);
    }
    mutable std::vector<String> m_Directories;

private:
    String m_Suffix;
};

std::vector<std::wstring> names(const ObjectArray<String>& array) {
    std::vector<std::wstring> result;
    for (const String& name : array) {
        result.push_back(name.wstr());
    }
    return result;
}

TEST(FileTest, ListSkipsDotEntriesSortsAndFilters) {
    TempDir dir;
    for (const char* name : {"b.so", "a.so", "C.so", "notes.txt", "a.so.bak"}) {
        dir.write(name, "x");
    }
    ASSERT_EQ(mkdir(dir.file("sub.so").c_str(), 0755), 0);

    ObjectArray<String> all;
    ASSERT_EQ(File(String(dir.path().c_str()), nullptr).list(all, nullptr), 0);
    // Order follows character codes: C (0x43) comes before a (0x61), and a.so comes before the
    // longer a.so.bak.
    EXPECT_EQ(names(all), (std::vector<std::wstring>{L"C.so", L"a.so", L"a.so.bak", L"b.so",
                                                     L"notes.txt", L"sub.so"}));

    SuffixFilter filter(L".so");
    ObjectArray<String> kept;
    // list appends and sorts only its own entries. Sorting the whole array would put "already
    // there" after a.so, because '.' is below 'l'.
    kept.add(String(L"already there"));
    ASSERT_EQ(File(String(dir.path().c_str()), nullptr).list(kept, &filter), 0);
    EXPECT_EQ(names(kept),
              (std::vector<std::wstring>{L"already there", L"C.so", L"a.so", L"b.so", L"sub.so"}));
    ASSERT_FALSE(filter.m_Directories.empty());
    EXPECT_EQ(filter.m_Directories[0].toChar(), dir.path());

    ObjectArray<String> none;
    EXPECT_EQ(File(String(dir.file("absent").c_str()), nullptr).list(none, nullptr), -1);
    EXPECT_EQ(File(String(dir.file("notes.txt").c_str()), nullptr).list(none, nullptr), -1);
    EXPECT_EQ(none.getCount(), 0);
}

TEST(FileTest, ParentEndsWithTheSeparator) {
    struct Case {
        const wchar_t* path;
        const wchar_t* parent;
    };
    const Case cases[] = {{L"/opt/ravlon/ravlon", L"/opt/ravlon/"},
                          {L"ravlon", L"./"},
                          {L"/ravlon", L"/"},
                          {L"bin/ravlon", L"bin/"}};
    for (const Case& c : cases) {
        // A bare name yields "./", so the result can always be used as a prefix for a sibling
        // file.
        EXPECT_EQ(File(String(c.path), nullptr).getParent().wstr(), c.parent) << c.path;
    }
    EXPECT_EQ(File(String(L"/opt/ravlon"), L"plugins").getPath().wstr(), L"/opt/ravlon/plugins");
    EXPECT_EQ(File(String(L"/opt/ravlon/"), L"plugins").getPath().wstr(), L"/opt/ravlon/plugins");
    EXPECT_EQ(String(File::pathSeparator).wstr(), L"/");
}

TEST(FileTest, ExistenceReadabilityAndKind) {
    TempDir dir;
    const std::string plain = dir.write("plain.xml", "<a/>");
    const std::string locked = dir.write("locked.xml", "<a/>");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);

    const File file(String(plain.c_str()), nullptr);
    EXPECT_TRUE(file.exists());
    EXPECT_TRUE(file.canRead());
    EXPECT_FALSE(file.isDirectory());
    EXPECT_TRUE(File(String(dir.path().c_str()), nullptr).isDirectory());

    const File absent(String(dir.file("absent.xml").c_str()), nullptr);
    EXPECT_FALSE(absent.exists());
    EXPECT_FALSE(absent.canRead());

    const File unreadable(String(locked.c_str()), nullptr);
    EXPECT_TRUE(unreadable.exists());
    // Root passes the permission check even with mode 0, so this expectation holds only for other
    // users.
    if (geteuid() != 0) {
        EXPECT_FALSE(unreadable.canRead());
    }
}

}  // namespace
