// The three report escapers and the output encoders, on the input read as UTF-32 code units
// (any 32-bit value: surrogates, values above U+10FFFF, the top bit set). Each escaper is
// compared with its character table; the UTF-8 encoder with the encoding of every value by its
// significant bits (up to 7 bytes), and the bytes the output file receives with those of the
// one-shot conversions, in both encodings. The XML escaper's value, written as a report's
// column is, must also make a document that an independent parser (expat) finds well formed.
#include "FuzzCheck.h"

#include "OutputWriter/MifWriter.h"
#include "OutputWriter/PifWriter.h"
#include "OutputWriter/Writer.h"
#include "OutputWriter/XmlWriter.h"

#include <qor/String.h>

#include <expat.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::wstring xmlEscaped(const std::wstring& text) {
    std::wstring escaped;
    for (wchar_t c : text) {
        const std::uint32_t value = static_cast<std::uint32_t>(c);
        switch (value) {
            case '&':
                escaped += L"&amp;";
                continue;
            case '<':
                escaped += L"&lt;";
                continue;
            case '>':
                escaped += L"&gt;";
                continue;
            case '"':
                escaped += L"&quot;";
                continue;
            case '\'':
                escaped += L"&apos;";
                continue;
            default:
                break;
        }
        if (value > 0x10FFFF) {
            escaped += L'\xFFFD';
            continue;
        }
        const bool dropped = (value >= 0x01 && value <= 0x08) || value == 0x0B || value == 0x0C ||
                             (value >= 0x0E && value <= 0x1F) ||
                             (value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE ||
                             value == 0xFFFF;
        if (!dropped) {
            escaped += c;
        }
    }
    return escaped;
}

std::wstring mifEscaped(const std::wstring& text) {
    std::wstring escaped;
    for (wchar_t c : text) {
        switch (c) {
            case L'"':
                escaped += L"\\\"";
                break;
            case L'\\':
                escaped += L"\\\\";
                break;
            case L'\n':
                escaped += L"\\x0a";
                break;
            case L'\r':
                escaped += L"\\x0d";
                break;
            case L'\t':
                escaped += L"\\x09";
                break;
            default:
                escaped += c;
                break;
        }
    }
    return escaped;
}

std::wstring pifEscaped(const std::wstring& text) {
    std::wstring escaped;
    for (wchar_t c : text) {
        if (c == L',' || c == L'\\') {
            escaped += L'\\';
        }
        escaped += c;
    }
    return escaped;
}

// Lead byte markers by sequence length; a value takes as many bytes as its significant bits
// need (11, 16, 21, 26, 31 or 32).
std::string utf8Encoded(const std::wstring& text) {
    static const unsigned char leadMarker[8] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    std::string bytes;
    for (wchar_t c : text) {
        const std::uint64_t value = static_cast<std::uint32_t>(c);
        if (value < 0x80) {
            bytes += static_cast<char>(value);
            continue;
        }
        int bits = 0;
        while ((value >> bits) != 0) {
            ++bits;
        }
        const int length = bits <= 11   ? 2
                           : bits <= 16 ? 3
                           : bits <= 21 ? 4
                           : bits <= 26 ? 5
                           : bits <= 31 ? 6
                                        : 7;
        bytes += static_cast<char>(leadMarker[length] | (value >> (6 * (length - 1))));
        for (int shift = 6 * (length - 2); shift >= 0; shift -= 6) {
            bytes += static_cast<char>(0x80 | ((value >> shift) & 0x3F));
        }
    }
    return bytes;
}

// Takes over a conversion's buffer; checks that it is null exactly when empty.
std::string taken(char* buffer, unsigned int size) {
    FUZZ_CHECK((buffer == nullptr) == (size == 0), "a conversion's buffer is null when empty");
    const std::string bytes(buffer != nullptr ? buffer : "", size);
    std::free(buffer);
    return bytes;
}

// An in-memory file that the writer opens by its /proc name: a symbolic link, so the writer
// writes to it directly, and no file system work slows down each run.
class MemoryReport {
public:
    MemoryReport() : m_Descriptor(memfd_create("ravlon-fuzz-report", 0)) {
        FUZZ_CHECK(m_Descriptor >= 0, "an in-memory file can be made");
        m_Path = "/proc/self/fd/" + std::to_string(m_Descriptor);
    }
    ~MemoryReport() { close(m_Descriptor); }
    const std::string& path() const { return m_Path; }
    // Empty again: the writer writes the descriptor where it stands, as a shell's would be.
    void clear() const {
        FUZZ_CHECK(ftruncate(m_Descriptor, 0) == 0 && lseek(m_Descriptor, 0, SEEK_SET) == 0,
                   "the in-memory file can be emptied");
    }
    std::string content() const {
        struct stat status {};
        FUZZ_CHECK(fstat(m_Descriptor, &status) == 0, "the in-memory file can be measured");
        std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
        FUZZ_CHECK(pread(m_Descriptor, bytes.data(), bytes.size(), 0) ==
                       static_cast<ssize_t>(bytes.size()),
                   "the in-memory file can be read");
        return bytes;
    }

private:
    int m_Descriptor;
    std::string m_Path;
};

// What the output file holds after the text was written in two insertions.
std::string written(const MemoryReport& report, OutputWriter::Writer::Encoding encoding,
                    const std::wstring& text) {
    report.clear();
    OutputWriter::Writer writer(String(report.path().c_str()));
    writer.setEncoding(encoding);
    FUZZ_CHECK(writer.open() == 0, "the report can be opened");
    const std::size_t half = text.size() / 2;
    writer << String(text.substr(0, half)) << String(text.substr(half));
    FUZZ_CHECK(writer.commit() == 0, "the report can be written");
    return report.content();
}

// True when expat finds the UTF-8 document well formed.
bool wellFormed(const std::string& document) {
    const XML_Parser parser = XML_ParserCreate("UTF-8");
    FUZZ_CHECK(parser != nullptr, "an XML parser can be made");
    const bool parsed =
        XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool localeSet = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
    static const MemoryReport report;
    (void)localeSet;

    std::wstring units(size / sizeof(wchar_t), L'\0');
    std::memcpy(units.data(), data, units.size() * sizeof(wchar_t));
    const String text(units);

    String escaped;
    FUZZ_CHECK(OutputWriter::XmlWriter::escapeField(text, escaped).wstr() == xmlEscaped(units),
               "XML escaping follows its table");
    FUZZ_CHECK(OutputWriter::MifWriter::escapeField(text, escaped).wstr() == mifEscaped(units),
               "MIF escaping follows its table");
    FUZZ_CHECK(OutputWriter::PifWriter::escapeField(text, escaped).wstr() == pifEscaped(units),
               "PIF escaping follows its table");
    const OutputWriter::MifWriter mif;
    if (mif.isMifLiteral(text)) {
        mif.getMifLiteralLength(text);
    }

    // The encoders take NUL-terminated text: everything from the first NUL on is not theirs.
    const std::wstring terminated(units.c_str());
    char* buffer = nullptr;
    unsigned int bytes = 0;
    FUZZ_CHECK(OutputWriter::Writer::toUTF8(terminated.c_str(), buffer, bytes) == 0,
               "UTF-8 conversion succeeds");
    const std::string utf8 = taken(buffer, bytes);
    FUZZ_CHECK(utf8 == utf8Encoded(terminated), "UTF-8 encodes each value by its bits");
    FUZZ_CHECK(written(report, OutputWriter::Writer::UTF8, terminated) == utf8,
               "the UTF-8 report holds the bytes of toUTF8");

    // A column as the XML report writes it, inside the smallest document around it.
    String column;
    const std::wstring document =
        L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><v>" +
        OutputWriter::XmlWriter::escapeField(String(terminated), column).wstr() + L"</v></r>\n";
    FUZZ_CHECK(wellFormed(written(report, OutputWriter::Writer::UTF8, document)),
               "the XML escaper's value makes a well-formed document");

    if (OutputWriter::Writer::toAnsi(terminated.c_str(), buffer, bytes) == 0) {
        const std::string ansi = taken(buffer, bytes);
        FUZZ_CHECK(ansi.find('\0') == std::string::npos, "the multibyte text holds no NUL");
        FUZZ_CHECK(written(report, OutputWriter::Writer::ANSI, terminated) == ansi,
                   "the multibyte report holds the bytes of toAnsi");
    }
    return 0;
}
