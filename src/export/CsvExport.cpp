/*
 * Writes the rows of one table as CSV. The table is the one asked for or, failing that, the table
 * of the first row that comes. row() writes the header from the table's first row and holds later
 * rows to it, gathering text in m_Text and passing it on in blocks. finish() must follow the last
 * row: it writes what is still held and, when the table had no rows, tries to take the header from
 * the configuration.
 */
#include "Exporters.h"

#include "ConfiguredColumns.h"

#include <string_view>
#include <vector>

namespace Export {

namespace {

// The size in bytes at which row() hands m_Text to the output. It is tested after a whole record,
// so a block may be longer but does not end inside a record.
const std::size_t DrainSize = 64 * 1024;

// RFC 4180: a field with a comma, a double quote or a line break is quoted, its quotes doubled;
// records end with CR LF.
class CsvExport : public Exporter {
public:
    CsvExport(Output& output, const CsvOptions& options)
        : m_Output(output), m_Table(options.table), m_Options(options) {}

    bool row(const Row& row, std::string& why) override {
        if (m_Table.empty()) {
            m_Table = row.table();
        }
        // Rows of other tables are skipped and still count as success, so the export goes on.
        if (row.table() != m_Table) {
            return true;
        }
        if (!m_HeaderWritten) {
            for (const Column& column : row) {
                m_Header.push_back(column.name);
            }
            writeRecord(
                m_Header.begin(), m_Header.end(), [](const std::string& s) -> auto& { return s; });
            m_HeaderWritten = true;
        } else if (!row.sameLayoutAsPrevious() && !hasHeaderColumns(row)) {
            why = "a row of table " + m_Table +
                  " has other columns than its first row, and CSV has one header";
            return false;
        }
        writeRecord(
            row.begin(), row.end(), [](const Column& c) -> auto& { return c.value; });
        if (m_Text.size() >= DrainSize) {
            m_Output.write(m_Text);
            m_Text.clear();
        }
        return true;
    }

    bool finish(std::string& why) override {
        // Reached without a header when no row of the table came. With no table named there is
        // nothing to look up, and without a configuration nowhere to look.
        if (!m_HeaderWritten && !m_Table.empty() && !m_Options.configuration.empty()) {
            std::string error;
            switch (configuredColumns(m_Options.configuration, m_Table, m_Header, error)) {
                case Configured::Found:
                    writeRecord(
                        m_Header.begin(), m_Header.end(),
                        [](const std::string& s) -> auto& { return s; });
                    m_HeaderWritten = true;
                    break;
                case Configured::NoSuchTable:
                    why = "the report has no rows of table " + m_Table + ", which " +
                          m_Options.configuration + " does not define either";
                    break;
                case Configured::Unreadable:
                    why = "the report has no rows of table " + m_Table +
                          ", and the configuration that names its columns cannot be read: " + error;
                    break;
            }
        }
        // With allowEmpty a missing header is no failure, and the output may then be empty.
        // Otherwise the reason found in the configuration step is kept, and the general one is
        // used only if there is none.
        if (!m_HeaderWritten && !m_Options.allowEmpty) {
            if (why.empty()) {
                why = m_Table.empty() ? "the report has no rows"
                                      : "the report has no rows of table " + m_Table;
            }
            return false;
        }
        m_Output.write(m_Text);
        return true;
    }

private:
    // The order counts as well as the names, since values are written by position under the
    // header.
    bool hasHeaderColumns(const Row& row) const {
        if (row.size() != m_Header.size()) {
            return false;
        }
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (row[i].name != m_Header[i]) {
                return false;
            }
        }
        return true;
    }

    // text turns an element into the string to write, so that header names and row columns share
    // the same separators, quoting and line end.
    template <typename Iterator, typename Text>
    void writeRecord(Iterator first, Iterator last, Text text) {
        for (Iterator i = first; i != last; ++i) {
            if (i != first) {
                m_Text.push_back(',');
            }
            writeField(text(*i));
        }
        m_Text.append("\r\n");
    }

    void writeField(const std::string& field) {
        // Values come from users' files (Python metadata, flatpak refs): one that a spreadsheet
        // would take for a formula could run a command on the machine that opens the file.
        const bool inert = !m_Options.rawValues && !field.empty() &&
                           std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos;
        // A field without special characters is written as it is, after the apostrophe if it needs
        // one: "=1" becomes '=1.
        if (field.find_first_of(",\"\r\n") == std::string::npos) {
            if (inert) {
                m_Text.push_back('\'');
            }
            m_Text.append(field);
            return;
        }
        // The apostrophe goes inside the quotes, where it is part of the value once the field is
        // read back. =1,2 becomes "'=1,2" and a"b becomes "a""b".
        m_Text.push_back('"');
        if (inert) {
            m_Text.push_back('\'');
        }
        for (char c : field) {
            if (c == '"') {
                m_Text.push_back('"');
            }
            m_Text.push_back(c);
        }
        m_Text.push_back('"');
    }

    Output& m_Output;
    std::string m_Table;
    const CsvOptions m_Options;
    // Filled from the first matching row, or by finish() from the configuration. Later rows are
    // compared with it.
    std::vector<std::string> m_Header;
    bool m_HeaderWritten = false;
    std::string m_Text;
};

}  // namespace

std::unique_ptr<Exporter> makeCsv(Output& output, const CsvOptions& options) {
    return std::unique_ptr<Exporter>(new CsvExport(output, options));
}

}  // namespace Export
