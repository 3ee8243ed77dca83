/*
 * Leaves the list building to ElementList, giving it both element names.
 */
#include "Common/Configuration/DataProviderLinks.h"

namespace Configuration {

DataProviderLinks::DataProviderLinks(Node* node) {
    build(node, L"DataProviderLinks", L"DataProviderLink");
}

}  // namespace Configuration
