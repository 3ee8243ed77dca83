/*
 * Turns a node into a table by reading four attributes and then walking its children once.
 * Problems are recorded, not returned: a missing child leaves its pointer null and a repeated one
 * sets m_Duplicate, and isValid combines the two.
 */
#include "Common/Configuration/Table.h"

#include "Common/Configuration/Elements.h"

#include <cassert>

namespace Configuration {

Table::Table(Node* node) : m_Line(0), m_Duplicate(false) {
    assert(node != nullptr);
    m_Line = node->getLine();
    // A node of another name leaves the four strings unset, yet its children are still read.
    readAttributes(
        node, L"Table",
        {{L"name", &m_Name}, {L"version", &m_Version}, {L"id", &m_Id}, {L"class", &m_Class}});
    const Node::NodeList* children = nullptr;
    // Without children both pointers stay null, so isValid gives false.
    if (!node->hasChildren() || node->getChildren(&children) != 0) {
        return;
    }
    // A second "Columns" or "DataProviderLinks" is not read: it only makes the table invalid.
    for (Node* child : *children) {
        if (child->getName().compareTo(L"Columns") == 0) {
            if (m_Columns == nullptr) {
                m_Columns = std::make_unique<Columns>(child);
            } else {
                m_Duplicate = true;
            }
        } else if (child->getName().compareTo(L"DataProviderLinks") == 0) {
            if (m_DataProviderLinks == nullptr) {
                m_DataProviderLinks = std::make_unique<DataProviderLinks>(child);
            } else {
                m_Duplicate = true;
            }
        }
    }
}

Table::~Table() = default;

}  // namespace Configuration
