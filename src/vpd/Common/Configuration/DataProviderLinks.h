// Configuration::DataProviderLinks: the "DataProviderLinks" element, an ordered list of
// DataProviderLink entries.
#pragma once

#include "Common/Configuration/DataProviderLink.h"
#include "Common/Configuration/Elements.h"

#include <qor/Node.h>

namespace Configuration {

class DataProviderLinks : public ElementList<DataProviderLink> {
public:
    // node must not be null; an element of another name, or one without children, is empty.
    explicit DataProviderLinks(Node* node);
};

}  // namespace Configuration
