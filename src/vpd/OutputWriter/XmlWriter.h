// OutputWriter::XmlWriter: the default report, one XML document in UTF-8 with one element per
// row and one child per column.
#pragma once

#include "OutputWriter/OutputWriter.h"

namespace OutputWriter {

class XmlWriter : public OutputWriter {
public:
    long onDocumentStart(Writer& writer) override;
    long onDocumentEnd(Writer& writer) override;
    long onTableStart(const String& name, Writer& writer) override;
    long onTableEnd(Writer& writer) override;
    long onTableWrite(const Data::Table& i_Table, Writer& writer) override;

    static String& escapeField(const String& value, String& escaped);
};

}  // namespace OutputWriter
