// OutputWriter::OutputWriter: base of the three format writers and the singleton that holds
// the one chosen for the run's output type.
#pragma once

#include "Common/Table.h"
#include "OutputWriter/Writer.h"

#include <qor/String.h>

namespace OutputWriter {

// The report could not be written completely (write, flush, close or rename failed).
const long WriteFailed = -1502;

class OutputWriter {
public:
    static long initialize();
    static long cleanup();
    static OutputWriter* getInstance() { return m_Instance; }

    virtual ~OutputWriter();
    virtual long onDocumentStart(Writer& writer) = 0;
    virtual long onDocumentEnd(Writer& writer) = 0;
    virtual long onTableStart(const String& name, Writer& writer) = 0;
    virtual long onTableEnd(Writer& writer) = 0;
    virtual long onTableWrite(const Data::Table& i_Table, Writer& writer) = 0;

    // Writes the whole group as one document and commits the output: 0, or the failing
    // format writer's code, or -1502 when the output could not be written completely.
    long writeTableGroup(Data::Table::TableGroup& group);
    long writeTable(Data::Table* i_Table, Writer& writer);

protected:
    OutputWriter();
    Writer* m_Writer;

private:
    static OutputWriter* m_Instance;
};

}  // namespace OutputWriter
