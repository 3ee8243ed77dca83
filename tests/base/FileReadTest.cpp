/*
 * Exercises bounded reading of files and streams, and the ownership of descriptors that the
 * reading relies on. Files are read by a path relative to a directory descriptor, and each outcome
 * is a pair of a Read value and an errno number. Streams come from pipes filled beforehand. The
 * last test follows descriptor numbers through moves and a release, asking the kernel whether each
 * is still open.
 */
#include <qor/Descriptor.h>
#include <qor/FileRead.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "TempDir.h"

namespace {

using testsupport::TempDir;

// Every kind of thing at a path, read relative to a directory descriptor, without blocking.
TEST(FileRead, ReadsRegularFilesInsideADirectoryAndRefusesTheRest) {
    TempDir dir("ravlon-fileread");
    dir.write("small", "text\n");
    dir.write("sub/inner", "inner");
    // Nothing ever opens this fifo for writing, so a plain blocking open for reading would hang
    // the test.
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("small", dir.file("link").c_str()), 0);
    // An O_PATH descriptor cannot be read itself, but it is enough as the base for relative
    // lookups.
    const Descriptor directory(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory.isOpen());
    struct Case {
        const char* path;
        int flags;
        std::size_t limit;
        FileRead::Read read;
        int error;
        const char* text;
    };
    // The limit is inclusive: the five bytes of "small" pass at 5 and fail with EFBIG at 4. The
    // absolute paths are looked up without regard to the directory descriptor.
    const Case cases[] = {
        {"small", 0, 5, FileRead::Read::Done, 0, "text\n"},
        {"sub/inner", 0, 64, FileRead::Read::Done, 0, "inner"},
        {"link", 0, 64, FileRead::Read::Done, 0, "text\n"},
        {"link", O_NOFOLLOW, 64, FileRead::Read::Unreadable, ELOOP, ""},
        {"small", 0, 4, FileRead::Read::Unreadable, EFBIG, ""},
        {"none", 0, 64, FileRead::Read::Absent, ENOENT, ""},
        {"small/below", 0, 64, FileRead::Read::Absent, ENOTDIR, ""},
        {"sub", 0, 64, FileRead::Read::Unreadable, EISDIR, ""},
        {"fifo", 0, 64, FileRead::Read::Unreadable, ENOTSUP, ""},
        {"/dev/zero", 0, 64, FileRead::Read::Unreadable, ENOTSUP, ""},
        // /proc reports no size: only the bound while reading stops it.
        {"/proc/self/status", 0, 16, FileRead::Read::Unreadable, EFBIG, nullptr},
    };
    for (const Case& c : cases) {
        // Both start with values no case expects, so a successful read must replace the old text
        // and set the error to 0.
        std::string text = "left over";
        int error = -1;
        EXPECT_EQ(FileRead::readAt(directory.get(), c.path, text, error, c.limit, c.flags), c.read)
            << c.path;
        EXPECT_EQ(error, c.error) << c.path;
        if (c.read == FileRead::Read::Done) {
            EXPECT_EQ(text, c.text) << c.path;
        }
    }
}

TEST(FileRead, ReasonsAndAFailedOpen) {
    constexpr std::size_t MiB = std::size_t{1} << 20;
    EXPECT_EQ(FileRead::reason(EISDIR, MiB), "not a regular file");
    EXPECT_EQ(FileRead::reason(ENOTSUP, MiB), "not a regular file");
    // The size is rounded up to whole MiB, so one byte over 1 MiB reads as 2.
    EXPECT_EQ(FileRead::reason(EFBIG, MiB + 1), "larger than 2 MiB");
    EXPECT_EQ(FileRead::reason(EACCES, MiB), "Permission denied");
    // The descriptor of a failed open tells its errno.
    std::string text;
    int error = 0;
    // Set right before the call, because readOpen takes the cause from errno when the descriptor
    // is -1.
    errno = EACCES;
    EXPECT_EQ(FileRead::readOpen(-1, text, error), FileRead::Read::Unreadable);
    EXPECT_EQ(error, EACCES);
    errno = ENOENT;
    EXPECT_EQ(FileRead::readOpen(-1, text, error), FileRead::Read::Absent);
}

// A stream is read to its end, appended to what the text holds, and bounded; it stays open.
TEST(FileRead, ReadsAStreamToItsEndWithinTheLimit) {
    // Counted with the "<" already in the text, 40000 bytes make 40001 and are accepted at limit
    // 40001, while the 8 of "too long" make 9 and are refused at 8.
    const struct {
        std::string written;
        std::size_t limit;
        int error;
        std::string text;
    } cases[] = {
        {"", 8, 0, "<"},
        {"report", 8, 0, "<report"},
        {std::string(40000, 'x'), 40001, 0, "<" + std::string(40000, 'x')},
        {"too long", 8, EFBIG, "<"},
    };
    for (const auto& c : cases) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const Descriptor reader(ends[0]);
        {
            // The writer must be closed before the read: a pipe reports its end only when no write
            // end is left open.
            const Descriptor writer(ends[1]);
            ASSERT_EQ(::write(writer.get(), c.written.data(), c.written.size()),
                      static_cast<ssize_t>(c.written.size()));
        }
        std::string text = "<";
        EXPECT_EQ(FileRead::readStream(reader.get(), text, c.limit), c.error) << c.written;
        // Only the expected start is compared, which leaves open what else the text holds after a
        // refused read.
        EXPECT_EQ(text.substr(0, c.text.size()), c.text);
        EXPECT_GE(::fcntl(reader.get(), F_GETFD), 0);
    }
}

TEST(Descriptor, ClosesWhatItHoldsOnceAndGivesItUpWhenReleased) {
    int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    {
        Descriptor first(held);
        Descriptor second(std::move(first));
        EXPECT_EQ(second.get(), held);
        Descriptor third(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        // The number is noted now, since the assignment below makes third forget it. No descriptor
        // may be opened before the check, as the kernel would hand out the freed number again.
        const int replaced = third.get();
        third = std::move(second);
        EXPECT_EQ(third.get(), held);
        EXPECT_EQ(::fcntl(replaced, F_GETFD), -1);
    }
    // Three objects dealt with this descriptor, and it is closed once the last holder goes.
    EXPECT_EQ(::fcntl(held, F_GETFD), -1);
    held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    {
        Descriptor kept(held);
        EXPECT_EQ(kept.release(), held);
    }
    // After release() the destructor leaves the descriptor alone, so closing it falls to the test.
    EXPECT_NE(::fcntl(held, F_GETFD), -1);
    ::close(held);
}

}  // namespace
