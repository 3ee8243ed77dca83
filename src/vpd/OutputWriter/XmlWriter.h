// OutputWriter::XmlWriter: the default report, one XML document in UTF-8 with one element per
// row and one child per column.
#pragma once

#include "OutputWriter/OutputWriter.h"

namespace OutputWriter {

class XmlWriter : public OutputWriter {
public:
    [[nodiscard]] long onDocumentStart(Writer& writer) override;
    [[nodiscard]] long onDocumentEnd(Writer& writer) override;
    [[nodiscard]] long onTableStart(const String& name, Writer& writer) override;
    [[nodiscard]] long onTableEnd(Writer& writer) override;
    [[nodiscard]] long onTableWrite(const Data::Table& i_Table, Writer& writer) override;

    static String& escapeField(const String& value, String& escaped);
};

}  // namespace OutputWriter
