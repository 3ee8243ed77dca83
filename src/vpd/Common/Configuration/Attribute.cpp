#include "Common/Configuration/Attribute.h"

#include <cassert>

namespace Configuration {

Attribute::Attribute(Node* node) {
    assert(node != nullptr);
    if (node->getName().compareTo(L"Attribute") != 0) {
        return;
    }
    const StringMap& attributes = node->getAttributes();
    attributes.getEntry(L"name", m_Name);
    attributes.getEntry(L"value", m_Value);
}

Attribute::~Attribute() = default;

}  // namespace Configuration
