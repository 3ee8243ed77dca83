#include "FileWalk.h"

#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Walked {
    std::vector<std::string> files;
    std::vector<std::string> problems;  // "<kind> <path>"
    bool complete = false;
};

// Walks the tree's start folders (relative to it) with the limits; every file is chosen.
Walked walk(const testsupport::TempDir& tree, const std::vector<std::string>& starts,
            const FileWalk::Limits& limits = FileWalk::Limits(),
            std::function<bool()> interrupted = nullptr) {
    FileWalk::Settings settings;
    settings.root = tree.path();
    settings.paths = starts;
    settings.limits = limits;
    Walked walked;
    FileWalk::Visitor visitor;
    visitor.selectName = [](std::string_view) { return true; };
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
