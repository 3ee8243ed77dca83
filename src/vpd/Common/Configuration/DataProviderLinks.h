// Configuration::DataProviderLinks: the "DataProviderLinks" element, an ordered list of
// DataProviderLink entries.
#pragma once

#include "Common/Configuration/DataProviderLink.h"

#include <qor/Node.h>

#include <vector>

namespace Configuration {

class DataProviderLinks {
public:
    // node must not be null; an element of another name, or one without children, is empty.
    explicit DataProviderLinks(Node* node);
    virtual ~DataProviderLinks();
    DataProviderLinks(const DataProviderLinks&) = delete;
    DataProviderLinks& operator=(const DataProviderLinks&) = delete;

    int getCount() const { return static_cast<int>(m_Items.size()); }
    // 0 <= i < getCount().
    const DataProviderLink* getAt(int i) const;

private:
    std::vector<DataProviderLink*> m_Items;
};

}  // namespace Configuration
