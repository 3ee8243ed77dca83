// Configuration::TableGroup: the "TableGroup" element, an ordered list of Table entries.
#pragma once

#include "Common/Configuration/Elements.h"
#include "Common/Configuration/Table.h"

#include <qor/Node.h>

namespace Configuration {

class TableGroup : public ElementList<Table> {
public:
    // node must not be null; an element of another name, or one without children, is empty.
    explicit TableGroup(Node* node);
};

}  // namespace Configuration
