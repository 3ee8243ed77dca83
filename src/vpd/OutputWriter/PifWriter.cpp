/*
 * Renders tables as comma-separated text lines between marker lines that start with an asterisk.
 * The row number is a member that onDocumentStart resets and onTableWrite advances, so numbering
 * carries on from one table to the next. Values go out through PifEscaping, which puts a backslash
 * before a comma or a backslash. The time source is one file-wide pointer, shared by every
 * PifWriter.
 */
#include "OutputWriter/PifWriter.h"

#include "OutputWriter/Escaping.h"

#include <cassert>
#include <cstdint>
#include <string>

namespace OutputWriter {

namespace {

std::time_t systemTime() {
    return std::time(nullptr);
}

PifWriter::Clock currentClock = systemTime;

bool needsBackslash(wchar_t c) {
    return c == L',' || c == L'\\';
}

// The decimal digits of number, NUL-terminated, ending at the end of buffer.
const wchar_t* formatNumber(unsigned long number, wchar_t (&buffer)[24]) {
    // Digits are stored from the back: 407 puts down 7, then 0, then 4, and the result points at
    // the 4. The 23 places before the NUL are ample for a 64-bit value, which has at most 20
    // digits.
    wchar_t* digits = buffer + 23;
    *digits = L'\0';
    // The body runs before the test, so that 0 gives "0" and not an empty text.
    do {
        *--digits = static_cast<wchar_t>(L'0' + number % 10);
        number /= 10;
    } while (number != 0);
    return digits;
}

// escapeField's rules as the writer applies them to a value in place.
struct PifEscaping {
    static bool isPlainAscii(std::uint32_t c) { return !needsBackslash(static_cast<wchar_t>(c)); }
    static bool isPlainWide(std::uint32_t) { return true; }
    static std::size_t replace(wchar_t c, char* out) {
        out[0] = '\\';
        out[1] = static_cast<char>(c);
        return 2;
    }
    static String& escape(const String& value, String& escaped) {
        return PifWriter::escapeField(value, escaped);
    }
};

}  // namespace

PifWriter::PifWriter() : m_RowNumber(0) {}

long PifWriter::onDocumentStart(Writer& writer) {
    m_RowNumber = 0;
    String time;
    writer << getTimeString(time) << L"\n" << L"*    Start of PIF document\n";
    return 0;
}

long PifWriter::onDocumentEnd(Writer& writer) {
    writer << L"*    End of PIF document\n";
    return 0;
}

long PifWriter::onTableStart(const String& name, Writer& writer) {
    writer << L"*    Start of " << name << L"\n";
    return 0;
}

long PifWriter::onTableEnd(Writer& writer) {
    writer << L"*    End of table\n";
    return 0;
}

long PifWriter::onTableWrite(const Data::Table& i_Table, Writer& writer) {
    wchar_t number[24];
    String escaped;
    // Converted once per table, since write takes bytes already in the writer's encoding.
    const std::string comma = writer.encoded(String(L","));
    const std::string lineEnd = writer.encoded(String(L"\n"));
    for (const Data::Table::Row& row : i_Table.m_Rows) {
        assert(row.size() == i_Table.columns());
        // Numbered before the increment: the document's first row is 0.
        writer << formatNumber(m_RowNumber++, number);
        for (const String& value : row) {
            writer.write(comma.data(), comma.size());
            writer.writeEscaped<PifEscaping>(value, escaped);
        }
        writer.write(lineEnd.data(), lineEnd.size());
    }
    return 0;
}

String& PifWriter::escapeField(const String& value, String& escaped) {
    // The text a,b\c becomes a\,b\\c.
    return escapeRuns(value, escaped, needsBackslash, [](wchar_t c, std::wstring& out) {
        out += L'\\';
        out += c;
    });
}

String& PifWriter::getTimeString(String& text) {
    const std::time_t now = currentClock();
    std::tm local{};
    char buffer[32];
    // When strftime returns 0 the buffer's contents are unspecified, so it is emptied before use.
    if (localtime_r(&now, &local) == nullptr ||
        std::strftime(buffer, sizeof(buffer), "%Y-%m-%d,%H:%M:%S", &local) == 0) {
        buffer[0] = '\0';
    }
    text = String(buffer);
    return text;
}

void PifWriter::setClock(Clock clock) {
    currentClock = clock != nullptr ? clock : systemTime;
}

}  // namespace OutputWriter
