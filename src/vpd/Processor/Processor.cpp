/*
 * Builds the configured tables from what the plug-ins deliver. initialize has to succeed first: it
 * loads the plug-ins and creates the single instance that cleanup later removes. getTableGroup
 * then takes each table through its providers, its column definitions and its values; for a
 * provider, a list expression yields codes, each code becomes one row, and an info expression
 * supplies the row's fields. Column info names that begin with ## are macros, worked out here from
 * literals, the code and fields. While a provider is read, a ValueSource carries the expression,
 * the current code and the reused buffers through the value methods.
 */
#include "Processor/Processor.h"

#include "Common/Configuration/Configuration.h"
#include "PluginManager/PluginCall.h"
#include "Processor/md5.h"

#include <qor/ErrorManager.h>
#include <qor/Trace.h>
#include <qor/Utf8.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
    // getExpression gives a raw shell that the caller must delete, so it goes straight into
    // o_Shell. o_Expression points to that shell's expression and is valid only as long as the
    // shell lives.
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
    // The length test has to come first: with a shorter text the subtraction would wrap round to a
    // huge position and compare would throw.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An info name that begins with this is handled as a macro, any other as a plain field name.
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

// The list between the opening and the closing ")##" of a macro; false when the name does not
// end with ")##".
bool listBetween(const std::wstring& infoName, std::size_t openingLength,
                 std::wstring_view& o_List) {
    // The caller must have matched the opening before. In ##value(a,b)## the opening takes 8 and
    // the closing 3 of the 14 characters, which leaves the 3 characters a,b from position 8.
    // ##value()## has exactly 11 and gives an empty list. The view points into infoName, which has
    // to outlive it.
    if (infoName.size() < openingLength + ListEnd.size() || !endsWith(infoName, ListEnd)) {
        return false;
    }
    o_List = std::wstring_view(infoName).substr(openingLength,
                                                infoName.size() - openingLength - ListEnd.size());
    return true;
}

// Calls each with every item of a macro's list: split at commas, but a list that starts with
// one is a single item.
template <typename Each>
void forEachItem(std::wstring_view list, Each each) {
    std::size_t scan = 0;
    for (;;) {
        const std::size_t comma = list.find(L',', scan);
        // A comma at position 0 can only be met in the first round, as later searches start behind
        // a comma. So a,b gives a and b; ,a,b is passed on whole; a, gives a and an empty item,
        // and an empty list gives one empty item.
        if (comma == std::wstring_view::npos || comma == 0) {
            each(list.substr(scan));
            return;
        }
        each(list.substr(scan, comma - scan));
        scan = comma + 1;
    }
}

bool isLiteral(std::wstring_view item) {
    return !item.empty() && item.front() == L'\'' && item.back() == L'\'';
}

// The fields a column asks for: its info name, or the field items of a value, concatenation
// or signature macro (none for any other macro).
std::vector<std::wstring_view> columnFields(const std::wstring& infoName) {
    // The views point into infoName, so it has to outlive the result.
    // ##concat('SN-',serial,code)## gives just serial; ##position(row)## and a macro without its
    // closing )## give nothing to check.
    if (!startsWith(infoName, MacroStart)) {
        return {infoName};
    }
    const std::wstring_view openings[] = {ValueStart, ConcatStart, Md5Start};
    const auto* opening =
        std::find_if(std::begin(openings), std::end(openings),
                     [&](std::wstring_view o) { return startsWith(infoName, o); });
    std::vector<std::wstring_view> fields;
    std::wstring_view list;
    if (opening == std::end(openings) || !listBetween(infoName, opening->size(), list)) {
        return fields;
    }
    forEachItem(list, [&fields](std::wstring_view item) {
        if (!isLiteral(item) && item != CodeItem) {
            fields.push_back(item);
        }
    });
    return fields;
}

// Whether the info expression has the field: true unless its plug-in declares every field it
// has and this name is not among them.
bool hasField(const PluginManager::PluginManager& plugins, const String& expression,
              const std::string& field) {
    const PluginSDK::FieldTable* table = plugins.getFieldTable(expression);
    // In doubt the field counts as known: without a table nothing is known about the plug-in's
    // fields, and with otherFields set the listed ones are not the whole set. That keeps the
    // warning for names that a complete declaration rules out.
    if (table == nullptr || table->otherFields != nullptr) {
        return true;
    }
    for (std::size_t i = 0; i < table->count; ++i) {
        if (field == table->fields[i].name) {
            return true;
        }
    }
    return false;
}

// One warning record per field of the column that none of the table's info expressions has.
void warnOfUnknownFields(const PluginManager::PluginManager& plugins,
                         const std::vector<const String*>& expressions,
                         const ::Configuration::Table& table, const ::Configuration::Column& column,
                         const Trace& trace) {
    for (const std::wstring_view name : columnFields(column.getInfoName().wstr())) {
        const std::string field = toUtf8(name);
        // A field is reported when it is missing from each of the expressions; with two providers,
        // one that has it is enough to keep quiet.
        if (std::none_of(expressions.begin(), expressions.end(),
                         [&](const String* e) { return hasField(plugins, *e, field); })) {
            TRACE_WARNING(trace) << "the column " << column.getName() << " of the table "
                                 << table.getName() << " asks for the field \""
                                 << String(name.data(), name.size()) << "\", which no plug-in has";
        }
    }
}

// One warning record per column field that none of its table's providers has: its values
// would all be missing, which looks like an empty source rather than a mistyped name.
void warnOfUnknownFields(const PluginManager::PluginManager& plugins,
                         const ::Configuration::Configuration& configuration, const Trace& trace) {
    const ::Configuration::TableGroup* tables = configuration.getTableGroup();
    const ::Configuration::DataProviders* providers = configuration.getDataProviders();
    if (tables == nullptr || providers == nullptr) {
        return;
    }
    for (int t = 0; t < tables->getCount(); ++t) {
        const ::Configuration::Table* table = tables->getAt(t);
        std::vector<const String*> expressions;
        const ::Configuration::DataProviderLinks* links = table->getDataProviderLinks();
        for (int l = 0; links != nullptr && l < links->getCount(); ++l) {
            for (int p = 0; p < providers->getCount(); ++p) {
                if (providers->getAt(p)->getName() == links->getAt(l)->getName()) {
                    expressions.push_back(&providers->getAt(p)->getInfoOperand());
                    break;
                }
            }
        }
        const ::Configuration::Columns* columns = table->getColumns();
        // Without expressions the check is skipped: none_of is true for an empty range, so each
        // field would be reported.
        for (int c = 0; columns != nullptr && !expressions.empty() && c < columns->getCount();
             ++c) {
            warnOfUnknownFields(plugins, expressions, *table, *columns->getAt(c), trace);
        }
    }
}

// A property value as the plug-in sees it: the text up to its first NUL.
std::wstring_view propertyText(std::wstring_view text) {
    return text.substr(0, text.find(L'\0'));
}

// The same for a NUL-terminated text.
std::wstring_view propertyText(const std::wstring& text) {
    return std::wstring_view(text.c_str());
}

}  // namespace

// What a provider's values are worked out with: the expression, which it does not own, the code of
// the current row, and buffers that are used again between evaluations. The code is held by
// pointer and by view, so the String given to setCode has to stay alive and unchanged until the
// next setCode. After the one-argument constructor, setCode must run before a value is asked for.
struct Processor::ValueSource {
    explicit ValueSource(PluginSDK::ScalarExpression* expression) : m_Expression(expression) {}
    ValueSource(PluginSDK::ScalarExpression* i_InfoExpression, const String& code)
        : m_Expression(i_InfoExpression) {
        assert(i_InfoExpression != 0);
        setCode(code);
    }

    // The code of the next values: measured once for all the columns of a row.
    void setCode(const String& code) {
        m_Code = &code;
        m_CodeText = propertyText(code.wstr());
    }

    PluginSDK::ScalarExpression* m_Expression;
    // The code in full, used for the code item of a macro, whereas m_CodeText is the part up to
    // the first NUL that the plug-in gets.
    const String* m_Code = nullptr;
    std::wstring_view m_CodeText;
    PluginSDK::String m_Result;
    // A field item's value on its way into its list's value.
    String m_Item;
};

// One column's info name, classified ahead of the rows. infoName and field both refer to the
// caller's string; field is used for plain columns only, since a macro finds its fields in its own
// list.
struct Processor::InfoColumn {
    const std::wstring* infoName;
    bool isMacro;
    std::wstring_view field;
};

// Works the names out once, so that fillTable need not do it again for each row. The result refers
// to the strings in infoNames, which must neither change nor go away while it is in use.
Processor::InfoColumns Processor::infoColumns(const StringVector& infoNames) {
    InfoColumns columns;
    columns.reserve(infoNames.size());
    for (const String& infoName : infoNames) {
        columns.push_back({&infoName.wstr(), startsWith(infoName.wstr(), MacroStart),
                           propertyText(infoName.wstr())});
    }
    return columns;
}

// Does nothing when an instance exists. The instance is made only after loadPlugins has succeeded,
// so after a failure the next call tries the whole load again; create then gives back the plug-in
// manager that is still there.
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
    // The name is appended as it is, so the application path has to end with its separator:
    // /opt/app/ gives /opt/app/plugins.
    directory.concat(L"plugins");
    TRACE_INFO(trace) << "Loading plugins from directory " << directory;
    long r = pluginManager->loadPlugins(directory);
    if (r != 0) {
        TRACE_ERROR(trace) << "Unable to load plugins from directory " << directory
                           << " ( err = " << r << " )";
        return errors.pass(r);
    }
    // Possible only now, as the field tables come from loaded plug-ins. It adds warnings and does
    // not change the result.
    if (configuration != nullptr) {
        warnOfUnknownFields(*pluginManager, *configuration, trace);
    }
    m_Instance = new Processor();
    m_Instance->m_PluginManager = pluginManager;
    TRACE_INFO(trace) << "Processor successfully created";
    return 0;
}

// The counterpart of initialize, and 0 without an instance. The instance goes even when unloading
// reports an error, which is then passed on. The plug-in manager itself is not destroyed here, so
// a later initialize can load into it again.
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

// Appends one table per configured table, in the configuration's order. The configuration, its
// tables and its data providers must be there, as the asserts state. A failure in the providers or
// the definition ends the run and leaves the tables added so far in group; a failed data provider
// does not, it can only make the final result DataProviderFailed, and its table is added all the
// same.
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
    // Room is made up front, so that push_back below need not grow the group after release has
    // given up the table, when a failed growth would leave the table without an owner.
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

// The order of the links decides the order of the providers, and with it the order of the rows.
// The first provider of a matching name is taken; a link without a match is skipped with no error,
// and a name linked twice brings its rows twice. The pointers belong to the configuration.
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

// Column i gets definition i, the same index under which getTableValues collects the info names
// and getRowValues stores the values, so the three have to keep one order.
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

// Lets the providers fill the same table one after the other. A provider that fails does not keep
// the next from running, and only one whose failOnError is true turns the result into
// DataProviderFailed; for the others it stays as it was.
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

// Evaluates the list expression to get the codes, then adds one row per code with the info
// expression. An error code is returned only before the first row is added: from there on, a field
// that cannot be read just leaves its value empty.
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

    // Rows of earlier providers stay, and numbering goes on behind them: after 3 rows the next
    // provider's first row has index and position 3. The position counts from 0 over the whole
    // table.
    const std::size_t base = table.m_Rows.size();
    const std::size_t count = static_cast<std::size_t>(codes.size());
    table.m_Rows.reserve(base + count);
    String code;
    // One source for all the rows: its buffers are reused from row to row.
    ValueSource source(infoExpression);
    const InfoColumns columns = infoColumns(infoNames);
    for (std::size_t i = 0; i < count; ++i) {
        // The code vector is not read again: its texts are taken, not copied, and the room of
        // the code before is given back, for the values of the rows to come.
        std::wstring& taken = codes[static_cast<int>(i)].text();
        code.wstr().swap(taken);
        std::wstring().swap(taken);
        // Has to follow the swaps, because the source keeps a view of the code's characters, which
        // the first swap replaces.
        source.setCode(code);
        TRACE_INFO(trace) << "Getting row for code " << code;
        Data::Table::Row row;
        getRowValues(i_DataProvider->getName(), static_cast<unsigned int>(base + i), source,
                     columns, row);
        table.setRow(base + i, std::move(row));
    }
    return 0;
}

// Gives both expressions or none: the outputs start as null and are set only when the two lookups
// have succeeded. When the info operand fails, the local listShell disposes of the list expression
// on return. On success the caller owns the two shells, and the expression pointers live no longer
// than these.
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

// For a single row from plain arguments: it wraps them in a ValueSource of its own, so buffers are
// reused within this row but not beyond it. The result is 0 even when a field fails, which shows
// as an empty value.
long Processor::getRowValues(const String& providerName, unsigned int position,
                             PluginSDK::ScalarExpression* i_InfoExpression, const String& code,
                             const StringVector& infoNames, StringVector& rowValues) {
    ValueSource source(i_InfoExpression, code);
    getRowValues(providerName, position, source, infoColumns(infoNames), rowValues);
    return 0;
}

// Gives one value per column in column order, also for a failed field or an unknown macro;
// skipping one would shift the later values under the wrong columns.
void Processor::getRowValues(const String& providerName, unsigned int position, ValueSource& source,
                             const InfoColumns& columns, StringVector& rowValues) {
    rowValues.clear();
    rowValues.reserve(columns.size());
    for (const InfoColumn& column : columns) {
        String& value = rowValues.emplace_back();
        if (column.isMacro) {
            getCustomColumnValue(providerName, position, source, *column.infoName, value);
        } else {
            // A failed evaluation has left the value empty, which is all a row needs.
            static_cast<void>(getColumnValue(source, column.field, value));
        }
    }
}

// Cuts the field at its first NUL before passing it on; the overload below uses its view as given,
// so its callers have to cut.
long Processor::getColumnValue(PluginSDK::ScalarExpression* i_InfoExpression, const String& code,
                               const String& field, String& value) {
    ValueSource source(i_InfoExpression, code);
    return getColumnValue(source, propertyText(field.wstr()), value);
}

// Hands the info expression two properties, first code and then field, and then evaluates it. The
// first nonzero code stops the sequence and is returned, and value is then emptied, so no older
// text shows through.
long Processor::getColumnValue(ValueSource& source, std::wstring_view field, String& value) {
    long r = PluginManager::safeSetProperty(source.m_Expression, CodeProperty, source.m_CodeText);
    if (r == 0) {
        r = PluginManager::safeSetProperty(source.m_Expression, FieldProperty, field);
    }
    if (r == 0) {
        // Every evaluation starts from an empty string, as a fresh one would.
        source.m_Result.clear();
        r = PluginManager::safeEvaluate(source.m_Expression, source.m_Result);
    }
    if (r == 0) {
        // A copy, not the result's buffer: a plug-in's buffer grown from empty costs more than
        // the copy (measured), and may be far larger than its text.
        value.wstr().assign(source.m_Result.text());
    } else {
        value.wstr().clear();
    }
    return r;
}

long Processor::getCustomColumnValue(const String& providerName, unsigned int position,
                                     PluginSDK::ScalarExpression* i_InfoExpression,
                                     const String& code, const String& infoName, String& value) {
    ValueSource source(i_InfoExpression, code);
    getCustomColumnValue(providerName, position, source, infoName.wstr(), value);
    return 0;
}

// Picks the macro by its opening, and for position and provider by the whole name. value and
// concat are worked out alike; md5 signs the text that the same list would give there. An unknown
// macro, or a list without its closing )##, leaves the value empty and reports nothing.
void Processor::getCustomColumnValue(const String& providerName, unsigned int position,
                                     ValueSource& source, const std::wstring& infoName,
                                     String& value) {
    value.wstr().clear();
    std::wstring_view list;
    if (startsWith(infoName, ValueStart)) {
        if (listBetween(infoName, ValueStart.size(), list)) {
            getMultiValues(source, list, value);
        }
    } else if (startsWith(infoName, ConcatStart)) {
        if (listBetween(infoName, ConcatStart.size(), list)) {
            getMultiValues(source, list, value);
        }
    } else if (startsWith(infoName, Md5Start)) {
        if (listBetween(infoName, Md5Start.size(), list)) {
            String text;
            getMultiValues(source, list, text);
            getMd5Signature(text, value);
        }
    } else if (infoName == PositionMacro) {
        value.wstr() = std::to_wstring(position);
    } else if (infoName == ProviderMacro) {
        value.wstr() = providerName.wstr();
    }
}

void Processor::getMultiValues(PluginSDK::ScalarExpression* i_InfoExpression, const String& code,
                               const String& list, String& value) {
    ValueSource source(i_InfoExpression, code);
    getMultiValues(source, list.wstr(), value);
}

// Joins the items without a separator. With code 7, the list 'SN-',code gives SN- and then 7, so
// value becomes SN-7. A field that fails is left out and the rest still join.
void Processor::getMultiValues(ValueSource& source, std::wstring_view list, String& value) {
    value.wstr().clear();
    forEachItem(list, [&](std::wstring_view item) { getMultiValue(source, item, value); });
}

void Processor::getMultiValue(PluginSDK::ScalarExpression* i_InfoExpression, const String& code,
                              const String& item, String& value) {
    ValueSource source(i_InfoExpression, code);
    getMultiValue(source, item.wstr(), value);
}

void Processor::getMultiValue(ValueSource& source, std::wstring_view item, String& value) {
    std::wstring& out = value.wstr();
    if (isLiteral(item)) {
        // The quotes are dropped: 'SN-' has 5 characters, of which the 3 from position 1 are
        // added. A lone quote also counts as a literal, being both first and last character; its
        // size minus 2 would wrap round to a huge length, so it adds nothing.
        if (item.size() > 1) {
            out.append(item.data() + 1, item.size() - 2);
        }
    } else if (item == CodeItem) {
        out.append(source.m_Code->wstr());
    } else if (getColumnValue(source, propertyText(item), source.m_Item) == 0) {
        // Read into m_Item first, because getColumnValue overwrites its target and would wipe the
        // items already joined in value.
        out.append(source.m_Item.wstr());
    }
}

void Processor::getMd5Signature(const String& text, String& signature) {
    const std::string narrow = text.toChar();
    char* copy = i_strdup(narrow.c_str());
    // A null copy counts as empty text. The smaller of the two lengths is used, so md5_update does
    // not read past the copy's terminator.
    const std::size_t held = copy != nullptr ? std::strlen(copy) : 0;
    const std::size_t length = std::min(static_cast<std::size_t>(text.length()), held);

    MD5Context context;
    unsigned char digest[16];
    md5_init(&context);
    md5_update(&context, reinterpret_cast<const unsigned char*>(copy != nullptr ? copy : ""),
               static_cast<unsigned int>(length));
    md5_final(&context, digest);

    // 16 digest bytes at two hex digits each make 32 characters, plus the terminating NUL.
    char sMd5Value[33];
    md5_tostr(sMd5Value, digest);
    assert(sMd5Value[32] == 0);
    std::free(copy);
    signature.wstr().assign(sMd5Value, sMd5Value + 32);
}

}  // namespace Processor
