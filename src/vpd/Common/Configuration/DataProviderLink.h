// Configuration::DataProviderLink: one "DataProviderLink" element of the configuration document.
#pragma once

#include <qor/Node.h>
#include <qor/String.h>

namespace Configuration {

class DataProviderLink {
public:
    // node must not be null; an element of another name gives empty fields.
    explicit DataProviderLink(Node* node);
    virtual ~DataProviderLink();
    DataProviderLink(const DataProviderLink&) = delete;
    DataProviderLink& operator=(const DataProviderLink&) = delete;

    const String& getName() const { return m_Name; }

private:
    String m_Name;
};

}  // namespace Configuration
