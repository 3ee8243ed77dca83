/*
 * Hands the list building to ElementList with the container and item names.
 */
#include "Common/Configuration/Columns.h"

namespace Configuration {

Columns::Columns(Node* node) {
    build(node, L"Columns", L"Column");
}

}  // namespace Configuration
