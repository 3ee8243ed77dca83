#include "FileWalk.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// While set, folders list as on a file system that gives no entry types (DT_UNKNOWN).
bool g_Untyped = false;

struct Untyped {
    Untyped() { g_Untyped = true; }
    ~Untyped() { g_Untyped = false; }
    Untyped(const Untyped&) = delete;
    Untyped& operator=(const Untyped&) = delete;
};

}  // namespace

// The walk lists folders through syscall(SYS_getdents64, ...): this one passes every call on
// and, while g_Untyped is set, blanks the type of each entry listed.
long syscall(long number, ...) noexcept {
    using Real = long (*)(long, ...);
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "syscall"));
    va_list list;
    va_start(list, number);
    if (number == SYS_getdents64) {
        const int descriptor = va_arg(list, int);
        char* const buffer = va_arg(list, char*);
        const unsigned long size = va_arg(list, unsigned long);
        va_end(list);
        const long got = real(number, descriptor, buffer, size);
        for (long at = 0; g_Untyped && at < got;) {
            unsigned short length = 0;
            std::memcpy(&length, buffer + at + 16, sizeof length);
            buffer[at + 18] = DT_UNKNOWN;
            at += length;
        }
        return got;
    }
    long arguments[6];
    for (long& argument : arguments) {
        argument = va_arg(list, long);
    }
    va_end(list);
    return real(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4],
                arguments[5]);
}

namespace {

struct Walked {
    std::vector<std::string> files;
    std::vector<std::string> problems;  // "<kind> <path>"
    bool complete = false;
};

// Walks the tree's start folders (relative to it) with the limits; every file whose name
// selectName takes is chosen.
Walked walk(
    const testsupport::TempDir& tree, const std::vector<std::string>& starts,
    const FileWalk::Limits& limits = FileWalk::Limits(),
    std::function<bool()> interrupted = nullptr,
    std::function<bool(std::string_view)> selectName = [](std::string_view) { return true; }) {
    FileWalk::Settings settings;
    settings.root = tree.path();
    settings.paths = starts;
    settings.limits = limits;
    Walked walked;
    FileWalk::Visitor visitor;
    visitor.selectName = std::move(selectName);
    visitor.select = [](std::string_view, const struct stat&) { return true; };
    visitor.found = [&walked](const FileWalk::File& file) {
        walked.files.push_back(file.path + " " + std::string(file.head));
    };
    visitor.report = [&walked](const FileWalk::Problem& problem) {
        static const char* const Kinds[] = {"missing", "unreadable", "limit"};
        walked.problems.push_back(std::string(Kinds[problem.kind]) + " " + problem.path);
    };
    visitor.interrupted = std::move(interrupted);
    walked.complete = FileWalk::walk(settings, visitor);
    return walked;
}

// A tree with a link out of it, a nested folder and the places never entered.
void layOut(const testsupport::TempDir& tree) {
    tree.write("a/one", "1");
    tree.write("a/b/two", "22");
    tree.write("a/b/c/three", "333");
    tree.write("a/__pycache__/x.pyc", "x");
    tree.write("proc/1/status", "p");
    tree.write("outside/secret", "s");
    ASSERT_EQ(::symlink("/etc", tree.file("a/etc").c_str()), 0);
    ASSERT_EQ(::symlink(tree.file("outside/secret").c_str(), tree.file("a/secret").c_str()), 0);
}

TEST(FileWalk, VisitsRealFilesInNameOrderOnceAndFollowsNoLink) {
    testsupport::TempDir tree("ravlon-filewalk");
    layOut(tree);
    const Walked walked = walk(tree, {"/a", "/proc", "/a/b", "/missing"});
    EXPECT_TRUE(walked.complete);
    EXPECT_THAT(walked.files,
                ::testing::ElementsAre("/a/b/c/three 333", "/a/b/two 22", "/a/one 1"));
    EXPECT_THAT(walked.problems, ::testing::ElementsAre("missing /missing"));
}

// Where the file system gives no entry types, each entry is told by its status before any rule
// by name: the same files as where it gives them, no link followed, no cache entered, and a
// folder named like a file the rules leave out walked all the same.
TEST(FileWalk, EntriesOfUnknownTypeAreToldByTheirStatus) {
    testsupport::TempDir tree("ravlon-filewalk-untyped");
    layOut(tree);
    tree.write("a/lib.py/four", "4444");
    tree.write("a/skip.py", "5");
    const auto noPython = [](std::string_view name) {
        return name.size() < 3 || name.substr(name.size() - 3) != ".py";
    };
    for (const bool untyped : {false, true}) {
        SCOPED_TRACE(untyped ? "untyped" : "typed");
        std::unique_ptr<Untyped> listing;
        if (untyped) {
            listing = std::make_unique<Untyped>();
            const int folder = FileWalk::openFolder(tree.path(), "/a");
            ASSERT_GE(folder, 0);
            FileWalk::Entries entries;
            ASSERT_TRUE(FileWalk::listFolder(folder, entries));
            ::close(folder);
            ASSERT_FALSE(entries.empty());
            for (const auto& [name, type] : entries) {
                ASSERT_EQ(type, DT_UNKNOWN) << name;
            }
        }
        const Walked walked = walk(tree, {"/a"}, FileWalk::Limits(), nullptr, noPython);
        EXPECT_TRUE(walked.complete);
        EXPECT_THAT(walked.files, ::testing::ElementsAre("/a/b/c/three 333", "/a/b/two 22",
                                                         "/a/lib.py/four 4444", "/a/one 1"));
        EXPECT_TRUE(walked.problems.empty());
    }
}

// Each limit stops what it bounds and is reported once.
TEST(FileWalk, EachLimitReachedIsReportedOnce) {
    testsupport::TempDir tree("ravlon-filewalk-limits");
    layOut(tree);
    FileWalk::Limits depth;
    depth.depth = 1;
    Walked walked = walk(tree, {"/a"}, depth);
    EXPECT_THAT(walked.files, ::testing::ElementsAre("/a/b/two 22", "/a/one 1"));
    EXPECT_THAT(walked.problems, ::testing::ElementsAre("limit /a/b/c"));

    FileWalk::Limits size;
    size.fileBytes = 2;
    walked = walk(tree, {"/a"}, size);
    EXPECT_THAT(walked.files, ::testing::ElementsAre("/a/b/two 22", "/a/one 1"));
    EXPECT_THAT(walked.problems, ::testing::ElementsAre("limit /a/b/c/three"));

    FileWalk::Limits count;
    count.files = 1;
    walked = walk(tree, {"/a", "/a/b"}, count);
    EXPECT_THAT(walked.files, ::testing::ElementsAre("/a/b/c/three 333"));
    EXPECT_THAT(walked.problems, ::testing::ElementsAre("limit /a/b/two"));

    FileWalk::Limits time;
    time.seconds = 1e-9;
    walked = walk(tree, {"/a"}, time);
    EXPECT_TRUE(walked.files.empty());
    ASSERT_EQ(walked.problems.size(), 1U);
    EXPECT_EQ(walked.problems[0].substr(0, 6), "limit ");
    EXPECT_TRUE(walked.complete);

    walked = walk(tree, {"/a"}, FileWalk::Limits(), [] { return true; });
    EXPECT_FALSE(walked.complete);
    EXPECT_TRUE(walked.files.empty());
}

// A start folder is opened inside the root, whatever its links or ".." say.
TEST(FileWalk, StartFoldersStayInsideTheRoot) {
    testsupport::TempDir tree("ravlon-filewalk-root");
    layOut(tree);
    ASSERT_EQ(::symlink("/", tree.file("up").c_str()), 0);
    const Walked walked = walk(tree, {"/../../../../a/b/c", "/up/a/b/c"});
    EXPECT_THAT(walked.files, ::testing::ElementsAre("/../../../../a/b/c/three 333"));
}

TEST(FileWalk, HomesAreTheNamedOrUsualOnes) {
    testsupport::TempDir tree("ravlon-filewalk-homes");
    tree.write("etc/passwd",
               "root:x:0:0:root:/root:/bin/sh\nd:x:1:1::/usr/sbin:/bin/false\n"
               "u:x:1000:1000::/home/u:/bin/sh\nshort:x:1\nv:x:1001:1001::/home/u:/bin/sh\n");
    EXPECT_THAT(FileWalk::homes(tree.path(), "*"), ::testing::ElementsAre("/root", "/home/u"));
    EXPECT_THAT(FileWalk::homes(tree.path(), "d,u"),
                ::testing::ElementsAre("/usr/sbin", "/home/u"));
    EXPECT_TRUE(FileWalk::homes(tree.path(), "").empty());
    EXPECT_THAT(FileWalk::splitPaths("/a::/b:/a:"), ::testing::ElementsAre("/a", "/b"));
}

}  // namespace
