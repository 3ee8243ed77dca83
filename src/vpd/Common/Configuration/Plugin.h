// Configuration::Plugin: the settings of one plug-in, a "Plugin" element with its attributes.
#pragma once

#include "Common/Configuration/Attribute.h"
#include "Common/Configuration/Elements.h"

#include <qor/Node.h>
#include <qor/String.h>

namespace Configuration {

class Plugin {
public:
    explicit Plugin(Node* node);
    virtual ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const String& getName() const { return m_Name; }
    const String& getVersion() const { return m_Version; }
    int getAttributeCount() const { return m_Attributes.getCount(); }
    // 0 <= i < getAttributeCount().
    const Attribute* getAttributeAt(int i) const { return m_Attributes.getAt(i); }

private:
    // The "Attribute" children.
    class Attributes : public ElementList<Attribute> {
    public:
        explicit Attributes(Node* node);
    };

    String m_Name;
    String m_Version;
    Attributes m_Attributes;
};

}  // namespace Configuration
