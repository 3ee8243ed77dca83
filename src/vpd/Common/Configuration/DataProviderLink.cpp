#include "Common/Configuration/DataProviderLink.h"

#include <cassert>

namespace Configuration {

DataProviderLink::DataProviderLink(Node* node) {
    assert(node != nullptr);
    if (node->getName().compareTo(L"DataProviderLink") != 0) {
        return;
    }
    node->getAttributes().getEntry(L"name", m_Name);
}

DataProviderLink::~DataProviderLink() = default;

}  // namespace Configuration
