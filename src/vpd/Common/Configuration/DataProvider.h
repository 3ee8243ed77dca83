// Configuration::DataProvider: one "DataProvider" element of the configuration document.
#pragma once

#include <qor/Node.h>
#include <qor/String.h>

namespace Configuration {

class DataProvider {
public:
    // node must not be null; an element of another name gives empty fields.
    explicit DataProvider(Node* node);
    virtual ~DataProvider();
    DataProvider(const DataProvider&) = delete;
    DataProvider& operator=(const DataProvider&) = delete;

    const String& getPlatform() const { return m_Platform; }
    const String& getListOperand() const { return m_ListOperand; }
    const String& getInfoOperand() const { return m_InfoOperand; }
    const String& getType() const { return m_Type; }
    const String& getName() const { return m_Name; }
    const String& getFailOnError() const { return m_FailOnError; }

private:
    String m_Platform;
    String m_ListOperand;
    String m_InfoOperand;
    String m_Type;
    String m_Name;
    String m_FailOnError;
};

}  // namespace Configuration
