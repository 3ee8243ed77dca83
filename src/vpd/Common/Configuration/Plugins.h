// Configuration::Plugins: the "Plugins" element, an ordered list of Plugin entries.
#pragma once

#include "Common/Configuration/Elements.h"
#include "Common/Configuration/Plugin.h"

#include <qor/Node.h>

namespace Configuration {

class Plugins : public ElementList<Plugin> {
public:
    // node must not be null; an element of another name, or one without children, is empty.
    explicit Plugins(Node* node);
};

}  // namespace Configuration
