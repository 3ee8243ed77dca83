/*
 * Takes only the name attribute from its node, through the same readAttributes call as the other
 * elements.
 */
#include "Common/Configuration/DataProviderLink.h"

#include "Common/Configuration/Elements.h"

#include <cassert>

namespace Configuration {

DataProviderLink::DataProviderLink(Node* node) {
    assert(node != nullptr);
    readAttributes(node, L"DataProviderLink", {{L"name", &m_Name}});
}

DataProviderLink::~DataProviderLink() = default;

}  // namespace Configuration
