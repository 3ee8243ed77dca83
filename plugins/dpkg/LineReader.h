// The files of a dpkg database, each read whole into memory at once, and their lines.
//
// A file is read in one go so that everything taken from it comes from one state of it, even
// when it is rewritten in place meanwhile. Only regular files are read, opened without
// blocking, so that a device or a FIFO at the name is refused at once; a line past the bound
// ends the read, so that one line costs no more than the bound.
#pragma once

#include "RootDir.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Dpkg {

// The longest line, and the longest field value with its continuation lines, that is read.
constexpr std::size_t MaxLineBytes = 16 * 1024 * 1024;

enum class ReadResult { Read, Absent, Failed };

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

// Reads the file at path inside dir whole into o_Text. Absent when nothing is at the path;
// Failed with the reason in o_Error when it cannot be read, is no regular file or holds a line
// longer than maxLine.
ReadResult readFile(const RootDir& dir, std::string_view path, std::size_t maxLine,
                    FileBytes& o_Text, std::string& o_Error);

class LineReader {
public:
    explicit LineReader(std::string_view text) : m_Text(text) {}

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
    std::uint64_t m_LineNumber = 0;
};

}  // namespace Dpkg
