/*
 * Puts one kind of thing after another where a file is expected and checks the three answers of a
 * reading: the result, the error number, and then the size of the text or the reason worded from
 * that error and the limit. The things stand in a temporary folder, while the root is "/", so the
 * folder's absolute paths and /dev/zero go through the same RootDir.
 */
#include "FileText.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

// Every kind of thing in a file's place, with the limit of the reading and the reason a
// record gives for it.
TEST(FileText, ReadsSmallRegularFilesAndRefusesEverythingElse) {
    testsupport::TempDir dir("ravlon-filetext");
    const std::string full(MiB, 'x');
    dir.write("small", "text\n");
    dir.write("limit", full);
    dir.write("over", full + "x");
    // No writer ever opens this pipe, so a reading that opened it in blocking mode would hang
    // here.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::size_t limit;
        FileText::Read read;
        int error;
        std::string reason;  // of a failure
        std::size_t size;    // of the text read
    };
    const RootDir root("/");
    // The limit itself is still allowed: 1048576 bytes pass with a limit of MiB and fail with MiB
    // - 1. The reason speaks of 1 MiB even for a limit of MiB / 2.
    const Case cases[] = {
        {dir.file("small"), FileText::MaxFileBytes, FileText::Read::Done, 0, "", 5},
        {dir.file("limit"), MiB, FileText::Read::Done, 0, "", MiB},
        {dir.file("over"), MiB, FileText::Read::Unreadable, EFBIG, "larger than 1 MiB", 0},
        {dir.file("over"), MiB + MiB / 2, FileText::Read::Done, 0, "", MiB + 1},
        {dir.file("limit"), MiB / 2, FileText::Read::Unreadable, EFBIG, "larger than 1 MiB", 0},
        {dir.file("limit"), MiB - 1, FileText::Read::Unreadable, EFBIG, "larger than 1 MiB", 0},
        {dir.file("none"), MiB, FileText::Read::Absent, ENOENT, "No such file or directory", 0},
        {dir.file("small/below"), MiB, FileText::Read::Absent, ENOTDIR, "Not a directory", 0},
        {dir.path(), MiB, FileText::Read::Unreadable, EISDIR, "not a regular file", 0},
        {dir.file("fifo"), MiB, FileText::Read::Unreadable, ENOTSUP, "not a regular file", 0},
        {"/dev/zero", MiB, FileText::Read::Unreadable, ENOTSUP, "not a regular file", 0},
    };
    for (const Case& c : cases) {
        // Neither start value is an expected answer: the 9 bytes of "left over" match no size in
        // the table, and no case expects -1.
        std::string text = "left over";
        int error = -1;
        EXPECT_EQ(FileText::readFile(root, c.path, text, error, c.limit), c.read) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        if (c.read == FileText::Read::Done) {
            EXPECT_EQ(text.size(), c.size) << c.path;
        } else {
            EXPECT_EQ(FileText::reason(error, c.limit), c.reason) << c.path;
        }
    }
}

}  // namespace
