/*
 * Finds the build information that Go puts into an ELF executable, turns it into a BuildInfo, and
 * writes that to one line of text and back. readBuildInfo opens an Elf, whose lookups find nothing
 * before that, has findHeader locate the header, reads the two strings inline or through pointers,
 * and passes the framed module text to parseModuleText. File bytes come through Elf::read, which
 * keeps to the given file size. toLine stores only the Go version and the module text; fromLine
 * parses that text again, so both ways fill the same fields.
 */
#include "BuildInfo.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace Go {

namespace {

constexpr std::string_view Magic("\xff Go buildinf:", 14);
// 14 bytes of magic, one of pointer size, one of flags, then room for two pointers of 8 bytes.
constexpr std::size_t HeaderBytes = 32;
constexpr std::size_t SearchBytes = 64 * 1024;
constexpr std::size_t Alignment = 16;
constexpr std::size_t FrameBytes = 16;
// Far more than any real module list (thousands of modules take a few hundred KiB).
constexpr std::uint64_t MaxStringBytes = 16 * 1024 * 1024;
constexpr std::uint32_t LoadSegment = 1;
constexpr std::uint32_t WritableSegment = 2;

// The ELF file's headers, read once; everything else is read where it is needed.
class Elf {
public:
    Elf(int descriptor, std::uint64_t size) : m_Descriptor(descriptor), m_Size(size) {}

    bool open() {
        m_Header.resize(64);
        // 52 bytes are the whole header of a 32-bit file and enough of a 64-bit one to tell which
        // it is. Byte 4 is the class (1 for 32-bit, 2 for 64-bit) and byte 5 the byte order (1
        // little-endian, 2 big-endian).
        if (!read(0, m_Header.data(), 52) ||
            std::memcmp(m_Header.data(),
                        "\x7f"
                        "ELF",
                        4) != 0 ||
            (m_Header[4] != 1 && m_Header[4] != 2) || (m_Header[5] != 1 && m_Header[5] != 2)) {
            return false;
        }
        m_Wide = m_Header[4] == 2;
        m_BigEndian = m_Header[5] == 2;
        if (m_Wide && !read(52, m_Header.data() + 52, 12)) {
            return false;
        }
        // A table that cannot be read is left empty and open() still succeeds: without sections,
        // findHeader can still go by the segments.
        readTable(word(m_Header, m_Wide ? 0x28 : 0x20), half(m_Header, m_Wide ? 0x3a : 0x2e),
                  half(m_Header, m_Wide ? 0x3c : 0x30), m_Wide ? 64 : 40, m_Sections,
                  m_SectionSize);
        readTable(word(m_Header, m_Wide ? 0x20 : 0x1c), half(m_Header, m_Wide ? 0x36 : 0x2a),
                  half(m_Header, m_Wide ? 0x38 : 0x2c), m_Wide ? 56 : 32, m_Segments,
                  m_SegmentSize);
        const std::uint64_t names = half(m_Header, m_Wide ? 0x3e : 0x32);
        // The index of the section that holds the names must lie within the table. Without names
        // no section is found, and the segments are used instead.
        if (m_SectionSize != 0 && names < m_Sections.size() / m_SectionSize) {
            const std::uint64_t at = names * m_SectionSize;
            const std::uint64_t size = word(m_Sections, at + (m_Wide ? 0x20 : 0x14));
            if (size <= MaxTableBytes) {
                m_Names.resize(static_cast<std::size_t>(size));
                if (!read(word(m_Sections, at + (m_Wide ? 0x18 : 0x10)), m_Names.data(), size)) {
                    m_Names.clear();
                }
            }
        }
        return true;
    }

    // The file offset and size of the named section; false when there is none.
    bool section(std::string_view name, std::uint64_t& o_Offset, std::uint64_t& o_Size) const {
        for (std::uint64_t at = 0; m_SectionSize != 0 && at < m_Sections.size();
             at += m_SectionSize) {
            const std::uint64_t nameOffset = u32(m_Sections, at);
            // The strict comparison leaves room for the closing zero byte, which must follow: for
            // ".go.buildinfo" (13 characters) at 100, bytes 100 to 112 are compared and byte 113
            // must be 0, so a longer name with the same start does not match.
            if (nameOffset + name.size() < m_Names.size() &&
                std::memcmp(m_Names.data() + nameOffset, name.data(), name.size()) == 0 &&
                m_Names[static_cast<std::size_t>(nameOffset + name.size())] == '\0') {
                o_Offset = word(m_Sections, at + (m_Wide ? 0x18 : 0x10));
                o_Size = word(m_Sections, at + (m_Wide ? 0x20 : 0x14));
                return true;
            }
        }
        return false;
    }

    // The file offset and size of the first writable loaded segment.
    bool writableSegment(std::uint64_t& o_Offset, std::uint64_t& o_Size) const {
        for (std::uint64_t at = 0; m_SegmentSize != 0 && at < m_Segments.size();
             at += m_SegmentSize) {
            const std::uint32_t flags = u32(m_Segments, at + (m_Wide ? 4 : 0x18));
            if (u32(m_Segments, at) == LoadSegment && (flags & WritableSegment) != 0) {
                o_Offset = word(m_Segments, at + (m_Wide ? 8 : 4));
                o_Size = word(m_Segments, at + (m_Wide ? 0x20 : 0x10));
                return true;
            }
        }
        return false;
    }

    // The file offset of a loaded address; false when no segment holds it in the file.
    bool offsetOf(std::uint64_t address, std::uint64_t& o_Offset) const {
        for (std::uint64_t at = 0; m_SegmentSize != 0 && at < m_Segments.size();
             at += m_SegmentSize) {
            const std::uint64_t start = word(m_Segments, at + (m_Wide ? 0x10 : 8));
            const std::uint64_t fileSize = word(m_Segments, at + (m_Wide ? 0x20 : 0x10));
            // Subtracting after address >= start avoids the overflow that start + fileSize could
            // have. With a segment loaded at 0x400000 from file offset 0x1000, address 0x400010
            // gives 0x1010. An address past the segment's file size, as for zero-initialized data,
            // has no bytes to read.
            if (u32(m_Segments, at) == LoadSegment && address >= start &&
                address - start < fileSize) {
                o_Offset = word(m_Segments, at + (m_Wide ? 8 : 4)) + (address - start);
                return true;
            }
        }
        return false;
    }

    bool read(std::uint64_t offset, void* o_Bytes, std::uint64_t count) const {
        // count is compared with what is left after offset, since offset + count could wrap for
        // numbers taken from a damaged file.
        if (offset > m_Size || count > m_Size - offset) {
            return false;
        }
        auto* bytes = static_cast<char*>(o_Bytes);
        while (count > 0) {
            const ssize_t got = ::pread(m_Descriptor, bytes, count, static_cast<off_t>(offset));
            // pread may return fewer bytes than asked, hence the loop. An error or an early end
            // fails the whole read, though part of the buffer may be filled by then.
            if (got <= 0) {
                return false;
            }
            bytes += got;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::uint64_t>(got);
        }
        return true;
    }

    // Puts the number together from its lowest byte up: the bytes 12 34 give 0x3412 little-endian
    // and 0x1234 big-endian. count may be at most 8.
    static std::uint64_t decode(const unsigned char* bytes, std::size_t count, bool bigEndian) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            value |= std::uint64_t{bytes[bigEndian ? count - 1 - i : i]} << (8 * i);
        }
        return value;
    }

private:
    // Section and segment tables and section names beyond this are damage, not data.
    static constexpr std::uint64_t MaxTableBytes = 4 * 1024 * 1024;

    void readTable(std::uint64_t offset, std::uint64_t entrySize, std::uint64_t count,
                   std::uint64_t minimumEntry, std::vector<unsigned char>& o_Table,
                   std::uint64_t& o_EntrySize) const {
        o_EntrySize = 0;
        // Entries longer than the minimum are accepted, as the lookups step by the file's own
        // entry size. Both factors come from 16-bit fields, so the product cannot overflow.
        if (offset == 0 || count == 0 || entrySize < minimumEntry ||
            entrySize * count > MaxTableBytes) {
            return;
        }
        o_Table.resize(static_cast<std::size_t>(entrySize * count));
        if (read(offset, o_Table.data(), o_Table.size())) {
            o_EntrySize = entrySize;
        } else {
            o_Table.clear();
        }
    }

    // A number of count bytes at offset of a table, 0 past its end.
    std::uint64_t number(const std::vector<unsigned char>& table, std::uint64_t offset,
                         std::size_t count) const {
        return offset + count <= table.size() ? decode(table.data() + offset, count, m_BigEndian)
                                              : 0;
    }
    std::uint64_t half(const std::vector<unsigned char>& table, std::uint64_t offset) const {
        return number(table, offset, 2);
    }
    std::uint32_t u32(const std::vector<unsigned char>& table, std::uint64_t offset) const {
        return static_cast<std::uint32_t>(number(table, offset, 4));
    }
    std::uint64_t word(const std::vector<unsigned char>& table, std::uint64_t offset) const {
        return number(table, offset, m_Wide ? 8 : 4);
    }

    int m_Descriptor;
    std::uint64_t m_Size;
    bool m_Wide = true;
    bool m_BigEndian = false;
    std::vector<unsigned char> m_Header;
    std::vector<unsigned char> m_Sections;
    std::vector<unsigned char> m_Segments;
    std::vector<char> m_Names;
    // The entry sizes stay 0 when a table was not read; the lookups test for that, which also
    // keeps their loops from standing still.
    std::uint64_t m_SectionSize = 0;
    std::uint64_t m_SegmentSize = 0;
};

// The offset of the build information header, searched as the Go tools search it, and the
// bytes of its section or segment from there.
bool findHeader(const Elf& elf, std::uint64_t& o_Offset, std::uint64_t& o_Available) {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    if (!elf.section(".go.buildinfo", offset, size) && !elf.writableSegment(offset, size)) {
        return false;
    }
    // Only the first 64 KiB are searched, but o_Available below counts to the end of the whole
    // section or segment.
    std::string data(static_cast<std::size_t>(std::min<std::uint64_t>(size, SearchBytes)), '\0');
    if (!elf.read(offset, data.data(), data.size())) {
        return false;
    }
    for (std::size_t at = data.find(Magic); at != std::string::npos;
         at = data.find(Magic, at + 1)) {
        // The alignment is relative to the start of the data searched: a match at 20 is passed
        // over, one at 32 is taken.
        if (at % Alignment == 0) {
            o_Offset = offset + at;
            o_Available = size - at;
            return true;
        }
    }
    return false;
}

// A varint-prefixed string at offset (Go 1.18 on); advances offset past it.
bool inlineString(const Elf& elf, std::uint64_t& offset, std::string& o_Text) {
    std::uint64_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
        unsigned char byte = 0;
        // A shift of 63 belongs to the tenth byte, the last that a 64-bit value can need; a longer
        // varint is refused.
        if (shift > 63 || !elf.read(offset++, &byte, 1)) {
            return false;
        }
        // Each byte carries seven bits, lowest first, and its top bit says that more follow: AC 02
        // is 0x2C + (2 << 7) = 300.
        length |= std::uint64_t{byte & 0x7fU} << shift;
        if ((byte & 0x80U) == 0) {
            break;
        }
    }
    if (length > MaxStringBytes) {
        return false;
    }
    o_Text.resize(static_cast<std::size_t>(length));
    if (!elf.read(offset, o_Text.data(), length)) {
        return false;
    }
    offset += length;
    return true;
}

// A string whose header (address, length) is at the loaded address (Go 1.13 to 1.17).
bool pointedString(const Elf& elf, std::uint64_t address, std::size_t pointerSize, bool bigEndian,
                   std::string& o_Text) {
    std::uint64_t offset = 0;
    unsigned char header[16];
    // header holds two pointers of up to 8 bytes, so pointerSize must be 4 or 8, as readBuildInfo
    // checks.
    if (!elf.offsetOf(address, offset) || !elf.read(offset, header, 2 * pointerSize)) {
        return false;
    }
    const std::uint64_t data = Elf::decode(header, pointerSize, bigEndian);
    const std::uint64_t length = Elf::decode(header + pointerSize, pointerSize, bigEndian);
    if (length > MaxStringBytes) {
        return false;
    }
    o_Text.resize(static_cast<std::size_t>(length));
    // An empty string needs no valid address, so its pointer is not looked up.
    return length == 0 || (elf.offsetOf(data, offset) && elf.read(offset, o_Text.data(), length));
}

// Splits at tabs and keeps empty fields: "a\t\tb" gives three, an empty line one. The views point
// into the text of line.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos) {
            return parts;
        }
        start = tab + 1;
    }
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

void parseModuleText(std::string_view text, BuildInfo& o_Info) {
    // The module that a following "=>" line replaces; null before the first module and after a
    // replacement line.
    Module* last = nullptr;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end;
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (startsWith(line, "path\t")) {
            o_Info.packagePath = line.substr(5);
        } else if (startsWith(line, "build\t")) {
            o_Info.settings.emplace_back(line.substr(6));
        } else if (startsWith(line, "mod\t") || startsWith(line, "dep\t")) {
            const std::vector<std::string_view> parts = fields(line.substr(4));
            // Two fields are a path and a version without a checksum, which then stays empty;
            // lines with any other count than two or three are skipped.
            if (parts.size() != 2 && parts.size() != 3) {
                continue;
            }
            Module module{std::string(parts[0]),
                          std::string(parts[1]),
                          parts.size() == 3 ? std::string(parts[2]) : std::string(),
                          {},
                          {},
                          {}};
            if (line[0] == 'm') {
                o_Info.main = std::move(module);
                last = &o_Info.main;
            } else {
                o_Info.dependencies.push_back(std::move(module));
                // Taken after push_back, which may move the vector's elements; an earlier pointer
                // into it would no longer be valid.
                last = &o_Info.dependencies.back();
            }
        } else if (startsWith(line, "=>\t") && last != nullptr) {
            const std::vector<std::string_view> parts = fields(line.substr(3));
            if (parts.size() == 3) {
                last->replacementPath = parts[0];
                last->replacementVersion = parts[1];
                last->replacementSum = parts[2];
            }
            last = nullptr;
        }
    }
}

Read readBuildInfo(int descriptor, std::uint64_t size, BuildInfo& o_Info, std::string& o_Why) {
    Elf elf(descriptor, size);
    std::uint64_t header = 0;
    std::uint64_t available = 0;
    // Up to here a failure means that no Go build information was found, and o_Why stays unset;
    // once the header is located, a failure counts as damage and gets a reason.
    if (!elf.open() || !findHeader(elf, header, available)) {
        return Read::NotGo;
    }
    unsigned char bytes[HeaderBytes];
    if (available < sizeof bytes || !elf.read(header, bytes, sizeof bytes)) {
        o_Why = "the build information is cut short";
        return Read::Damaged;
    }
    const std::size_t pointerSize = bytes[14];
    const unsigned flags = bytes[15];
    std::string version;
    std::string modules;
    bool read = false;
    // Flag 2 says that the strings follow the header directly; the pointer size and flag 1
    // (big-endian) then do not count. Otherwise the bytes from 16 on hold the addresses of two
    // string headers.
    if ((flags & 2U) != 0) {
        std::uint64_t at = header + HeaderBytes;
        read = inlineString(elf, at, version) && inlineString(elf, at, modules);
    } else if (pointerSize == 4 || pointerSize == 8) {
        const bool bigEndian = (flags & 1U) != 0;
        read = pointedString(elf, Elf::decode(bytes + 16, pointerSize, bigEndian), pointerSize,
                             bigEndian, version) &&
               pointedString(elf, Elf::decode(bytes + 16 + pointerSize, pointerSize, bigEndian),
                             pointerSize, bigEndian, modules);
    }
    if (!read) {
        o_Why = "the build information's strings cannot be read";
        return Read::Damaged;
    }
    o_Info.goVersion = std::move(version);
    // The module text has 16 bytes of framing on either side and ends in a line feed. Of 40 bytes,
    // byte 23 must be that line feed, and bytes 16 to 23 are the text. Without this form only the
    // Go version is kept, and the result is still Found.
    if (modules.size() >= 2 * FrameBytes + 1 && modules[modules.size() - FrameBytes - 1] == '\n') {
        o_Info.moduleText = modules.substr(FrameBytes, modules.size() - 2 * FrameBytes);
        parseModuleText(o_Info.moduleText, o_Info);
    }
    return Read::Found;
}

namespace {

// Backslash, line feed and tab written as "\\", "\n" and "\t".
void appendEscaped(std::string_view text, std::string& o_Line) {
    // No bare tab or line feed is left in the output, so toLine can use a tab as its separator and
    // the result stays on one line.
    for (const char c : text) {
        if (c == '\\' || c == '\n' || c == '\t') {
            o_Line += '\\';
            o_Line += c == '\n' ? 'n' : c == '\t' ? 't' : '\\';
        } else {
            o_Line += c;
        }
    }
}

bool unescape(std::string_view text, std::string& o_Text) {
    o_Text.reserve(text.size());
    for (;;) {
        const std::size_t slash = text.find('\\');
        o_Text.append(text.substr(0, slash));
        if (slash == std::string_view::npos) {
            return true;
        }
        // A backslash at the end, or before a character that appendEscaped does not write after
        // one, makes the text invalid.
        if (slash + 1 == text.size()) {
            return false;
        }
        const char c = text[slash + 1];
        if (c != '\\' && c != 'n' && c != 't') {
            return false;
        }
        o_Text += c == 'n' ? '\n' : c == 't' ? '\t' : '\\';
        text.remove_prefix(slash + 2);
    }
}

}  // namespace

std::string toLine(const BuildInfo& info) {
    std::string line;
    appendEscaped(info.goVersion, line);
    line += '\t';
    appendEscaped(info.moduleText, line);
    return line;
}

bool fromLine(std::string_view line, BuildInfo& o_Info) {
    const std::size_t tab = line.find('\t');
    // Filled apart, so that o_Info keeps its old content when the line is refused.
    BuildInfo info;
    if (tab == std::string_view::npos || !unescape(line.substr(0, tab), info.goVersion) ||
        !unescape(line.substr(tab + 1), info.moduleText)) {
        return false;
    }
    parseModuleText(info.moduleText, info);
    o_Info = std::move(info);
    return true;
}

}  // namespace Go
