#include "Common/Configuration/Plugin.h"

#include "Common/Configuration/ChildElements.h"

#include <cassert>

namespace Configuration {

Plugin::Plugin(Node* node) {
    assert(node != nullptr);
    const StringMap& attributes = node->getAttributes();
    attributes.getEntry(L"name", m_Name);
    attributes.getEntry(L"version", m_Version);
    forEachChildNamed(node, L"Attribute",
                      [this](Node* child) { m_Attributes.push_back(new Attribute(child)); });
}

Plugin::~Plugin() {
    deleteElements(m_Attributes);
}

const Attribute* Plugin::getAttributeAt(int i) const {
    assert(i >= 0 && i < getAttributeCount());
    return m_Attributes[static_cast<std::size_t>(i)];
}

}  // namespace Configuration
