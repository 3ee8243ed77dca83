// Configuration::DataProviders: the "DataProviders" element, an ordered list of DataProvider
// entries, holding only the providers whose platform is the build's RAVLON_PLATFORM or "*".
#pragma once

#include "Common/Configuration/DataProvider.h"
#include "Common/Configuration/Elements.h"

#include <qor/Node.h>

namespace Configuration {

class DataProviders : public ElementList<DataProvider> {
public:
    // node must not be null; an element of another name, or one without children, is empty.
    explicit DataProviders(Node* node);
};

}  // namespace Configuration
