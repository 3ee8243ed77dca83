// Configuration::DataProviders: the "DataProviders" element, an ordered list of DataProvider
// entries, holding only the providers whose platform is the build's RAVLON_PLATFORM or "*".
#pragma once

#include "Common/Configuration/DataProvider.h"

#include <qor/Node.h>

#include <vector>

namespace Configuration {

class DataProviders {
public:
    // node must not be null; an element of another name, or one without children, is empty.
    explicit DataProviders(Node* node);
    virtual ~DataProviders();
    DataProviders(const DataProviders&) = delete;
    DataProviders& operator=(const DataProviders&) = delete;

    int getCount() const { return static_cast<int>(m_Items.size()); }
    // 0 <= i < getCount().
    const DataProvider* getAt(int i) const;

private:
    std::vector<DataProvider*> m_Items;
};

}  // namespace Configuration
