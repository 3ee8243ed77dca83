// The files of a dpkg database and their lines: read whole into memory, or kept open and read
// in pieces.
//
// Each read is checked against the state the file had when it was opened (its identity): a
// file rewritten in place meanwhile gives Changed instead of text from two states. Only
// regular files are read, opened without blocking, so that a device or a FIFO at the name is
// refused at once; a line past the bound ends the read, so that one line costs no more than
// the bound.
#pragma once

#include "RootDir.h"

#include <sys/stat.h>

#include "FileIdentity.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace Dpkg {

// The longest line, and the longest field value with its continuation lines, that is read.
constexpr std::size_t MaxLineBytes = 16 * 1024 * 1024;

enum class ReadResult { Read, Absent, Failed, Changed };

using ::FileIdentity;

// The bytes of a file. Its storage is not cleared before a read fills it: a status file is
// a hundred megabytes, and clearing it first would touch every page twice.
class FileBytes {
public:
    FileBytes() = default;
    explicit FileBytes(std::string_view text);

    std::string_view view() const { return {m_Data.get(), m_Size}; }
    char* data() { return m_Data.get(); }
    std::size_t size() const { return m_Size; }
    std::size_t capacity() const { return m_Capacity; }
    void clear() { m_Size = 0; }
    // Room for at least capacity bytes; the bytes held are kept.
    void reserve(std::size_t capacity);
    // At most the capacity; bytes past the size that were never written are undefined.
    void resize(std::size_t size) { m_Size = size; }

private:
    std::unique_ptr<char[]> m_Data;
    std::size_t m_Size = 0;
    std::size_t m_Capacity = 0;
};

// How a read tells a change. Identity: the file's identity moved while it was read. Settled:
// also when it was last written in the clock's tick it was opened in, where its times cannot
// show a second write.
enum class StateCheck { Identity, Settled };

// Reads the file at path inside dir whole into o_Text. Absent when nothing is at the path;
// Failed with the reason in o_Error when it cannot be read, is no regular file or holds a line
// longer than maxLine; Changed when the check tells a change.
ReadResult readFile(const RootDir& dir, std::string_view path, std::size_t maxLine,
                    FileBytes& o_Text, std::string& o_Error,
                    StateCheck check = StateCheck::Identity);

// A regular file kept open, read from start to end and then at offsets.
class OpenFile {
public:
    OpenFile() = default;
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // Opens the file at path inside dir. Absent when nothing is at the path; Failed with the
    // reason when it cannot be opened or is no regular file.
    ReadResult open(const RootDir& dir, std::string_view path, std::string& o_Error);
    // The file's identity when it was opened.
    const FileIdentity& identity() const { return m_Identity; }
    // Reads on from where the last read ended, and from offset on; the bytes read (0 at the
    // end), or -1 with errno set.
    long read(char* o_Bytes, std::size_t size);
    long readAt(std::uint64_t offset, char* o_Bytes, std::size_t size);
    // Reads the file whole from where the last read ended, as readFile does.
    ReadResult readAll(std::size_t maxLine, FileBytes& o_Text, std::string& o_Error,
                       StateCheck check);
    // Whether the file was last written before the clock's tick it was opened in, so that its
    // identity tells every later write.
    bool settled() const;
    // Whether the file still has its identity, and is settled, and no watched write has ended
    // since; false also when it cannot be asked.
    bool unchanged() const;
    // From now on, unchanged() also tells a write that began before the file was opened and
    // so moved none of its times: it is waited for here where the file system allows it, else
    // watched until it ends. Call it before the first read. Where neither can be done, the
    // identity alone tells.
    void watchWrites();

private:
    bool writeEnded() const;

    std::string m_Path;
    int m_Descriptor = -1;
    int m_Watch = -1;
    mutable bool m_WriteEnded = false;
    FileIdentity m_Identity;
    timespec m_Opened{};
};

class LineReader {
public:
    // Lines are numbered on from firstLine.
    explicit LineReader(std::string_view text, std::uint64_t firstLine = 0)
        : m_Text(text), m_LineNumber(firstLine) {}

    // The next line without its line feed and a carriage return before it; false at the end.
    bool next(std::string_view& o_Line) {
        if (m_Next >= m_Text.size()) {
            return false;
        }
        std::size_t feed = m_Text.find('\n', m_Next);
        const std::size_t lineEnd = feed == std::string_view::npos ? m_Text.size() : feed;
        std::string_view line = m_Text.substr(m_Next, lineEnd - m_Next);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        o_Line = line;
        m_Next = feed == std::string_view::npos ? m_Text.size() : feed + 1;
        ++m_LineNumber;
        return true;
    }

    // The number of the line that next returned last, counting from 1.
    std::uint64_t lineNumber() const { return m_LineNumber; }
    // Where the text after that line starts.
    std::size_t end() const { return m_Next; }

private:
    std::string_view m_Text;
    std::size_t m_Next = 0;
    std::uint64_t m_LineNumber;
};

}  // namespace Dpkg
