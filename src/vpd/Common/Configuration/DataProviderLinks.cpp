#include "Common/Configuration/DataProviderLinks.h"

#include "Common/Configuration/ChildElements.h"

#include <cassert>

namespace Configuration {

DataProviderLinks::DataProviderLinks(Node* node) {
    assert(node != nullptr);
    buildChildElements(node, L"DataProviderLinks", L"DataProviderLink", m_Items);
}

DataProviderLinks::~DataProviderLinks() {
    deleteElements(m_Items);
}

const DataProviderLink* DataProviderLinks::getAt(int i) const {
    assert(i >= 0 && i < getCount());
    return m_Items[static_cast<std::size_t>(i)];
}

}  // namespace Configuration
