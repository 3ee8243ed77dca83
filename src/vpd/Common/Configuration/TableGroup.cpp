/*
 * Holds even invalid tables, since no filter is passed; isValid tells them apart.
 */
#include "Common/Configuration/TableGroup.h"

namespace Configuration {

TableGroup::TableGroup(Node* node) {
    build(node, L"TableGroup", L"Table");
}

}  // namespace Configuration
