// Configuration::TableGroup: the "TableGroup" element, an ordered list of Table entries.
#pragma once

#include "Common/Configuration/Table.h"

#include <qor/Node.h>

#include <vector>

namespace Configuration {

class TableGroup {
public:
    // node must not be null; an element of another name, or one without children, is empty.
    explicit TableGroup(Node* node);
    virtual ~TableGroup();
    TableGroup(const TableGroup&) = delete;
    TableGroup& operator=(const TableGroup&) = delete;

    int getCount() const { return static_cast<int>(m_Items.size()); }
    // 0 <= i < getCount().
    const Table* getAt(int i) const;

private:
    std::vector<Table*> m_Items;
};

}  // namespace Configuration
