#include "Common/Configuration/Plugins.h"

#include "Common/Configuration/ChildElements.h"

#include <cassert>

namespace Configuration {

Plugins::Plugins(Node* node) {
    assert(node != nullptr);
    buildChildElements(node, L"Plugins", L"Plugin", m_Items);
}

Plugins::~Plugins() {
    deleteElements(m_Items);
}

const Plugin* Plugins::getAt(int i) const {
    assert(i >= 0 && i < getCount());
    return m_Items[static_cast<std::size_t>(i)];
}

}  // namespace Configuration
