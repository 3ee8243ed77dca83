/*
 * Fills an element object's string fields from its node's attributes; a node of another name
 * returns early, before any field is touched.
 */
#include "Common/Configuration/Elements.h"

namespace Configuration {

void readAttributes(const Node* node, const wchar_t* elementName,
                    std::initializer_list<AttributeField> fields) {
    if (elementName != nullptr && node->getName().compareTo(elementName) != 0) {
        return;
    }
    const StringMap& attributes = node->getAttributes();
    for (const AttributeField& attribute : fields) {
        attributes.getEntry(attribute.name, *attribute.field);
    }
}

}  // namespace Configuration
