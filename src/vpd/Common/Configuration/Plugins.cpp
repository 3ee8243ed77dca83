/*
 * Passes no filter to build, so even a Plugin without a name stays listed.
 */
#include "Common/Configuration/Plugins.h"

namespace Configuration {

Plugins::Plugins(Node* node) {
    build(node, L"Plugins", L"Plugin");
}

}  // namespace Configuration
