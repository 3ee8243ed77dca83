/*
 * Reads a table's column names out of the XML configuration and finds the configuration that lies
 * beside the running program. configuredColumns runs an event parser over the document, and
 * ColumnsReader follows the stack of open elements to tell by depth and name where it is. Names
 * are appended to the caller's vector during parsing, so they count only once the whole document
 * has been read.
 */
#include "ConfiguredColumns.h"

#include <qor/XmlEventParser.h>

#include <unistd.h>

#include <climits>
#include <string_view>

namespace Export {

namespace {

// The first Table of that name in Xml/TableGroup below the document element, and the Column
// elements of its Columns.
class ColumnsReader : public XmlEventHandler {
public:
    // Keeps references to both arguments, so they must outlive the reader.
    ColumnsReader(const std::string& table, std::vector<std::string>& o_Columns)
        : m_Table(table), m_Columns(o_Columns) {}

    bool startElement(std::string_view name, const XmlAttribute* attributes,
                      std::size_t count) override {
        // Pushed before the tests, so the depth includes the element itself: a Table sits at 4
        // (document element, Xml, TableGroup, Table) and a Column at 6. m_Found makes a second
        // table of the same name count for nothing.
        m_Names.emplace_back(name);
        if (m_Names.size() == 4 && !m_Found && name == "Table" && m_Names[1] == "Xml" &&
            m_Names[2] == "TableGroup" && attribute(attributes, count, "name") == m_Table) {
            m_Found = true;
            m_InTable = true;
        } else if (m_Names.size() == 6 && m_InTable && m_Names[4] == "Columns" &&
                   name == "Column") {
            m_Columns.emplace_back(attribute(attributes, count, "name"));
        }
        return true;
    }

    bool endElement(std::string_view) override {
        // Depth 4 before the pop means that a child of TableGroup's level is closing, which ends
        // the table if one was open.
        if (m_Names.size() == 4) {
            m_InTable = false;
        }
        m_Names.pop_back();
        return true;
    }

    bool characters(std::string_view) override { return true; }

    bool found() const { return m_Found; }

private:
    static std::string_view attribute(const XmlAttribute* attributes, std::size_t count,
                                      std::string_view name) {
        for (std::size_t i = 0; i < count; ++i) {
            if (attributes[i].name == name) {
                return attributes[i].value;
            }
        }
        return std::string_view();
    }

    const std::string& m_Table;
    std::vector<std::string>& m_Columns;
    // The open elements, the document element first.
    std::vector<std::string> m_Names;
    bool m_Found = false;
    bool m_InTable = false;
};

}  // namespace

Configured configuredColumns(const std::string& path, const std::string& table,
                             std::vector<std::string>& o_Columns, std::string& error) {
    o_Columns.clear();
    ColumnsReader reader(table, o_Columns);
    XmlEventParser parser;
    if (!parser.parseFile(path, reader)) {
        error = parser.getErrorText();
        // The parser may have delivered some columns before it met the error, so the partial list
        // is thrown away.
        o_Columns.clear();
        return Configured::Unreadable;
    }
    return reader.found() ? Configured::Found : Configured::NoSuchTable;
}

std::string defaultConfiguration() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
    // readlink adds no terminating null and cuts a long path without an error, so a result that
    // fills the buffer is treated as unknown.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof self) {
        return std::string();
    }
    std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1) + "ravlon.xml";
}

}  // namespace Export
