// OutputWriter::OutputWriter: base of the three format writers and the singleton that holds
// the one chosen for the run's output type, with its open Writer.
#pragma once

#include "Common/Table.h"
#include "OutputWriter/Writer.h"

#include <qor/String.h>

namespace OutputWriter {

class OutputWriter {
public:
    // Creates the format writer of the configured output type and opens the configured output:
    // 0, -102 or -1501.
    [[nodiscard]] static long initialize();
    // Deletes the singleton; an uncommitted output is discarded. Always 0.
    static long cleanup();
    static OutputWriter* getInstance() { return m_Instance; }

    virtual ~OutputWriter();
    [[nodiscard]] virtual long onDocumentStart(Writer& writer) = 0;
    [[nodiscard]] virtual long onDocumentEnd(Writer& writer) = 0;
    [[nodiscard]] virtual long onTableStart(const String& name, Writer& writer) = 0;
    [[nodiscard]] virtual long onTableEnd(Writer& writer) = 0;
    [[nodiscard]] virtual long onTableWrite(const Data::Table& i_Table, Writer& writer) = 0;

    // Writes the whole group as one document and commits the output: 0, the failing format
    // operation's code, or -1502 when the output could not be written completely.
    [[nodiscard]] long writeTableGroup(Data::Table::TableGroup& group);
    [[nodiscard]] long writeTable(Data::Table* i_Table, Writer& writer);

protected:
    OutputWriter();
    // Owned; null until initialize has opened the output.
    Writer* m_Writer;

private:
    static OutputWriter* m_Instance;
};

}  // namespace OutputWriter
