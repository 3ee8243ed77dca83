#include "OutputWriter/XmlWriter.h"

#include "OutputWriter/Escaping.h"

#include <qor/Trace.h>

#include <array>
#include <cassert>
#include <cstdint>
#include <string>
#include <vector>

namespace OutputWriter {

namespace {

// False for a value no character has: above U+10FFFF, or negative.
constexpr bool isCodePoint(wchar_t c) {
    return c >= 0 && c <= 0x10FFFF;
}

// True for a character written as it is.
constexpr bool isPlain(wchar_t c) {
    // Letters and most text lie above every character that needs care.
    if (c > L'>' && c < 0xD800) {
        return true;
    }
    switch (c) {
        case L'&':
        case L'<':
        case L'>':
        case L'"':
        case L'\'':
            return false;
        case L'\t':
        case L'\n':
        case L'\r':
            return true;
        default:
            return !((c >= 0x01 && c <= 0x1F) || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE ||
                     c == 0xFFFF || !isCodePoint(c));
    }
}

bool needsEntity(wchar_t c) {
    return !isPlain(c);
}

// What stands for a character that is not plain: its entity, nothing for the characters that
// XML 1.0 does not allow, which are dropped, and U+FFFD for a value that is no character at all
// (a plug-in's fault), which is told once per run.
const wchar_t* entity(wchar_t c) {
    if (!isCodePoint(c)) {
        static bool told = false;
        if (!told) {
            told = true;
            Trace trace(Tracer::getInstance(Tracer::System),
                        "XmlWriter::escapeField(const String &, String &)");
            TRACE_WARNING(trace) << "a value holds " << static_cast<long>(c)
                                 << ", which is no Unicode character: it is written as U+FFFD "
                                    "(told once per run)";
        }
        return L"\uFFFD";
    }
    switch (c) {
        case L'&':
            return L"&amp;";
        case L'<':
            return L"&lt;";
        case L'>':
            return L"&gt;";
        case L'"':
            return L"&quot;";
        case L'\'':
            return L"&apos;";
        default:
            return L"";
    }
}

// escapeField's rules as the writer applies them to a value in place.
struct XmlEscaping {
    static constexpr std::array<bool, 0x80> PlainAscii = [] {
        std::array<bool, 0x80> plain{};
        for (wchar_t c = 0; c < 0x80; ++c) {
            plain[static_cast<std::size_t>(c)] = isPlain(c);
        }
        return plain;
    }();

    static bool isPlainAscii(std::uint32_t c) { return PlainAscii[c]; }
    static bool isPlainWide(std::uint32_t c) { return isPlain(static_cast<wchar_t>(c)); }
    static std::size_t replace(wchar_t c, char* out) {
        std::size_t length = 0;
        for (const wchar_t* e = entity(c); *e != L'\0'; ++e) {
            length += encodeUtf8Bits(static_cast<std::uint32_t>(*e), out + length);
        }
        return length;
    }
    static String& escape(const String& value, String& escaped) {
        return XmlWriter::escapeField(value, escaped);
    }
};

}  // namespace

long XmlWriter::onDocumentStart(Writer& writer) {
    writer << L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" << L"<VelbrinQorRegistryScan>\n\n";
    return 0;
}

long XmlWriter::onDocumentEnd(Writer& writer) {
    writer << L"\n</VelbrinQorRegistryScan>\n";
    return 0;
}

long XmlWriter::onTableStart(const String&, Writer&) {
    return 0;
}

long XmlWriter::onTableEnd(Writer&) {
    return 0;
}

long XmlWriter::onTableWrite(const Data::Table& i_Table, Writer& writer) {
    if (i_Table.m_Rows.empty()) {
        return 0;
    }
    const String name = i_Table.m_Name;
    // The version is an attribute value: escaped, so that no version breaks the document.
    String escaped;
    String rowOpening(L"\t<");
    rowOpening.concat(name)
        .concat(L" version=\"")
        .concat(escapeField(i_Table.m_Version, escaped))
        .concat(L"\">\n");
    String rowClosing(L"\t</");
    rowClosing.concat(name).concat(L">\n\n");

    // What comes between the values of a row, built and encoded once per table: the row's
    // start and the first opening tag, then each closing tag with its line end and the next
    // opening tag, and last the row's end.
    std::vector<std::string> between(i_Table.columns() + 1);
    between.front() = writer.encoded(rowOpening);
    for (std::size_t column = 0; column < i_Table.columns(); ++column) {
        const Data::Table::ColumnDefinition& definition = i_Table.m_ColumnDefinitions[column];
        String opening(L"\t\t<");
        opening.concat(definition.m_Name);
        if (definition.m_IsKey) {
            opening.concat(L" isKey=\"true\"");
        }
        opening.concat(L'>');
        between[column] += writer.encoded(opening);
        String closing(L"</");
        closing.concat(definition.m_Name).concat(L">\n");
        between[column + 1] = writer.encoded(closing);
    }
    between.back() += writer.encoded(rowClosing);

    for (const Data::Table::Row& row : i_Table.m_Rows) {
        assert(row.size() == i_Table.columns());
        writer.write(between.front().data(), between.front().size());
        for (std::size_t column = 0; column < row.size(); ++column) {
            writer.writeEscaped<XmlEscaping>(row[column], escaped);
            const std::string& next = between[column + 1];
            writer.write(next.data(), next.size());
        }
    }
    return 0;
}

String& XmlWriter::escapeField(const String& value, String& escaped) {
    return escapeRuns(value, escaped, needsEntity,
                      [](wchar_t c, std::wstring& out) { out += entity(c); });
}

}  // namespace OutputWriter
