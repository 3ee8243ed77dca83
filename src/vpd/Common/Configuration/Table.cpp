#include "Common/Configuration/Table.h"

#include <cassert>

namespace Configuration {

Table::Table(Node* node)
    : m_Line(0), m_Columns(nullptr), m_DataProviderLinks(nullptr), m_Duplicate(false) {
    assert(node != nullptr);
    m_Line = node->getLine();
    if (node->getName().compareTo(L"Table") == 0) {
        const StringMap& attributes = node->getAttributes();
        attributes.getEntry(L"name", m_Name);
        attributes.getEntry(L"version", m_Version);
        attributes.getEntry(L"id", m_Id);
        attributes.getEntry(L"class", m_Class);
    }
    const Node::NodeList* children = nullptr;
    if (!node->hasChildren() || node->getChildren(&children) != 0) {
        return;
    }
    // A second "Columns" or "DataProviderLinks" is not read: it only makes the table invalid.
    for (Node* child : *children) {
        if (child->getName().compareTo(L"Columns") == 0) {
            if (m_Columns == nullptr) {
                m_Columns = new Columns(child);
            } else {
                m_Duplicate = true;
            }
        } else if (child->getName().compareTo(L"DataProviderLinks") == 0) {
            if (m_DataProviderLinks == nullptr) {
                m_DataProviderLinks = new DataProviderLinks(child);
            } else {
                m_Duplicate = true;
            }
        }
    }
}

Table::~Table() {
    delete m_Columns;
    delete m_DataProviderLinks;
}

}  // namespace Configuration
