// OutputWriter::MifWriter: the -m report, a MIF text in the locale's multibyte encoding.
#pragma once

#include "OutputWriter/OutputWriter.h"

#include <vector>

namespace OutputWriter {

class MifWriter : public OutputWriter {
public:
    long onDocumentStart(Writer& writer) override;
    long onDocumentEnd(Writer& writer) override;
    long onTableStart(const String& name, Writer& writer) override;
    long onTableEnd(Writer& writer) override;
    long onTableWrite(const Data::Table& i_Table, Writer& writer) override;

    bool isMifLiteral(const String& type) const;
    // The declared maximum length of a string type, or -1 for no limit.
    int getMifLiteralLength(const String& type) const;
    static String& escapeField(const String& value, String& escaped);

private:
    std::vector<int> m_LiteralLengths;
};

}  // namespace OutputWriter
