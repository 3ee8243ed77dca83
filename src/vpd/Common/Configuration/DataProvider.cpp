#include "Common/Configuration/DataProvider.h"

#include <cassert>

namespace Configuration {

DataProvider::DataProvider(Node* node) {
    assert(node != nullptr);
    if (node->getName().compareTo(L"DataProvider") != 0) {
        return;
    }
    const StringMap& attributes = node->getAttributes();
    attributes.getEntry(L"platform", m_Platform);
    attributes.getEntry(L"listOperand", m_ListOperand);
    attributes.getEntry(L"infoOperand", m_InfoOperand);
    attributes.getEntry(L"type", m_Type);
    attributes.getEntry(L"name", m_Name);
    attributes.getEntry(L"failOnError", m_FailOnError);
}

DataProvider::~DataProvider() = default;

}  // namespace Configuration
