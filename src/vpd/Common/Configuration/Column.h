// Configuration::Column: one "Column" element of the configuration document.
#pragma once

#include <qor/Node.h>
#include <qor/String.h>

namespace Configuration {

class Column {
public:
    // node must not be null; an element of another name gives empty fields.
    explicit Column(Node* node);
    virtual ~Column();
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;

    const String& getName() const { return m_Name; }
    const String& getInfoName() const { return m_InfoName; }
    const String& getIsKey() const { return m_IsKey; }
    const String& getType() const { return m_Type; }
    const String& getValue() const { return m_Value; }
    const String& getId() const { return m_Id; }
    // The line of the "Column" element in its document; 0 where it is not known.
    long long getLine() const { return m_Line; }

private:
    String m_Name;
    String m_InfoName;
    String m_IsKey;
    String m_Type;
    String m_Value;
    String m_Id;
    long long m_Line = 0;
};

}  // namespace Configuration
