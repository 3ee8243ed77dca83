#include "Common/Configuration/TableGroup.h"

#include "Common/Configuration/ChildElements.h"

#include <cassert>

namespace Configuration {

TableGroup::TableGroup(Node* node) {
    assert(node != nullptr);
    buildChildElements(node, L"TableGroup", L"Table", m_Items);
}

TableGroup::~TableGroup() {
    deleteElements(m_Items);
}

const Table* TableGroup::getAt(int i) const {
    assert(i >= 0 && i < getCount());
    return m_Items[static_cast<std::size_t>(i)];
}

}  // namespace Configuration
