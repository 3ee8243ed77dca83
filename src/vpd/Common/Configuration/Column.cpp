#include "Common/Configuration/Column.h"

#include <cassert>

namespace Configuration {

Column::Column(Node* node) {
    assert(node != nullptr);
    m_Line = node->getLine();
    if (node->getName().compareTo(L"Column") != 0) {
        return;
    }
    const StringMap& attributes = node->getAttributes();
    attributes.getEntry(L"name", m_Name);
    attributes.getEntry(L"infoName", m_InfoName);
    attributes.getEntry(L"isKey", m_IsKey);
    attributes.getEntry(L"type", m_Type);
    attributes.getEntry(L"value", m_Value);
    attributes.getEntry(L"id", m_Id);
}

Column::~Column() = default;

}  // namespace Configuration
