// OutputWriter::MifWriter: the -m report, a MIF text in the locale's multibyte encoding: each
// table becomes a group describing its columns, then a table block with one line per row.
#pragma once

#include "OutputWriter/OutputWriter.h"

#include <vector>

namespace OutputWriter {

class MifWriter : public OutputWriter {
public:
    [[nodiscard]] long onDocumentStart(Writer& writer) override;
    [[nodiscard]] long onDocumentEnd(Writer& writer) override;
    [[nodiscard]] long onTableStart(const String& name, Writer& writer) override;
    [[nodiscard]] long onTableEnd(Writer& writer) override;
    [[nodiscard]] long onTableWrite(const Data::Table& i_Table, Writer& writer) override;

    // True for a string type: "string" occurs in the type, without regard to case.
    bool isMifLiteral(const String& type) const;
    // The declared maximum length of a string type, e.g. 64 for String(64); -1 (or any
    // negative number) for no limit.
    int getMifLiteralLength(const String& type) const;
    static String& escapeField(const String& value, String& escaped);

private:
    // Per column of the table being written.
    std::vector<bool> m_IsLiteral;
    std::vector<int> m_LiteralLengths;
};

}  // namespace OutputWriter
