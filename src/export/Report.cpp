/*
 * Reads an XML scan report as a stream of parser events and hands each finished row to a RowSink.
 * ReportReader counts element depth to tell whether an event belongs to the document, a row, a
 * column or its text. A column fills the current slot of m_Row and is counted at its end tag; the
 * row's end tag compares the layout with the previous row, then calls the sink. One Row is reused
 * throughout, so a sink must copy whatever it needs after its row() returns.
 */
#include "Report.h"

#include <qor/XmlEventParser.h>

#include <unistd.h>

namespace Export {

namespace {

const std::string_view RootName = "VelbrinQorRegistryScan";

bool isXmlSpace(std::string_view text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            return false;
        }
    }
    return true;
}

}  // namespace

// Linear search by exact name; null when the row has no such column.
const Column* Row::find(std::string_view name) const {
    for (const Column& column : *this) {
        if (column.name == name) {
            return &column;
        }
    }
    return nullptr;
}

// Depth 0 is outside the document element, 1 inside it (rows start), 2 inside a row (columns
// start), 3 inside a column (its text).
class ReportReader : public XmlEventHandler {
public:
    explicit ReportReader(RowSink& sink) : m_Sink(sink) {}

    bool startElement(std::string_view name, const XmlAttribute* attributes,
                      std::size_t count) override {
        // Switches on the depth outside the new element, then steps in. Each start tag must be
        // matched by the decrement in endElement.
        switch (m_Depth++) {
            case 0:
                if (name != RootName) {
                    return refuse("not a ravlon report: the document element is <" +
                                  std::string(name) + ">, not <" + std::string(RootName) + ">");
                }
                return true;
            case 1:
                startRow(name, attributes, count);
                return true;
            case 2:
                startColumn(name, attributes, count);
                return true;
            default:
                // The outer column is not counted yet, so currentColumn() still names it.
                return refuse("element <" + std::string(name) + "> inside column <" +
                              currentColumn().name + "> of table " + m_Row.m_Table +
                              ": a column holds text only");
        }
    }

    bool endElement(std::string_view) override {
        // The depth after the decrement tells what closed: 1 is a row, 2 a column, 0 the document
        // element.
        switch (--m_Depth) {
            case 1:
                return endRow();
            case 2:
                // Counted at the end tag, not at the start, so that currentColumn() means the open
                // column while its text arrives.
                ++m_Row.m_Count;
                return true;
            default:
                return true;
        }
    }

    bool characters(std::string_view text) override {
        if (m_Depth == 3) {
            std::string& value = currentColumn().value;
            // The value never exceeds the limit, so this subtraction cannot wrap, while adding the
            // two sizes could.
            if (text.size() > MaxValueBytes - value.size()) {
                return refuse("the value of column <" + currentColumn().name + "> of table " +
                              m_Row.m_Table + " is longer than " +
                              std::to_string(MaxValueBytes >> 20) + " MiB");
            }
            // Appended, since the text of one column may arrive in several calls.
            value.append(text);
            return true;
        }
        // Indentation and line breaks between elements are allowed; other text there is refused.
        if (!isXmlSpace(text)) {
            return refuse(m_Depth == 2 ? "text beside the columns of a row of table " +
                                             m_Row.m_Table + ": only columns are expected"
                                       : std::string("text between rows: only rows are expected"));
        }
        return true;
    }

private:
    // Valid only while a column is open; outside one, m_Count may be past the last slot.
    Column& currentColumn() { return m_Row.m_Columns[m_Row.m_Count]; }

    void startRow(std::string_view name, const XmlAttribute* attributes, std::size_t count) {
        // Saves the last row's table name for endRow() before the new one overwrites it; the swap
        // also reuses the string's storage.
        m_PreviousTable.swap(m_Row.m_Table);
        m_Row.m_Table.assign(name);
        // The attribute is optional, and without this a row lacking it would inherit the previous
        // row's version.
        m_Row.m_Version.clear();
        for (std::size_t i = 0; i < count; ++i) {
            if (attributes[i].name == "version") {
                m_Row.m_Version.assign(attributes[i].value);
            }
        }
        // The slots stay in m_Columns and only the count restarts, so their strings are reused. A
        // slot is added when a row has more columns than any row before it.
        m_Row.m_Count = 0;
    }

    void startColumn(std::string_view name, const XmlAttribute* attributes, std::size_t count) {
        if (m_Row.m_Count == m_Row.m_Columns.size()) {
            m_Row.m_Columns.emplace_back();
        }
        Column& column = currentColumn();
        column.name.assign(name);
        // The slot may still hold a column of an earlier row.
        column.value.clear();
        column.isKey = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (attributes[i].name == "isKey") {
                column.isKey = attributes[i].value == "true";
            }
        }
    }

    bool endRow() {
        // The version is not part of the layout: a row that differs in version alone still counts
        // as the same.
        m_Row.m_SameLayout = m_Row.m_Table == m_PreviousTable && sameColumnsAsLayout();
        // Comparing each pair of names is quadratic, so it is done only when the layout changes;
        // an unchanged layout has already passed.
        if (!m_Row.m_SameLayout) {
            for (std::size_t i = 0; i < m_Row.m_Count; ++i) {
                for (std::size_t j = 0; j < i; ++j) {
                    if (m_Row.m_Columns[i].name == m_Row.m_Columns[j].name) {
                        return refuse("column <" + m_Row.m_Columns[i].name +
                                      "> appears twice in a row of table " + m_Row.m_Table);
                    }
                }
            }
            m_Layout.clear();
            for (const Column& column : m_Row) {
                // Values are left empty, because only names and key flags are compared.
                m_Layout.push_back({column.name, std::string(), column.isKey});
            }
        }
        std::string why;
        if (!m_Sink.row(m_Row, why)) {
            return refuse(why);
        }
        return true;
    }

    // Compares position by position, so the same columns in another order are a new layout.
    bool sameColumnsAsLayout() const {
        if (m_Layout.size() != m_Row.m_Count) {
            return false;
        }
        for (std::size_t i = 0; i < m_Row.m_Count; ++i) {
            if (m_Layout[i].isKey != m_Row.m_Columns[i].isKey ||
                m_Layout[i].name != m_Row.m_Columns[i].name) {
                return false;
            }
        }
        return true;
    }

    RowSink& m_Sink;
    Row m_Row;
    std::string m_PreviousTable;
    // Names and key flags of the last row whose layout was checked.
    std::vector<Column> m_Layout;
    int m_Depth = 0;
};

// A source of "-" means standard input; error is set only on failure.
bool readReport(const std::string& source, RowSink& sink, std::string& error) {
    ReportReader reader(sink);
    XmlEventParser parser;
    const bool read = source == "-" ? parser.parseDescriptor(STDIN_FILENO, "standard input", reader)
                                    : parser.parseFile(source, reader);
    if (!read) {
        error = parser.getErrorText();
    }
    return read;
}

bool readReport(const char* data, std::size_t length, const std::string& name, RowSink& sink,
                std::string& error) {
    ReportReader reader(sink);
    XmlEventParser parser;
    const bool read = parser.parseMemory(data, length, name, reader);
    if (!read) {
        error = parser.getErrorText();
    }
    return read;
}

}  // namespace Export
