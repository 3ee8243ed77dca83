/*
 * Builds a plug-in entry without checking its node's own name; the Plugins list selects children
 * by name before constructing them.
 */
#include "Common/Configuration/Plugin.h"

#include <cassert>

namespace Configuration {

Plugin::Attributes::Attributes(Node* node) {
    build(node, nullptr, L"Attribute");
}

Plugin::Plugin(Node* node) : m_Attributes(node) {
    assert(node != nullptr);
    readAttributes(node, nullptr, {{L"name", &m_Name}, {L"version", &m_Version}});
}

Plugin::~Plugin() = default;

}  // namespace Configuration
