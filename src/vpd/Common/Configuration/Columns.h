// Configuration::Columns: the "Columns" element, an ordered list of Column entries.
#pragma once

#include "Common/Configuration/Column.h"

#include <qor/Node.h>

#include <vector>

namespace Configuration {

class Columns {
public:
    // node must not be null; an element of another name, or one without children, is empty.
    explicit Columns(Node* node);
    virtual ~Columns();
    Columns(const Columns&) = delete;
    Columns& operator=(const Columns&) = delete;

    int getCount() const { return static_cast<int>(m_Items.size()); }
    // 0 <= i < getCount().
    const Column* getAt(int i) const;

private:
    std::vector<Column*> m_Items;
};

}  // namespace Configuration
