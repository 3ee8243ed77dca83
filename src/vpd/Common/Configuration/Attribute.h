// Configuration::Attribute: one "Attribute" element of the configuration document.
#pragma once

#include <qor/Node.h>
#include <qor/String.h>

namespace Configuration {

class Attribute {
public:
    // node must not be null; an element of another name gives empty fields.
    explicit Attribute(Node* node);
    virtual ~Attribute();
    Attribute(const Attribute&) = delete;
    Attribute& operator=(const Attribute&) = delete;

    const String& getName() const { return m_Name; }
    const String& getValue() const { return m_Value; }

private:
    String m_Name;
    String m_Value;
};

}  // namespace Configuration
