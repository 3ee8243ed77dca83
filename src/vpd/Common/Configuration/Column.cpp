/*
 * Fills a Column from its node: the position comes straight from the node, the six attributes
 * through a table of names and member addresses.
 */
#include "Common/Configuration/Column.h"

#include "Common/Configuration/Elements.h"

#include <cassert>

namespace Configuration {

Column::Column(Node* node) {
    assert(node != nullptr);
    // nameRefusal quotes this line when the column's name is refused.
    m_Line = node->getLine();
    readAttributes(node, L"Column",
                   {{L"name", &m_Name},
                    {L"infoName", &m_InfoName},
                    {L"isKey", &m_IsKey},
                    {L"type", &m_Type},
                    {L"value", &m_Value},
                    {L"id", &m_Id}});
}

Column::~Column() = default;

}  // namespace Configuration
