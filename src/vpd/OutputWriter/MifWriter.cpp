/*
 * Writes each table as two blocks, one from its column definitions and one from its rows, all in
 * onTableWrite; the table start and end hooks add nothing. The definition loop records for each
 * column whether its type is a string and how long a value may be. The row loop looks both up by
 * column index, so the definitions must be handled first. String cells are cut, escaped and
 * quoted, and other cells go out as they are.
 */
#include "OutputWriter/MifWriter.h"

#include "OutputWriter/Escaping.h"

#include <cassert>
#include <cstdlib>

namespace OutputWriter {

namespace {

// A raw quote would end the quoted value early, and a raw line end would split a row over two
// lines.
bool needsBackslash(wchar_t c) {
    return c == L'"' || c == L'\\' || c == L'\n' || c == L'\r' || c == L'\t';
}

}  // namespace

long MifWriter::onDocumentStart(Writer& writer) {
    writer << L"Start Component\n" << L"Name = \"Velbrin Orvantic (QOR) Registry Scan\"\n\n";
    return 0;
}

long MifWriter::onDocumentEnd(Writer& writer) {
    writer << L"\nEnd Component\n";
    return 0;
}

long MifWriter::onTableStart(const String&, Writer&) {
    return 0;
}

long MifWriter::onTableEnd(Writer&) {
    return 0;
}

long MifWriter::onTableWrite(const Data::Table& i_Table, Writer& writer) {
    writer << L"\tStart Group\n"
           << L"\t\tName = \"" << i_Table.m_Name << L"\"\n"
           << L"\t\tClass = \"" << i_Table.m_Class << L"\"\n";

    // Both vectors are members and outlive the call, so the previous table's entries must go or
    // the column indexes would find them.
    m_IsLiteral.clear();
    m_LiteralLengths.clear();
    String keys;
    for (const Data::Table::ColumnDefinition& column : i_Table.m_ColumnDefinitions) {
        const bool literal = isMifLiteral(column.m_Type);
        m_IsLiteral.push_back(literal);
        m_LiteralLengths.push_back(getMifLiteralLength(column.m_Type));
        writer << L"\t\tStart Attribute\n"
               << L"\t\t\tName = \"" << column.m_Name << L"\"\n"
               << L"\t\t\tId = " << column.m_Id << L"\n"
               << L"\t\t\tType = " << column.m_Type << L"\n";
        if (literal) {
            writer << L"\t\t\tValue = \"" << column.m_Value << L"\"\n";
        } else {
            writer << L"\t\t\tValue = " << column.m_Value << L"\n";
        }
        writer << L"\t\tEnd Attribute\n";
        if (column.m_IsKey) {
            // Commas go only between ids: key columns with ids 1 and 3 give "Key = 1,3".
            if (!keys.isEmpty()) {
                keys.concat(L',');
            }
            keys.concat(column.m_Id);
        }
    }
    writer << L"\t\tKey = " << keys << L"\n" << L"\tEnd Group\n";

    writer << L"\tStart Table\n"
           << L"\t\tName = \"" << i_Table.m_Name << L"\"\n"
           << L"\t\tClass = \"" << i_Table.m_Class << L"\"\n"
           << L"\t\tId = " << i_Table.m_Id << L"\n";

    String cut;
    String escaped;
    for (const Data::Table::Row& row : i_Table.m_Rows) {
        assert(row.size() == i_Table.columns());
        writer << L"\t\t{";
        for (std::size_t column = 0; column < row.size(); ++column) {
            if (column != 0) {
                writer << L",";
            }
            const String& value = row[column];
            if (!m_IsLiteral[column]) {
                writer << value;
                continue;
            }
            const int maximum = m_LiteralLengths[column];
            // The limit applies before escaping, so a cut cannot split an escape sequence, and the
            // written text may be longer than the maximum.
            if (maximum >= 0 && value.length() > maximum) {
                cut = value;
                cut.deleteSubstring(maximum);
                escapeField(cut, escaped);
            } else {
                escapeField(value, escaped);
            }
            writer << L"\"" << escaped << L"\"";
        }
        writer << L"}\n";
    }
    writer << L"\tEnd Table\n\n";
    return 0;
}

bool MifWriter::isMifLiteral(const String& type) const {
    String lowered(type.toChar().c_str());
    lowered.toLowerCase();
    return lowered.indexOf(String(L"string"), 0) >= 0;
}

int MifWriter::getMifLiteralLength(const String& type) const {
    if (!isMifLiteral(type)) {
        return -1;
    }
    // For String(64) open is 6 and close is 9, so 9 - 6 - 1 = 2 characters are kept, "64". Absent,
    // reversed or empty parentheses mean no limit.
    const int open = type.indexOf(L'(', 0);
    const int close = type.indexOf(L')', 0);
    if (open < 0 || close <= open) {
        return -1;
    }
    String length = type.substring(open + 1);
    length.deleteSubstring(close - open - 1);
    length.trim();
    // atoi gives 0 both for "0" and for text that is no number, so a declared limit of 0 is
    // settled before the call.
    if (length.compareTo(L"0") == 0) {
        return 0;
    }
    const int number = std::atoi(length.toChar().c_str());
    return number == 0 ? -1 : number;
}

String& MifWriter::escapeField(const String& value, String& escaped) {
    return escapeRuns(value, escaped, needsBackslash, [](wchar_t c, std::wstring& out) {
        out += L'\\';
        if (c == L'"' || c == L'\\') {
            out += c;
            return;
        }
        // A line end or a tab as \x and two lowercase hexadecimal digits.
        const wchar_t* const digits = L"0123456789abcdef";
        out += L'x';
        // The high digit comes first: a tab, code 9, becomes \x09 and a line feed, code 10,
        // becomes \x0a.
        out += digits[(c >> 4) & 0xF];
        out += digits[c & 0xF];
    });
}

}  // namespace OutputWriter
