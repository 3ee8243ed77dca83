// The reading side of ravlon-export: a ravlon XML report, streamed row by row through the
// hardened XML front end, so that reading holds one row at a time whatever the report's size.
//
// A report is the element VelbrinQorRegistryScan holding one element per row, named after its
// table (attribute version), each holding one element per column, named after the column
// (attribute isKey="true" on key columns), whose text is the value. Anything else (another
// document element, text beside the columns, an element inside a column, a column twice in
// one row) is refused with the line where it stands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Export {

struct Column {
    std::string name;
    std::string value;
    bool isKey = false;
};

// One row as read. The reader reuses it for the next row.
class Row {
public:
    const std::string& table() const { return m_Table; }
    const std::string& version() const { return m_Version; }
    std::size_t size() const { return m_Count; }
    const Column& operator[](std::size_t i) const { return m_Columns[i]; }
    const Column* begin() const { return m_Columns.data(); }
    const Column* end() const { return m_Columns.data() + m_Count; }
    // The column of that name, or null.
    const Column* find(std::string_view name) const;
    // True when the row has the table, column names and key flags of the row before it, which
    // is how rows of one table come: their layout need not be checked again.
    bool sameLayoutAsPrevious() const { return m_SameLayout; }

private:
    friend class ReportReader;

    std::string m_Table;
    std::string m_Version;
    std::vector<Column> m_Columns;
    std::size_t m_Count = 0;
    bool m_SameLayout = false;
};

// A value longer than this is refused: the JSON writer takes no string of 4 GiB or more, and
// a report of ravlon holds no value a thousandth of it.
constexpr std::size_t MaxValueBytes = std::size_t{64} << 20;

// Receives the rows in report order. Returning false stops the read: why says what is wrong,
// and the read fails with that reason at the row's line.
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual bool row(const Row& row, std::string& why) = 0;
};

// Reads the report named source ("-" is standard input) into sink. False when the report
// cannot be read, is not well-formed, is refused or the sink refused a row; error then says
// where and why ("report.xml:12:5: ...").
bool readReport(const std::string& source, RowSink& sink, std::string& error);
// The same for a report held in memory; name stands for it in messages.
bool readReport(const char* data, std::size_t length, const std::string& name, RowSink& sink,
                std::string& error);

}  // namespace Export
