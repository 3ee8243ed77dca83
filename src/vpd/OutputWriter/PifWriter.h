// OutputWriter::PifWriter: the -p report, a program information file in UTF-8: the local date
// and time, then per table a start line, one line of comma-separated values per row led by a
// row number that runs across the tables, and an end line.
#pragma once

#include "OutputWriter/OutputWriter.h"

#include <ctime>

namespace OutputWriter {

class PifWriter : public OutputWriter {
public:
    typedef std::time_t (*Clock)();

    PifWriter();
    [[nodiscard]] long onDocumentStart(Writer& writer) override;
    [[nodiscard]] long onDocumentEnd(Writer& writer) override;
    [[nodiscard]] long onTableStart(const String& name, Writer& writer) override;
    [[nodiscard]] long onTableEnd(Writer& writer) override;
    [[nodiscard]] long onTableWrite(const Data::Table& i_Table, Writer& writer) override;

    static String& escapeField(const String& value, String& escaped);
    // Local date and time as "%Y-%m-%d,%H:%M:%S"; empty when formatting fails.
    static String& getTimeString(String& text);
    // Replaces the source of the current time (tests fix it); null restores the system clock.
    static void setClock(Clock clock);

private:
    unsigned long m_RowNumber;
};

}  // namespace OutputWriter
