/*
 * Fills a DataProvider through a table of attribute names and member addresses. The values stay
 * plain strings here; the platform, for instance, is judged later by DataProviders.
 */
#include "Common/Configuration/DataProvider.h"

#include "Common/Configuration/Elements.h"

#include <cassert>

namespace Configuration {

DataProvider::DataProvider(Node* node) {
    assert(node != nullptr);
    readAttributes(node, L"DataProvider",
                   {{L"platform", &m_Platform},
                    {L"listOperand", &m_ListOperand},
                    {L"infoOperand", &m_InfoOperand},
                    {L"type", &m_Type},
                    {L"name", &m_Name},
                    {L"failOnError", &m_FailOnError}});
}

DataProvider::~DataProvider() = default;

}  // namespace Configuration
