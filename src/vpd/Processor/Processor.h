// Processor::Processor: computes the configured table group from the plug-ins' expressions.
// initialize loads the plug-ins; getTableGroup fills every table; cleanup unloads them.
#pragma once

#include "Common/Configuration/Columns.h"
#include "Common/Configuration/DataProvider.h"
#include "Common/Configuration/DataProviderLinks.h"
#include "Common/Result.h"
#include "Common/Table.h"
#include "PluginManager/PluginManager.h"

#include <qor/PluginSDK.h>
#include <qor/String.h>

#include <string>
#include <string_view>
#include <vector>

namespace Processor {

typedef std::vector<const ::Configuration::DataProvider*> DataProviders;
typedef std::vector<String> StringVector;

class Processor {
public:
    [[nodiscard]] static long initialize();
    [[nodiscard]] static long cleanup();
    static Processor* getInstance() { return m_Instance; }

    [[nodiscard]] long getTableGroup(Data::Table::TableGroup& group);
    [[nodiscard]] long getTableDataProviders(
        const ::Configuration::DataProviderLinks* i_DataProviderLinks,
        DataProviders& dataProviders);
    [[nodiscard]] long getTableDefinition(const ::Configuration::Columns* i_Columns,
                                          Data::Table& table);
    [[nodiscard]] long getTableValues(DataProviders& dataProviders,
                                      const ::Configuration::Columns* i_Columns,
                                      Data::Table& table);
    [[nodiscard]] long fillTable(const ::Configuration::DataProvider* i_DataProvider,
                                 const StringVector& infoNames, Data::Table& table);

    // Value computation for one code (never fails a row).
    [[nodiscard]] static long getRowValues(const String& providerName, unsigned int position,
                                           PluginSDK::ScalarExpression* i_InfoExpression,
                                           const String& code, const StringVector& infoNames,
                                           StringVector& rowValues);
    [[nodiscard]] static long getColumnValue(PluginSDK::ScalarExpression* i_InfoExpression,
                                             const String& code, const String& field,
                                             String& value);
    [[nodiscard]] static long getCustomColumnValue(const String& providerName,
                                                   unsigned int position,
                                                   PluginSDK::ScalarExpression* i_InfoExpression,
                                                   const String& code, const String& infoName,
                                                   String& value);
    static void getMultiValues(PluginSDK::ScalarExpression* i_InfoExpression, const String& code,
                               const String& list, String& value);
    static void getMultiValue(PluginSDK::ScalarExpression* i_InfoExpression, const String& code,
                              const String& item, String& value);
    static void getMd5Signature(const String& text, String& signature);

private:
    // What the value helpers keep across the values of a provider: the info expression, the
    // code with its measured text, and buffers reused from value to value.
    struct ValueSource;
    // One info name as the rows of a table need it, worked out once per table.
    struct InfoColumn;
    typedef std::vector<InfoColumn> InfoColumns;
    static InfoColumns infoColumns(const StringVector& infoNames);

    // The forms that fillTable calls; the public ones above forward to them.
    static void getRowValues(const String& providerName, unsigned int position, ValueSource& source,
                             const InfoColumns& columns, StringVector& rowValues);
    [[nodiscard]] static long getColumnValue(ValueSource& source, std::wstring_view field,
                                             String& value);
    static void getCustomColumnValue(const String& providerName, unsigned int position,
                                     ValueSource& source, const std::wstring& infoName,
                                     String& value);
    static void getMultiValues(ValueSource& source, std::wstring_view list, String& value);
    static void getMultiValue(ValueSource& source, std::wstring_view item, String& value);

    Processor() = default;
    // The shells own the two expressions until fillTable is done with them.
    [[nodiscard]] long resolveExpressions(const String& listOperand, const String& infoOperand,
                                          PluginManager::ExpressionShell*& o_ListShell,
                                          PluginManager::ExpressionShell*& o_InfoShell,
                                          PluginSDK::VectorExpression*& o_ListExpression,
                                          PluginSDK::ScalarExpression*& o_InfoExpression);

    PluginManager::PluginManager* m_PluginManager = nullptr;
    static Processor* m_Instance;
};

}  // namespace Processor
