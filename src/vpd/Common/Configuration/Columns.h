// Configuration::Columns: the "Columns" element, an ordered list of Column entries.
#pragma once

#include "Common/Configuration/Column.h"
#include "Common/Configuration/Elements.h"

#include <qor/Node.h>

namespace Configuration {

class Columns : public ElementList<Column> {
public:
    // node must not be null; an element of another name, or one without children, is empty.
    explicit Columns(Node* node);
};

}  // namespace Configuration
