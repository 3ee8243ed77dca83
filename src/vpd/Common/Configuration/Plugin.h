// Configuration::Plugin: the settings of one plug-in, a "Plugin" element with its attributes.
#pragma once

#include "Common/Configuration/Attribute.h"

#include <qor/Node.h>
#include <qor/String.h>

#include <vector>

namespace Configuration {

class Plugin {
public:
    explicit Plugin(Node* node);
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const String& getName() const { return m_Name; }
    const String& getVersion() const { return m_Version; }
    int getAttributeCount() const { return static_cast<int>(m_Attributes.size()); }
    const Attribute* getAttributeAt(int i) const;

private:
    String m_Name;
    String m_Version;
    std::vector<Attribute*> m_Attributes;
};

}  // namespace Configuration
