#include "OutputWriter/PifWriter.h"

#include "OutputWriter/Escaping.h"

#include <cassert>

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
    wchar_t* digits = buffer + 23;
    *digits = L'\0';
    do {
        *--digits = static_cast<wchar_t>(L'0' + number % 10);
        number /= 10;
    } while (number != 0);
    return digits;
}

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
    for (const Data::Table::Row& row : i_Table.m_Rows) {
        assert(row.size() == i_Table.columns());
        writer << formatNumber(m_RowNumber++, number);
        for (const String& value : row) {
            writer << L"," << escapedWhenNeeded(value, escaped, needsBackslash, escapeField);
        }
        writer << L"\n";
    }
    return 0;
}

String& PifWriter::escapeField(const String& value, String& escaped) {
    return escapeRuns(value, escaped, needsBackslash, [](wchar_t c, std::wstring& out) {
        out += L'\\';
        out += c;
    });
}

String& PifWriter::getTimeString(String& text) {
    const std::time_t now = currentClock();
    std::tm local{};
    char buffer[32];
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
