// Data::Table: one computed table (header strings, column definitions, rows with exactly one
// value per column) and Data::Table::TableGroup, the ordered group of owned tables.
#pragma once

#include <qor/String.h>

#include <vector>

namespace Data {

class Table {
public:
    struct ColumnDefinition {
        String m_Name;
        String m_Id;
        String m_Type;
        String m_Value;
        bool m_IsKey = false;
    };
    typedef std::vector<String> Row;
    // Owned tables in configuration order; the holder deletes them.
    typedef std::vector<Table*> TableGroup;

    Table() = default;
    virtual ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    std::size_t columns() const { return m_ColumnDefinitions.size(); }

    // Assignment at a position, growing the sequence to position + 1 first when needed.
    void setColumnDefinition(std::size_t position, const ColumnDefinition& definition);
    void setRow(std::size_t position, Row&& row);

    String m_Name;
    String m_Version;
    String m_Id;
    String m_Class;
    std::vector<ColumnDefinition> m_ColumnDefinitions;
    std::vector<Row> m_Rows;
};

}  // namespace Data
