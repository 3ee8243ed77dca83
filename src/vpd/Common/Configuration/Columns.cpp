#include "Common/Configuration/Columns.h"

#include "Common/Configuration/ChildElements.h"

#include <cassert>

namespace Configuration {

Columns::Columns(Node* node) {
    assert(node != nullptr);
    buildChildElements(node, L"Columns", L"Column", m_Items);
}

Columns::~Columns() {
    deleteElements(m_Items);
}

const Column* Columns::getAt(int i) const {
    assert(i >= 0 && i < getCount());
    return m_Items[static_cast<std::size_t>(i)];
}

}  // namespace Configuration
