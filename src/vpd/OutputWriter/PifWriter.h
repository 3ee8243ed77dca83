// OutputWriter::PifWriter: the -p report, a program information file in UTF-8.
#pragma once

#include "OutputWriter/OutputWriter.h"

namespace OutputWriter {

class PifWriter : public OutputWriter {
public:
    PifWriter();
    long onDocumentStart(Writer& writer) override;
    long onDocumentEnd(Writer& writer) override;
    long onTableStart(const String& name, Writer& writer) override;
    long onTableEnd(Writer& writer) override;
    long onTableWrite(const Data::Table& i_Table, Writer& writer) override;

    static String& escapeField(const String& value, String& escaped);
    // Local date and time as "%Y-%m-%d,%H:%M:%S"; empty when formatting fails.
    static String& getTimeString(String& text);

private:
    unsigned long m_RowNumber;
};

}  // namespace OutputWriter
