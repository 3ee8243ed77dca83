/*
 * Stores column definitions and rows by position, filling a gap before a new position with default
 * entries.
 */
#include "Common/Table.h"

namespace Data {

Table::~Table() = default;

void Table::setColumnDefinition(std::size_t position, const ColumnDefinition& definition) {
    if (position >= m_ColumnDefinitions.size()) {
        m_ColumnDefinitions.resize(position + 1);
    }
    m_ColumnDefinitions[position] = definition;
}

// With two rows held, position 2 appends, while position 4 grows the table to five and leaves rows
// 2 and 3 without values.
void Table::setRow(std::size_t position, Row&& row) {
    if (position == m_Rows.size()) {
        m_Rows.push_back(std::move(row));
        return;
    }
    if (position > m_Rows.size()) {
        m_Rows.resize(position + 1);
    }
    m_Rows[position] = std::move(row);
}

}  // namespace Data
