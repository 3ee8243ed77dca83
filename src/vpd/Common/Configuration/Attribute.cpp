/*
 * Passes readAttributes the element name and a table pairing each attribute name with the member
 * string it fills.
 */
#include "Common/Configuration/Attribute.h"

#include "Common/Configuration/Elements.h"

#include <cassert>

namespace Configuration {

Attribute::Attribute(Node* node) {
    assert(node != nullptr);
    readAttributes(node, L"Attribute", {{L"name", &m_Name}, {L"value", &m_Value}});
}

Attribute::~Attribute() = default;

}  // namespace Configuration
