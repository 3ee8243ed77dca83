#include "OutputWriter/XmlWriter.h"

#include <cassert>
#include <vector>

namespace OutputWriter {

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
    // The column tags with their indentation and line end, built once per table.
    std::vector<String> openingTags;
    std::vector<String> closingTags;
    openingTags.reserve(i_Table.columns());
    closingTags.reserve(i_Table.columns());
    for (const Data::Table::ColumnDefinition& column : i_Table.m_ColumnDefinitions) {
        String opening(L"\t\t<");
        opening.concat(column.m_Name);
        if (column.m_IsKey) {
            opening.concat(L" isKey=\"true\"");
        }
        opening.concat(L'>');
        openingTags.push_back(std::move(opening));
        String closing(L"</");
        closing.concat(column.m_Name).concat(L">\n");
        closingTags.push_back(std::move(closing));
    }

    String escaped;
    for (const Data::Table::Row& row : i_Table.m_Rows) {
        assert(row.size() == i_Table.columns());
        writer << L"\t<" << name << L" version=\"" << i_Table.m_Version << L"\">\n";
        for (std::size_t column = 0; column < row.size(); ++column) {
            writer << openingTags[column] << escapeField(row[column], escaped)
                   << closingTags[column];
        }
        writer << L"\t</" << name << L">\n\n";
    }
    return 0;
}

String& XmlWriter::escapeField(const String& value, String& escaped) {
    std::wstring& out = escaped.wstr();
    out.clear();
    const std::wstring& text = value.wstr();
    out.reserve(text.size());
    // Runs of characters that stay as they are are copied whole.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        const wchar_t* entity;
        switch (c) {
            case L'&':
                entity = L"&amp;";
                break;
            case L'<':
                entity = L"&lt;";
                break;
            case L'>':
                entity = L"&gt;";
                break;
            case L'"':
                entity = L"&quot;";
                break;
            case L'\'':
                entity = L"&apos;";
                break;
            case L'\t':
            case L'\n':
            case L'\r':
                continue;
            default:
                // Characters that XML 1.0 does not allow are dropped.
                if ((c >= 0x01 && c <= 0x1F) || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE ||
                    c == 0xFFFF) {
                    entity = L"";
                    break;
                }
                continue;
        }
        out.append(text, run, i - run);
        out += entity;
        run = i + 1;
    }
    out.append(text, run, std::wstring::npos);
    return escaped;
}

}  // namespace OutputWriter
