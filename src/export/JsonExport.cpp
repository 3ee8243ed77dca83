/*
 * Turns report rows into JSON text in two shapes: one object per line, or a single document that
 * groups rows under table objects. An exporter takes rows one at a time in row() and must get
 * finish() after the last one, which hands on what is still buffered and, for the single document,
 * closes the open arrays and objects. Both write through a JsonStream and drain it after each row,
 * so the buffer holds little more than the drain threshold and one row.
 */
#include "Exporters.h"

namespace Export {

namespace {

// A column named "table" would repeat the key that names the row's table.
const std::string_view TableKey = "table";

class JsonLinesExport : public Exporter {
public:
    explicit JsonLinesExport(Output& output) : m_Stream(output) {}

    bool row(const Row& row, std::string& why) override {
        // A row with the layout of the one before has column names that already passed this test,
        // so the search runs only when the layout changes.
        if (!row.sameLayoutAsPrevious() && row.find(TableKey) != nullptr) {
            why = "table " + row.table() +
                  " has a column named \"table\", the key that names the table in JSON Lines; "
                  "use -f json";
            return false;
        }
        // A rapidjson writer takes one root value; the reset lets it begin another and leaves the
        // buffered lines alone.
        m_Stream.newDocument();
        m_Stream.json().StartObject();
        m_Stream.member(TableKey, row.table());
        for (const Column& column : row) {
            m_Stream.member(column.name, column.value);
        }
        m_Stream.json().EndObject();
        m_Stream.raw('\n');
        m_Stream.drain();
        return true;
    }

    bool finish(std::string&) override {
        m_Stream.drain(true);
        return true;
    }

private:
    JsonStream m_Stream;
};

class JsonExport : public Exporter {
public:
    explicit JsonExport(Output& output) : m_Stream(output) {
        // The object and array opened here stay open across all rows until finish() closes them.
        m_Stream.json().StartObject();
        m_Stream.key("tables");
        m_Stream.json().StartArray();
    }

    bool row(const Row& row, std::string&) override {
        // Rows are grouped by runs, not by name: tables A, B, A give three table objects.
        if (!m_InTable || row.table() != m_Table || row.version() != m_Version) {
            startTable(row);
        }
        auto& json = m_Stream.json();
        json.StartObject();
        for (const Column& column : row) {
            m_Stream.member(column.name, column.value);
        }
        json.EndObject();
        m_Stream.drain();
        return true;
    }

    bool finish(std::string&) override {
        endTable();
        m_Stream.json().EndArray();
        m_Stream.json().EndObject();
        m_Stream.raw('\n');
        m_Stream.drain(true);
        return true;
    }

private:
    void startTable(const Row& row) {
        endTable();
        m_InTable = true;
        m_Table = row.table();
        m_Version = row.version();
        auto& json = m_Stream.json();
        json.StartObject();
        m_Stream.member("name", m_Table);
        m_Stream.member("version", m_Version);
        m_Stream.key("key");
        json.StartArray();
        for (const Column& column : row) {
            if (column.isKey) {
                m_Stream.string(column.name);
            }
        }
        json.EndArray();
        m_Stream.key("columns");
        json.StartArray();
        for (const Column& column : row) {
            m_Stream.string(column.name);
        }
        json.EndArray();
        m_Stream.key("rows");
        json.StartArray();
    }

    void endTable() {
        // Nothing is open before the first row, so a report without rows still ends as
        // {"tables":[]}.
        if (m_InTable) {
            m_Stream.json().EndArray();
            m_Stream.json().EndObject();
            m_InTable = false;
        }
    }

    JsonStream m_Stream;
    bool m_InTable = false;
    std::string m_Table;
    std::string m_Version;
};

}  // namespace

std::unique_ptr<Exporter> makeJsonLines(Output& output) {
    return std::unique_ptr<Exporter>(new JsonLinesExport(output));
}

std::unique_ptr<Exporter> makeJson(Output& output) {
    return std::unique_ptr<Exporter>(new JsonExport(output));
}

}  // namespace Export
