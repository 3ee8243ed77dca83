#include "Processor/Processor.h"

#include "Common/Configuration/Configuration.h"
#include "PluginManager/PluginCall.h"
#include "Processor/md5.h"

#include <qor/ErrorManager.h>
#include <qor/Trace.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Processor {

Processor* Processor::m_Instance = nullptr;

namespace {

// Several of these names lack their closing ')' (and one a blank after a comma): part of the
// trace interface, kept as it is.
const char InitializeScope[] = "Processor::initialize()";
const char CleanupScope[] = "Processor::cleanup()";
const char GetTableGroupScope[] = "Processor::getTableGroup(Data::Table::TableGroup &";
const char GetTableDataProvidersScope[] =
    "Processor::getTableDataProviders(const Configuration::DataProviderLinks *, DataProviders &)";
const char GetTableDefinitionScope[] =
    "Processor::getTableDefinition(const Configuration::Columns *, Data::Table &";
const char GetTableValuesScope[] =
    "Processor::getTableValues(DataProviders &, const Configuration::Columns *, Data::Table &";
const char FillTableScope[] =
    "Processor::fillTable(const Configuration::DataProvider *, const StringVector &, Data::Table &";
const char ResolveExpressionsScope[] =
    "Processor::resolveExpressions(const String &, const String &, PluginManager::ExpressionShell "
    "*&,PluginManager::ExpressionShell *&";

// The type, or -1 when the plug-in throws: such an expression is of no usable type.
int typeGuarded(const PluginSDK::Expression* expression) {
    int type = -1;
    PluginManager::PluginException ignored;
    return PluginManager::guardedCall([&] { type = expression->getType(); }, ignored) ? type : -1;
}

// The expression as the wanted class, or null when it is not one (whatever getType claims).
template <class Wanted>
Wanted* expressionAs(PluginSDK::Expression* expression, int wantedType) {
    if (expression == nullptr || typeGuarded(expression) != wantedType) {
        return nullptr;
    }
    return dynamic_cast<Wanted*>(expression);
}

// The expression named operand as Wanted, of type wantedType (kind in the records). On
// failure no shell is left, and the result is the lookup's code, passed on, or wrongKind.
template <class Wanted>
long resolveExpression(const PluginManager::PluginManager& manager, const String& operand,
                       int wantedType, const char* kind, long wrongKind, const Trace& trace,
                       ErrorScope& errors, std::unique_ptr<PluginManager::ExpressionShell>& o_Shell,
                       Wanted*& o_Expression) {
    TRACE_INFO(trace) << "Getting expression " << operand;
    PluginManager::ExpressionShell* shell = nullptr;
    const long r = manager.getExpression(operand, &shell);
    if (r != 0) {
        TRACE_ERROR(trace) << "Unable to get expression " << operand;
        return errors.pass(r);
    }
    assert(shell != nullptr);
    o_Shell.reset(shell);
    o_Expression = expressionAs<Wanted>(o_Shell->getExpression(), wantedType);
    if (o_Expression == nullptr) {
        o_Shell.reset();
        TRACE_ERROR(trace) << "Expression " << operand << " is not a " << kind << " expression";
        return QOR_FAIL(errors, wrongKind);
    }
    return 0;
}

bool startsWith(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::wstring_view text, std::wstring_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const std::wstring_view MacroStart = L"##";
const std::wstring_view ListEnd = L")##";
const std::wstring_view ValueStart = L"##value(";
const std::wstring_view ConcatStart = L"##concat(";
const std::wstring_view Md5Start = L"##md5(";
const std::wstring_view PositionMacro = L"##position(row)##";
const std::wstring_view ProviderMacro = L"##provider(name)##";
const std::wstring_view CodeItem = L"code";

const std::wstring_view CodeProperty = L"code";
const std::wstring_view FieldProperty = L"field";

// A property value as the plug-in sees it: the text up to its first NUL.
std::wstring_view propertyText(const String& text) {
    return std::wstring_view(text.c_str());
}

// Computes the values of one code. The evaluation result and the field text are kept between
// evaluations so that their buffers are reused across the columns of a row.
class ValueEvaluator {
public:
    ValueEvaluator(PluginSDK::ScalarExpression* expression, const String& code)
        : m_Expression(expression), m_Code(code), m_CodeText(propertyText(code)) {}

    // After the code changed its text: measured once for all the columns of a row.
    void codeChanged() { m_CodeText = propertyText(m_Code); }

    // On 0 the field's value is in result().
    long evaluateField(std::wstring_view field) {
        long r = PluginManager::safeSetProperty(m_Expression, CodeProperty, m_CodeText);
        if (r == 0) {
            r = PluginManager::safeSetProperty(m_Expression, FieldProperty, field);
        }
        if (r == 0) {
            // Every evaluation starts from an empty string, as a fresh one would.
            m_Result.clear();
            r = PluginManager::safeEvaluate(m_Expression, m_Result);
        }
        return r;
    }
    const std::wstring& result() const { return m_Result.text(); }

    void customValue(const String& providerName, unsigned int position,
                     const std::wstring& infoName, std::wstring& value) {
        value.clear();
        if (startsWith(infoName, ValueStart)) {
            evaluateListBetween(infoName, ValueStart.size(), value);
        } else if (startsWith(infoName, ConcatStart)) {
            evaluateListBetween(infoName, ConcatStart.size(), value);
        } else if (startsWith(infoName, Md5Start)) {
            String text;
            if (evaluateListBetween(infoName, Md5Start.size(), text.wstr())) {
                String signature;
                Processor::getMd5Signature(text, signature);
                value = std::move(signature.wstr());
            }
        } else if (infoName == PositionMacro) {
            value = std::to_wstring(position);
        } else if (infoName == ProviderMacro) {
            value = providerName.wstr();
        }
    }

    void evaluateList(std::wstring_view list, std::wstring& value) {
        value.clear();
        std::size_t scan = 0;
        for (;;) {
            std::size_t comma = list.find(L',', scan);
            if (comma == std::wstring_view::npos || comma == 0) {
                appendItem(list.substr(scan), value);
                return;
            }
            appendItem(list.substr(scan, comma - scan), value);
            scan = comma + 1;
        }
    }

    void appendItem(std::wstring_view item, std::wstring& value) {
        if (!item.empty() && item.front() == L'\'' && item.back() == L'\'') {
            if (item.size() > 1) {
                value.append(item.data() + 1, item.size() - 2);
            }
        } else if (item == CodeItem) {
            value.append(m_Code.wstr());
        } else {
            m_Field.assign(item);
            if (evaluateField(std::wstring_view(m_Field.c_str())) == 0) {
                value.append(m_Result.text());
            }
        }
    }

private:
    // Evaluates the list between the opening and the closing ")##"; false when the name does
    // not end with ")##".
    bool evaluateListBetween(const std::wstring& infoName, std::size_t openingLength,
                             std::wstring& value) {
        if (infoName.size() < openingLength + ListEnd.size() || !endsWith(infoName, ListEnd)) {
            return false;
        }
        std::wstring_view list(infoName);
        evaluateList(list.substr(openingLength, list.size() - openingLength - ListEnd.size()),
                     value);
        return true;
    }

    PluginSDK::ScalarExpression* m_Expression;
    const String& m_Code;
    std::wstring_view m_CodeText;
    PluginSDK::String m_Result;
    std::wstring m_Field;
};

// What a table's rows need of each info name, worked out once per table.
struct InfoColumn {
    const std::wstring* infoName;
    bool isMacro;
    std::wstring_view field;
};

std::vector<InfoColumn> infoColumns(const StringVector& infoNames) {
    std::vector<InfoColumn> columns;
    columns.reserve(infoNames.size());
    for (const String& infoName : infoNames) {
        columns.push_back(
            {&infoName.wstr(), startsWith(infoName.wstr(), MacroStart), propertyText(infoName)});
    }
    return columns;
}

// The values of the evaluator's code for the columns, in rowValues.
void computeRow(ValueEvaluator& evaluator, const String& providerName, unsigned int position,
                const std::vector<InfoColumn>& columns, StringVector& rowValues) {
    rowValues.clear();
    rowValues.reserve(columns.size());
    for (const InfoColumn& column : columns) {
        std::wstring& value = rowValues.emplace_back().wstr();
        if (column.isMacro) {
            evaluator.customValue(providerName, position, *column.infoName, value);
        } else if (evaluator.evaluateField(column.field) == 0) {
            value.assign(evaluator.result());
        }
    }
}

}  // namespace

long Processor::initialize() {
    Trace trace(Tracer::getInstance(Tracer::System), InitializeScope);
    ErrorScope errors(trace);
    if (m_Instance != nullptr) {
        return 0;
    }
    PluginManager::PluginManager* pluginManager = PluginManager::PluginManager::create();
    if (pluginManager == nullptr) {
        TRACE_ERROR(trace) << "Unable to get the plugin manager";
        return QOR_FAIL(errors, NoPluginManager);
    }
    // Without a configuration loadPlugins refuses to load; the directory is then moot.
    const ::Configuration::Configuration* configuration =
        ::Configuration::Configuration::getInstance();
    String directory = configuration != nullptr ? configuration->getApplicationPath() : String();
    directory.concat(L"plugins");
    TRACE_INFO(trace) << "Loading plugins from directory " << directory;
    long r = pluginManager->loadPlugins(directory);
    if (r != 0) {
        TRACE_ERROR(trace) << "Unable to load plugins from directory " << directory
                           << " ( err = " << r << " )";
        return errors.pass(r);
    }
    m_Instance = new Processor();
    m_Instance->m_PluginManager = pluginManager;
    TRACE_INFO(trace) << "Processor successfully created";
    return 0;
}

long Processor::cleanup() {
    Trace trace(Tracer::getInstance(Tracer::System), CleanupScope);
    ErrorScope errors(trace);
    if (m_Instance == nullptr) {
        return 0;
    }
    TRACE_INFO(trace) << "Unloading plugins";
    long r = m_Instance->m_PluginManager->unloadPlugins();
    if (r != 0) {
        TRACE_ERROR(trace) << "Unable to unloading plugins ( err = " << r << " )";
    }
    delete m_Instance;
    m_Instance = nullptr;
    return errors.pass(r);
}

long Processor::getTableGroup(Data::Table::TableGroup& group) {
    Trace trace(Tracer::getInstance(Tracer::System), GetTableGroupScope);
    ErrorScope errors(trace);
    const ::Configuration::Configuration* configuration =
        ::Configuration::Configuration::getInstance();
    assert(configuration != nullptr);
    const ::Configuration::TableGroup* tables = configuration->getTableGroup();
    assert(tables != nullptr);
    assert(configuration->getDataProviders() != nullptr);

    long result = 0;
    group.reserve(group.size() + static_cast<std::size_t>(tables->getCount()));
    for (int i = 0; i < tables->getCount(); ++i) {
        const ::Configuration::Table* configured = tables->getAt(i);
        assert(configured != nullptr);
        auto table = std::make_unique<Data::Table>();
        table->m_Name = configured->getName();
        table->m_Version = configured->getVersion();
        table->m_Id = configured->getId();
        table->m_Class = configured->getClass();

        TRACE_INFO(trace) << "Getting data-providers for table " << table->m_Name;
        DataProviders dataProviders;
        long r = getTableDataProviders(configured->getDataProviderLinks(), dataProviders);
        if (r == 0) {
            TRACE_INFO(trace) << "Getting definition for table " << table->m_Name;
            r = getTableDefinition(configured->getColumns(), *table);
        }
        if (r != 0) {
            return errors.pass(r);
        }

        TRACE_INFO(trace) << "Retrieving values for table " << table->m_Name;
        if (getTableValues(dataProviders, configured->getColumns(), *table) == DataProviderFailed) {
            result = DataProviderFailed;
        }

        TRACE_INFO(trace) << "Table " << table->m_Name << " successfully computed";
        group.push_back(table.release());
    }
    return errors.pass(result);
}

long Processor::getTableDataProviders(const ::Configuration::DataProviderLinks* i_DataProviderLinks,
                                      DataProviders& dataProviders) {
    Trace trace(Tracer::getInstance(Tracer::System), GetTableDataProvidersScope);
    assert(i_DataProviderLinks != nullptr);
    const ::Configuration::DataProviders* configured =
        ::Configuration::Configuration::getInstance()->getDataProviders();
    assert(configured != nullptr);
    for (int i = 0; i < i_DataProviderLinks->getCount(); ++i) {
        const ::Configuration::DataProviderLink* link = i_DataProviderLinks->getAt(i);
        assert(link != nullptr);
        for (int j = 0; j < configured->getCount(); ++j) {
            const ::Configuration::DataProvider* provider = configured->getAt(j);
            assert(provider != nullptr);
            if (provider->getName() == link->getName()) {
                TRACE_INFO(trace) << "Adding data-provider " << provider->getName();
                dataProviders.push_back(provider);
                break;
            }
        }
    }
    return 0;
}

long Processor::getTableDefinition(const ::Configuration::Columns* i_Columns, Data::Table& table) {
    Trace trace(Tracer::getInstance(Tracer::System), GetTableDefinitionScope);
    assert(i_Columns != nullptr);
    const String keyText(L"true");
    for (int i = 0; i < i_Columns->getCount(); ++i) {
        const ::Configuration::Column* column = i_Columns->getAt(i);
        assert(column != nullptr);
        Data::Table::ColumnDefinition definition;
        definition.m_Name = column->getName();
        definition.m_Id = column->getId();
        definition.m_Type = column->getType();
        definition.m_Value = column->getValue();
        definition.m_IsKey = column->getIsKey().compareTo(keyText, 1) == 0;
        table.setColumnDefinition(static_cast<std::size_t>(i), definition);
    }
    return 0;
}

long Processor::getTableValues(DataProviders& dataProviders,
                               const ::Configuration::Columns* i_Columns, Data::Table& table) {
    Trace trace(Tracer::getInstance(Tracer::System), GetTableValuesScope);
    ErrorScope errors(trace);
    assert(i_Columns != nullptr);
    TRACE_INFO(trace) << "Getting info names";
    StringVector infoNames;
    infoNames.reserve(static_cast<std::size_t>(i_Columns->getCount()));
    for (int i = 0; i < i_Columns->getCount(); ++i) {
        assert(i_Columns->getAt(i) != nullptr);
        infoNames.push_back(i_Columns->getAt(i)->getInfoName());
    }

    long result = 0;
    for (const ::Configuration::DataProvider* provider : dataProviders) {
        assert(provider != nullptr);
        TRACE_INFO(trace) << "Filling table for data-provider " << provider->getName();
        if (fillTable(provider, infoNames, table) != 0) {
            TRACE_WARNING(trace) << "Unable to fill table for data-provider "
                                 << provider->getName();
            if (provider->getFailOnError().compareTo(L"true") == 0) {
                result = DataProviderFailed;
            }
        }
    }
    return errors.pass(result);
}

long Processor::fillTable(const ::Configuration::DataProvider* i_DataProvider,
                          const StringVector& infoNames, Data::Table& table) {
    Trace trace(Tracer::getInstance(Tracer::System), FillTableScope);
    ErrorScope errors(trace);
    assert(i_DataProvider != nullptr);
    PluginManager::ExpressionShell* listShell = nullptr;
    PluginManager::ExpressionShell* infoShell = nullptr;
    PluginSDK::VectorExpression* listExpression = nullptr;
    PluginSDK::ScalarExpression* infoExpression = nullptr;
    long r = resolveExpressions(i_DataProvider->getListOperand(), i_DataProvider->getInfoOperand(),
                                listShell, infoShell, listExpression, infoExpression);
    if (r != 0) {
        TRACE_ERROR(trace) << "Unable to get plugin expressions (err=" << r << ")";
        return errors.pass(r);
    }
    // Declared info first, so that the list expression is disposed of first.
    std::unique_ptr<PluginManager::ExpressionShell> infoOwner(infoShell);
    std::unique_ptr<PluginManager::ExpressionShell> listOwner(listShell);

    PluginSDK::StringVector codes;
    const String& type = i_DataProvider->getType();
    if (!type.isEmpty()) {
        r = PluginManager::safeSetProperty(listExpression, L"type", type.c_str());
    }
    if (r == 0) {
        r = PluginManager::safeEvaluate(listExpression, codes);
    }
    if (r != 0) {
        TRACE_ERROR(trace) << "Unable to get result from expression "
                           << i_DataProvider->getListOperand() << " ( err = " << r << ")";
        return QOR_FAIL(errors, r);
    }

    const std::size_t base = table.m_Rows.size();
    const std::size_t count = static_cast<std::size_t>(codes.size());
    table.m_Rows.reserve(base + count);
    String code;
    // One evaluator for all the rows: its buffers are reused from row to row.
    ValueEvaluator evaluator(infoExpression, code);
    const std::vector<InfoColumn> columns = infoColumns(infoNames);
    for (std::size_t i = 0; i < count; ++i) {
        code.wstr().assign(codes[static_cast<int>(i)].text());
        evaluator.codeChanged();
        TRACE_INFO(trace) << "Getting row for code " << code;
        Data::Table::Row row;
        computeRow(evaluator, i_DataProvider->getName(), static_cast<unsigned int>(base + i),
                   columns, row);
        table.setRow(base + i, std::move(row));
    }
    return 0;
}

long Processor::resolveExpressions(const String& listOperand, const String& infoOperand,
                                   PluginManager::ExpressionShell*& o_ListShell,
                                   PluginManager::ExpressionShell*& o_InfoShell,
                                   PluginSDK::VectorExpression*& o_ListExpression,
                                   PluginSDK::ScalarExpression*& o_InfoExpression) {
    Trace trace(Tracer::getInstance(Tracer::System), ResolveExpressionsScope);
    ErrorScope errors(trace);
    assert(m_PluginManager != nullptr);
    o_ListShell = nullptr;
    o_InfoShell = nullptr;
    o_ListExpression = nullptr;
    o_InfoExpression = nullptr;

    std::unique_ptr<PluginManager::ExpressionShell> listShell;
    PluginSDK::VectorExpression* listExpression = nullptr;
    long r =
        resolveExpression(*m_PluginManager, listOperand, PluginSDK::Expression::Vector, "Vector",
                          ListExpressionNotVector, trace, errors, listShell, listExpression);
    if (r != 0) {
        return r;
    }
    std::unique_ptr<PluginManager::ExpressionShell> infoShell;
    PluginSDK::ScalarExpression* infoExpression = nullptr;
    r = resolveExpression(*m_PluginManager, infoOperand, PluginSDK::Expression::Scalar, "Scalar",
                          InfoExpressionNotScalar, trace, errors, infoShell, infoExpression);
    if (r != 0) {
        return r;
    }

    o_ListShell = listShell.release();
    o_InfoShell = infoShell.release();
    o_ListExpression = listExpression;
    o_InfoExpression = infoExpression;
    return 0;
}

long Processor::getRowValues(const String& providerName, unsigned int position,
                             PluginSDK::ScalarExpression* i_InfoExpression, const String& code,
                             const StringVector& infoNames, StringVector& rowValues) {
    assert(i_InfoExpression != 0);
    ValueEvaluator evaluator(i_InfoExpression, code);
    computeRow(evaluator, providerName, position, infoColumns(infoNames), rowValues);
    return 0;
}

long Processor::getColumnValue(PluginSDK::ScalarExpression* i_InfoExpression, const String& code,
                               const String& field, String& value) {
    assert(i_InfoExpression != 0);
    ValueEvaluator evaluator(i_InfoExpression, code);
    long r = evaluator.evaluateField(propertyText(field));
    if (r == 0) {
        value.wstr().assign(evaluator.result());
    } else {
        value.wstr().clear();
    }
    return r;
}

long Processor::getCustomColumnValue(const String& providerName, unsigned int position,
                                     PluginSDK::ScalarExpression* i_InfoExpression,
                                     const String& code, const String& infoName, String& value) {
    assert(i_InfoExpression != 0);
    ValueEvaluator evaluator(i_InfoExpression, code);
    evaluator.customValue(providerName, position, infoName.wstr(), value.wstr());
    return 0;
}

void Processor::getMultiValues(PluginSDK::ScalarExpression* i_InfoExpression, const String& code,
                               const String& list, String& value) {
    assert(i_InfoExpression != 0);
    ValueEvaluator evaluator(i_InfoExpression, code);
    evaluator.evaluateList(list.wstr(), value.wstr());
}

void Processor::getMultiValue(PluginSDK::ScalarExpression* i_InfoExpression, const String& code,
                              const String& item, String& value) {
    assert(i_InfoExpression != 0);
    ValueEvaluator evaluator(i_InfoExpression, code);
    evaluator.appendItem(item.wstr(), value.wstr());
}

void Processor::getMd5Signature(const String& text, String& signature) {
    const std::string narrow = text.toChar();
    char* copy = i_strdup(narrow.c_str());
    const std::size_t held = copy != nullptr ? std::strlen(copy) : 0;
    const std::size_t length = std::min(static_cast<std::size_t>(text.length()), held);

    MD5Context context;
    unsigned char digest[16];
    md5_init(&context);
    md5_update(&context, reinterpret_cast<const unsigned char*>(copy != nullptr ? copy : ""),
               static_cast<unsigned int>(length));
    md5_final(&context, digest);

    char sMd5Value[33];
    md5_tostr(sMd5Value, digest);
    assert(sMd5Value[32] == 0);
    std::free(copy);
    signature.wstr().assign(sMd5Value, sMd5Value + 32);
}

}  // namespace Processor
