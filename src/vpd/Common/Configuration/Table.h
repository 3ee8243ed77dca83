// Configuration::Table: one "Table" element with its columns and data-provider links.
#pragma once

#include "Common/Configuration/Columns.h"
#include "Common/Configuration/DataProviderLinks.h"

#include <qor/Node.h>
#include <qor/String.h>

#include <memory>

namespace Configuration {

class Table {
public:
    // node must not be null. A table without exactly one "Columns" and one
    // "DataProviderLinks" child is invalid (isValid false); the loading refuses it.
    explicit Table(Node* node);
    virtual ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const String& getName() const { return m_Name; }
    const String& getVersion() const { return m_Version; }
    const String& getId() const { return m_Id; }
    const String& getClass() const { return m_Class; }
    // The line of the "Table" element in its document; 0 where it is not known.
    long long getLine() const { return m_Line; }
    // Non-null for every table of a loaded document.
    const Columns* getColumns() const { return m_Columns.get(); }
    const DataProviderLinks* getDataProviderLinks() const { return m_DataProviderLinks.get(); }
    bool isValid() const {
        return m_Columns != nullptr && m_DataProviderLinks != nullptr && !m_Duplicate;
    }

private:
    String m_Name;
    String m_Version;
    String m_Id;
    String m_Class;
    long long m_Line;
    std::unique_ptr<Columns> m_Columns;
    std::unique_ptr<DataProviderLinks> m_DataProviderLinks;
    bool m_Duplicate;
};

}  // namespace Configuration
