/*
 * Checks the bytes a Writer produces and the moment they appear under the output name. Encoding
 * tests compare direct conversion with text sent through open, insertion and commit, the order in
 * which the other tests drive the writer too. File tests look at the directory before and after
 * commit, so that leftovers, permissions and the previous report are all seen. Tests that change
 * descriptors, limits or signal handling run in a forked child and report through its exit status,
 * which leaves the test process as it was.
 */
#include "OutputWriter/Writer.h"
#include "ReportTestSupport.h"

#include <qor/ErrorManager.h>

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using OutputWriter::Writer;
using reporttest::readFile;
using reporttest::ScratchDirectory;
using reporttest::writeFile;

namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int value : values) {
        out.push_back(static_cast<char>(value));
    }
    return out;
}

std::string converted(long (*convert)(const wchar_t*, char*&, unsigned int&),
                      const std::wstring& text) {
    // Both outputs start with values no conversion yields, so a convert that leaves them unset for
    // empty text cannot pass for one that sets null and zero.
    char* buffer = reinterpret_cast<char*>(1);
    unsigned int size = 12345;
    EXPECT_EQ(convert(text.c_str(), buffer, size), 0);
    // No buffer and no bytes must go together: empty text gives null and zero, any other result
    // gives both a buffer and a size. The caller owns the buffer and releases it with free.
    EXPECT_EQ(buffer == nullptr, size == 0);
    const std::string result = buffer != nullptr ? std::string(buffer, size) : std::string();
    std::free(buffer);
    return result;
}

// The bytes that insertion writes for text, through a committed file.
std::string inserted(Writer::Encoding encoding, const std::wstring& text) {
    ScratchDirectory directory;
    const std::string path = directory.file("out");
    Writer writer(String(path.c_str()));
    writer.setEncoding(encoding);
    EXPECT_EQ(writer.open(), 0);
    writer << text.c_str();
    EXPECT_EQ(writer.commit(), 0);
    return readFile(path);
}

// Runs body in a child process; its result is the exit status, or minus the signal.
int inChild(const std::function<int()>& body) {
    // Text still buffered in stdio would be copied into the child, and a body that redirects
    // descriptor 1 and flushes stdout would write it into its own output.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // _exit keeps the child from running the remaining tests, exit handlers and static
        // destructors. Only the low eight bits of the result reach the parent, so bodies return
        // small non-negative codes.
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

mode_t umaskNow() {
    // The mask can be read only by setting one, so it is zero for a moment and then put back. It
    // belongs to the whole process.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

class ScopedLocale {
public:
    // The name is copied into a string before the constructor body runs, because the next
    // setlocale call may overwrite the text that the query returned.
    explicit ScopedLocale(const char* name) : m_Previous(std::setlocale(LC_ALL, nullptr)) {
        m_Active = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, m_Previous.c_str()); }
    bool active() const { return m_Active; }

private:
    std::string m_Previous;
    bool m_Active;
};

}  // namespace

// Covers sequences of one to seven bytes, mostly at the values where the length changes: 0x7FF
// still fits two bytes, 0x800 needs three. The scheme goes on past Unicode: for 0x80000000 the
// lead byte FE holds no value bits, six following bytes hold six bits each, and the top two bits,
// binary 10, make the 82. Surrogates such as 0xD800 are encoded like any other value.
TEST(WriterEncoding, Utf8SequencesByValue) {
    const struct {
        unsigned int value;
        std::string expected;
    } cases[] = {
        {0x41, bytes({0x41})},
        {0x80, bytes({0xC2, 0x80})},
        {0x7FF, bytes({0xDF, 0xBF})},
        {0x800, bytes({0xE0, 0xA0, 0x80})},
        {0xFFFF, bytes({0xEF, 0xBF, 0xBF})},
        {0x10000, bytes({0xF0, 0x90, 0x80, 0x80})},
        {0x10FFFF, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {0xD800, bytes({0xED, 0xA0, 0x80})},
        {0x1FFFFF, bytes({0xF7, 0xBF, 0xBF, 0xBF})},
        {0x200000, bytes({0xF8, 0x88, 0x80, 0x80, 0x80})},
        {0x3FFFFFF, bytes({0xFB, 0xBF, 0xBF, 0xBF, 0xBF})},
        {0x4000000, bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80})},
        {0x7FFFFFFF, bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
        {0x80000000, bytes({0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80})},
        {0xFFFFFFFF, bytes({0xFE, 0x83, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
    };
    for (const auto& c : cases) {
        // wchar_t has 32 bits here, so the largest values become negative characters. The
        // conversion has to treat them as unsigned to give the bytes in the table.
        const std::wstring text(1, static_cast<wchar_t>(c.value));
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.value);
        EXPECT_EQ(converted(Writer::toUTF8, text), c.expected);
        EXPECT_EQ(inserted(Writer::UTF8, text), c.expected);
    }
}

TEST(WriterEncoding, LongSequencesFillTheirBufferWithoutOverrun) {
    // Seven bytes per character, across the writer's buffer boundary several times.
    const std::wstring text(100000, static_cast<wchar_t>(0xFFFFFFFF));
    // The result is 700,000 bytes. With a 64 KiB buffer, 65536 is 7 times 9362 plus 2, so the
    // first boundary falls two bytes into a character and a sequence may not be assumed to fit
    // whole.
    const std::string expected = [] {
        std::string one = bytes({0xFE, 0x83, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF});
        std::string all;
        for (int i = 0; i < 100000; ++i) {
            all += one;
        }
        return all;
    }();
    EXPECT_EQ(converted(Writer::toUTF8, text), expected);
    EXPECT_EQ(inserted(Writer::UTF8, text), expected);

    // One-byte neighbours on both sides show that the length is worked out for each character and
    // not once for the text.
    const std::wstring mixed = std::wstring(L"a") + static_cast<wchar_t>(0x4000000) + L"b";
    EXPECT_EQ(converted(Writer::toUTF8, mixed),
              "a" + bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}) + "b");
}

TEST(WriterEncoding, AnsiFollowsTheLocaleAndInsertionMatchesToAnsi) {
    const std::wstring text = L"caf\u00e9 \u20ac \U0001F600";
    for (const char* locale : {"C", "C.UTF-8"}) {
        ScopedLocale scoped(locale);
        ASSERT_TRUE(scoped.active()) << locale;
        SCOPED_TRACE(locale);
        // What the C locale makes of characters it lacks is left open; the two paths only have to
        // agree.
        EXPECT_EQ(inserted(Writer::ANSI, text), converted(Writer::toAnsi, text));
    }
    ScopedLocale utf8("C.UTF-8");
    // Agreement alone would also hold if both paths were wrong in the same way, so one character
    // is pinned to its exact bytes.
    EXPECT_EQ(converted(Writer::toAnsi, L"\u00e9"), bytes({0xC3, 0xA9}));
}

TEST(WriterEncoding, EncodedIsWhatInsertionWrites) {
    const std::wstring text = L"<a caf\u00e9=\"\u20ac \U0001F600\">";
    for (const char* locale : {"C", "C.UTF-8"}) {
        ScopedLocale scoped(locale);
        ASSERT_TRUE(scoped.active()) << locale;
        for (const Writer::Encoding encoding : {Writer::ANSI, Writer::UTF8}) {
            SCOPED_TRACE(testing::Message() << locale << " encoding " << encoding);
            // This writer is never opened: encoded needs only the encoding and the current locale,
            // and no file named unused comes into being.
            Writer writer(String(L"unused"));
            writer.setEncoding(encoding);
            EXPECT_EQ(writer.encoded(String(text.c_str())), inserted(encoding, text));
            EXPECT_EQ(writer.encoded(String()), "");
        }
    }
}

TEST(WriterEncoding, EncodeFollowsTheEncodingAndEmptyTextGivesNoBuffer) {
    ScopedLocale scoped("C.UTF-8");
    Writer writer(String(L"unused"));
    char* buffer = nullptr;
    unsigned int size = 0;
    writer.setEncoding(Writer::UTF8);
    ASSERT_EQ(writer.encode(L"\u00e9", buffer, size), 0);
    EXPECT_EQ(std::string(buffer, size), bytes({0xC3, 0xA9}));
    std::free(buffer);
    for (const Writer::Encoding encoding : {Writer::ANSI, Writer::UTF8}) {
        writer.setEncoding(encoding);
        // The outputs are set to non-null and non-zero again, so null and zero must come from
        // encode itself, in either encoding.
        buffer = reinterpret_cast<char*>(1);
        size = 1;
        EXPECT_EQ(writer.encode(L"", buffer, size), 0);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(size, 0u);
    }
}

TEST(WriterInsertion, NullTextAndEmptyStringWriteNothing) {
    ScratchDirectory directory;
    const std::string path = directory.file("out");
    Writer writer(String(path.c_str()));
    writer.setEncoding(Writer::UTF8);
    ASSERT_EQ(writer.open(), 0);
    // The cast gives the null its pointer type. The x and y at the end show that the empty items
    // before them neither stop the chain nor leave a trace in the file.
    writer << static_cast<const wchar_t*>(nullptr) << String() << L"" << String(L"x") << L"y";
    ASSERT_EQ(writer.commit(), 0);
    EXPECT_EQ(readFile(path), "xy");
}

TEST(WriterInsertion, NothingIsWrittenBeforeOpen) {
    Writer writer(String(L""));
    writer << L"lost";
    // A commit with no open before it is no error and answers 0.
    EXPECT_EQ(writer.commit(), 0);
}

class WriterFile : public testing::Test {
protected:
    ScratchDirectory directory;
    // Built from directory, so it has to stay declared after it.
    std::string target = directory.file("report.xml");

    // Returns the code of open if that fails, and otherwise the code of commit. With commit false
    // the writer is destroyed uncommitted on return, and 0 then means only that the file could be
    // opened.
    long writeReport(const std::string& name, const wchar_t* text, bool commit = true) {
        Writer writer(String(name.c_str()));
        writer.setEncoding(Writer::UTF8);
        const long r = writer.open();
        if (r != 0) {
            return r;
        }
        writer << text;
        return commit ? writer.commit() : 0;
    }
};

TEST_F(WriterFile, ReplacesTheFileOnlyWhenCommitted) {
    writeFile(target, "previous report");
    // A private report stays private: the replacement takes the previous report's mode.
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    // Under this mask a new file would get 0666 without 027, which is 0640. The 0600 expected
    // below can therefore come only from the previous report. The mask is process-wide and is
    // restored after the block.
    const mode_t previousMask = umask(027);
    {
        Writer writer(String(target.c_str()));
        writer.setEncoding(Writer::UTF8);
        ASSERT_EQ(writer.open(), 0);
        writer << L"new report";
        const std::vector<std::string> during = directory.entries();
        ASSERT_EQ(during.size(), 2u);
        // A dot sorts before the r of report.xml, so the first entry is the temporary.
        EXPECT_EQ(during[0].rfind(".report.xml.ravlon-", 0), 0u) << during[0];
        struct stat status;
        ASSERT_EQ(stat(directory.file(during[0]).c_str(), &status), 0);
        // The mode is already in place while the report is being written, so the unfinished text
        // is no more readable than the old report.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_EQ(readFile(target), "previous report");
        EXPECT_EQ(writer.commit(), 0);
        EXPECT_EQ(writer.getFailure(), "");
    }
    umask(previousMask);
    EXPECT_EQ(readFile(target), "new report");
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"report.xml"});
    struct stat status;
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(WriterFile, NewFileGetsPermissionsOfTheUmask) {
    ASSERT_EQ(writeReport(target, L"x"), 0);
    struct stat status;
    ASSERT_EQ(stat(target.c_str(), &status), 0);
    // With a mask of 022, for example, this is 0644.
    EXPECT_EQ(status.st_mode & 0777, 0666u & ~umaskNow());
}

TEST_F(WriterFile, UncommittedOutputLeavesTheNameAsItWas) {
    writeFile(target, "previous report");
    ASSERT_EQ(writeReport(target, L"half a report", false), 0);
    EXPECT_EQ(readFile(target), "previous report");
    const std::string fresh = directory.file("fresh.xml");
    // With no earlier file under the name, neither the name nor a temporary may remain.
    ASSERT_EQ(writeReport(fresh, L"half a report", false), 0);
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"report.xml"});
}

TEST_F(WriterFile, LongNameIsStillReplacedOnlyOnCommit) {
    // 250 characters: the temporary's name is cut to stay within the file system's limit.
    const std::string longName = directory.file(std::string(250, 'r'));
    writeFile(longName, "previous report");
    // A dot, the 250 characters, the marker .ravlon- and six more characters would make 265, while
    // common file systems allow 255 bytes for a name.
    ASSERT_EQ(writeReport(longName, L"new report"), 0);
    EXPECT_EQ(readFile(longName), "new report");
    EXPECT_EQ(directory.entries(), std::vector<std::string>{std::string(250, 'r')});
}

TEST_F(WriterFile, MissingDirectoryCannotBeOpened) {
    // A code left by an earlier test would otherwise pass for the one expected here.
    ErrorManager::clear();
    EXPECT_EQ(writeReport(directory.file("missing/report.xml"), L"x"), -1501);
    EXPECT_EQ(ErrorManager::getCode(), -1501);
    EXPECT_EQ(ErrorManager::getFunction(), "Writer::open()");
    // A name that is itself a directory fails with the same code as a missing directory.
    EXPECT_EQ(writeReport(directory.path(), L"x"), -1501);
}

TEST_F(WriterFile, FullDeviceFailsTheCommitWithTheReason) {
    // The device can be opened, but every write to it fails with ENOSPC. The short text stays in
    // the writer's buffer, so the error first shows at commit.
    Writer writer(String(L"/dev/full"));
    ASSERT_EQ(writer.open(), 0);
    writer << L"report";
    ErrorManager::clear();
    EXPECT_EQ(writer.commit(), -1502);
    EXPECT_EQ(writer.getFailure(), std::strerror(ENOSPC));
    EXPECT_EQ(ErrorManager::getCode(), -1502);
    // The failure has been told by commit; closing afterwards does not report it again.
    EXPECT_EQ(writer.close(), 0);
}

TEST_F(WriterFile, WriteFailingPartwayKeepsThePreviousFile) {
    std::string previous;
    for (int i = 0; i < 1000; ++i) {
        previous += "previous line " + std::to_string(i) + "\n";
    }
    writeFile(target, previous);
    const int status = inChild([this] {
        // Files may grow to 4 KiB; a larger write fails with EFBIG instead of a signal.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both lowered, and an ordinary process cannot raise the hard one
        // again, so this must happen in the child. The previous report, itself longer than 4 KiB,
        // is written before by the parent.
        const rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        Writer writer(String(target.c_str()));
        writer.setEncoding(Writer::UTF8);
        if (writer.open() != 0) {
            return 10;
        }
        const std::wstring line(1000, L'x');
        // These 200,000 bytes exceed three buffers of 64 KiB, so a write already fails during
        // insertion. The writer has to remember that error until commit is asked.
        for (int i = 0; i < 200; ++i) {
            writer << line.c_str();
        }
        if (writer.commit() != -1502) {
            return 11;
        }
        // Codes 10, 11 and 12 name the step that went wrong. The writer is local to the lambda and
        // is destroyed before the child exits, so its temporary can still be cleaned up.
        return writer.getFailure() == std::strerror(EFBIG) ? 0 : 12;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(target), previous);
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"report.xml"});
}

TEST_F(WriterFile, FifoIsWrittenDirectly) {
    const std::string fifo = directory.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing waits for a reader, so the reading end is opened first, and
    // O_NONBLOCK keeps that open from waiting for a writer. It also holds the data after the
    // writer has closed.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(writeReport(fifo, L"through the pipe"), 0);
    char buffer[64] = {};
    // The text has 16 characters and the buffer starts zeroed, so it is terminated for the string
    // comparison.
    EXPECT_EQ(read(reader, buffer, sizeof(buffer)), 16);
    EXPECT_STREQ(buffer, "through the pipe");
    ::close(reader);
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"pipe"});
}

TEST_F(WriterFile, SymbolicLinkIsWrittenThrough) {
    writeFile(target, "previous report");
    const std::string link = directory.file("link.xml");
    ASSERT_EQ(symlink("report.xml", link.c_str()), 0);
    ASSERT_EQ(writeReport(link, L"new report"), 0);
    struct stat status;
    // lstat looks at the link itself; stat would follow it and could not tell whether the link had
    // been replaced by a plain file.
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(readFile(target), "new report");
}

TEST_F(WriterFile, StaleTemporaryOfTheSameNameIsRemoved) {
    // Of these four only the first may go: it has the target's name, a six-character suffix and is
    // a regular file. The second has seven characters, the third belongs to another name, and the
    // link fits the pattern but is no regular file.
    writeFile(directory.file(".report.xml.ravlon-Ab12Cd"), "left by a killed run");
    writeFile(directory.file(".report.xml.ravlon-longer1"), "not our pattern");
    writeFile(directory.file(".other.xml.ravlon-Ab12Cd"), "another name's");
    ASSERT_EQ(symlink("report.xml", directory.file(".report.xml.ravlon-Link01").c_str()), 0);
    ASSERT_EQ(writeReport(target, L"new report"), 0);
    EXPECT_EQ(directory.entries(),
              (std::vector<std::string>{".other.xml.ravlon-Ab12Cd", ".report.xml.ravlon-Link01",
                                        ".report.xml.ravlon-longer1", "report.xml"}));
}

TEST_F(WriterFile, TemporaryOfAWriterStillWritingIsLeftAlone) {
    Writer first(String(target.c_str()));
    first.setEncoding(Writer::UTF8);
    ASSERT_EQ(first.open(), 0);
    first << L"first report";
    // The second writer opens and commits while the first one's temporary exists. That temporary
    // must survive, and the later commit then decides the content.
    ASSERT_EQ(writeReport(target, L"second report"), 0);
    EXPECT_EQ(first.commit(), 0);
    EXPECT_EQ(readFile(target), "first report");
    EXPECT_EQ(directory.entries(), std::vector<std::string>{"report.xml"});
}

TEST(WriterStandardOutput, UnwritableStandardOutputFailsTheCommit) {
    const struct {
        const char* name;
        std::function<void()> prepare;
        int error;
    } cases[] = {
        {"closed", [] { ::close(1); }, EBADF},
        {"full", [] { dup2(::open("/dev/full", O_WRONLY), 1); }, ENOSPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = inChild([&c] {
            c.prepare();
            Writer writer(String(L""));
            writer.setEncoding(Writer::UTF8);
            // Opening succeeds in both cases; the bad descriptor is noticed only when commit
            // writes.
            if (writer.open() != 0) {
                return 10;
            }
            writer << L"report";
            if (writer.commit() != -1502) {
                return 11;
            }
            // An empty name selects standard output, and this is the name shown for it.
            if (writer.getOutputName() != String(L"standard output")) {
                return 12;
            }
            return writer.getFailure() == std::strerror(c.error) ? 0 : 13;
        });
        EXPECT_EQ(status, 0);
    }
}

TEST(WriterStandardOutput, StaysOpenAfterCommitAndClose) {
    ScratchDirectory directory;
    const std::string path = directory.file("stdout");
    const int status = inChild([&path] {
        dup2(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        Writer writer(String(L""));
        writer.setEncoding(Writer::UTF8);
        if (writer.open() != 0) {
            return 10;
        }
        writer << L"report";
        if (writer.commit() != 0 || writer.close() != 0) {
            return 11;
        }
        // The flush is needed because the child leaves through _exit, which discards buffered
        // stdio text. The words land behind the report since both go through descriptor 1.
        return std::fputs(" and after", stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 12;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(path), "report and after");
}

TEST(WriterStandardOutput, ClosedPipeEndsTheProcessBySigpipe) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ::close(pipeEnds[0]);
    // The reading end is already closed in the parent, so the child inherits no reader either and
    // its write finds a broken pipe.
    const int status = inChild([&pipeEnds] {
        // An ignored SIGPIPE would be inherited from the parent, and the write would then fail
        // with EPIPE and not end the process.
        signal(SIGPIPE, SIG_DFL);
        dup2(pipeEnds[1], 1);
        Writer writer(String(L""));
        writer.setEncoding(Writer::UTF8);
        if (writer.open() != 0) {
            return 1;
        }
        writer << L"nobody reads this";
        // The signal ends the child before commit can answer.
        return writer.commit() == 0 ? 2 : 3;
    });
    ::close(pipeEnds[1]);
    // inChild reports a signal as a negative number, which the codes 1 to 3 cannot be mistaken
    // for.
    EXPECT_EQ(status, -SIGPIPE);
}
