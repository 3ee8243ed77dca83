/*
 * Keeps two maps in step: loaded libraries by file name, and expression names pointing at the
 * plug-in that provides them. A load goes from the directory through init, configuration,
 * initialize and the plug-in's own listing, and that listing is what makes its expressions
 * reachable through getExpression. Calls into a plug-in go through guardedCall, so a throw turns
 * into a trace record and an error code. Unloading takes the map entries away first, then runs
 * cleanup, then releases the library. A shell handed out must be deleted before its plug-in is
 * unloaded, since its destructor calls back into that plug-in.
 */
#include "PluginManager/PluginManager.h"

#include "Common/Execution.h"
#include "PluginManager/PluginCall.h"
#include "PluginManager/PluginSafety.h"

#include <qor/ErrorManager.h>
#include <qor/Trace.h>
#include <qor/Trust.h>
#include <qor/Utf8.h>

#include <cassert>
#include <exception>
#include <iterator>
#include <string>

namespace PluginManager {

namespace {

const char* const LoadPluginsScope = "PluginManager::loadPlugins(String)";
const char* const LoadPluginScope = "PluginManager::loadPlugin(String, String)";
const char* const UnloadPluginsScope = "PluginManager::unloadPlugins()";
const char* const UnloadPluginScope = "PluginManager::unloadPlugin(String)";
const char* const GetExpressionScope = "PluginManager::getExpression(String, ExpressionShell**)";

// Runs one call into a plug-in; an exception it throws is traced as an error on trace and
// gives false (tearingDown: guardedCall).
template <typename Call>
bool callPlugin(const Trace& trace, const String& plugin, const char* operation, Call&& call,
                bool tearingDown = false) {
    PluginException exception;
    if (guardedCall(call, exception, tearingDown)) {
        return true;
    }
    TRACE_ERROR(trace) << "Plug-in " << plugin << " threw an exception from " << operation
                       << exception.suffix();
    return false;
}

// Evaluates an expression of either kind; a throwing evaluate is an error record in scope.
template <class Expression, class Result>
long evaluateGuarded(Expression* expression, Result& o_Result, const char* scope) {
    assert(expression != nullptr);
    // Keeps the expression's own code when evaluate returns normally, so a failure the plug-in
    // reports itself reaches the caller unchanged and without a record from here.
    long result = 0;
    PluginException exception;
    if (guardedCall([&] { result = expression->evaluate(o_Result); }, exception)) {
        return result;
    }
    Trace trace(Tracer::getInstance(Tracer::System), scope);
    TRACE_ERROR(trace) << "expression threw an exception from evaluate: " << exception.text();
    return PluginCallFailed;
}

}  // namespace

// Null until create and again after destroy; getInstance hands it out as it is, so its callers
// must be ready for null.
PluginManager* PluginManager::m_Instance = nullptr;

// A null plug-in means there is nothing to dispose of. Otherwise the expression goes back to the
// plug-in that made it, which therefore has to be loaded still. The call is guarded because an
// exception leaving a destructor would end the process.
ExpressionShell::~ExpressionShell() {
    if (m_Plugin == nullptr) {
        return;
    }
    PluginException exception;
    if (!guardedCall([this] { m_Plugin->disposeExpression(m_Expression); }, exception, true)) {
        Trace trace(Tracer::getInstance(Tracer::System), "ExpressionShell::~ExpressionShell()");
        TRACE_ERROR(trace) << "plugin threw an exception from disposeExpression: "
                           << exception.text();
    }
}

PluginManager* PluginManager::create() {
    if (m_Instance == nullptr) {
        m_Instance = new PluginManager();
    }
    return m_Instance;
}

void PluginManager::destroy() {
    delete m_Instance;
    m_Instance = nullptr;
}

PluginManager::~PluginManager() {
    // After a scan the processor has unloaded everything: then there is nothing to trace.
    if (!m_Libraries.empty()) {
        static_cast<void>(unloadPlugins());
    }
    m_Expressions.clear();
    m_Libraries.clear();
}

int PluginManager::_FileFilter::accept(const String&, const String& name) const {
    return name.endsWith(m_Extension);
}

// Checks the configuration before it touches the plug-ins already loaded, so a call without one
// changes nothing. From the unloading on, a failure leaves the manager empty. A plug-in that fails
// to load is traced and skipped: with three files of which one fails, two stay loaded and the
// result is 0.
long PluginManager::loadPlugins(String directory) {
    Trace trace(Tracer::getInstance(Tracer::System), LoadPluginsScope);
    ErrorScope errors(trace);

    const ::Configuration::Configuration* configuration =
        ::Configuration::Configuration::getInstance();
    if (configuration == nullptr) {
        return QOR_FAIL(errors, NoConfiguration);
    }

    // What went wrong unloading the previous plug-ins is traced; this load starts afresh.
    static_cast<void>(unloadPlugins());

    File pluginsDirectory(directory, nullptr);
    if (!pluginsDirectory.exists()) {
        TRACE_INFO(trace) << "Plug-ins directory " << directory << " does not exist";
        return QOR_FAIL(errors, DirectoryMissing);
    }

    // As root the directory is judged before its names are listed. The returned descriptor is
    // dropped at once, as this is an early check of the directory as a whole; PluginLibrary checks
    // again for each file it loads.
    if (Trust::isRoot()) {
        // A directory that cannot be opened is left to the listing, which reports it.
        std::string resolved;
        std::string refusal;
        std::string failure;
        openPluginDirectory(directory.toPath(), resolved, refusal, failure);
        if (!refusal.empty()) {
            TRACE_ERROR(trace) << refusal;
            return QOR_FAIL(errors, DirectoryUnreadable);
        }
    }

    ObjectArray<String> names;
    _FileFilter filter(PLUGIN_EXTENSION);
    if (pluginsDirectory.list(names, &filter) != 0) {
        TRACE_ERROR(trace) << "Unable to access plug-in directory " << directory;
        return QOR_FAIL(errors, DirectoryUnreadable);
    }
    if (names.getCount() == 0) {
        TRACE_ERROR(trace) << "No plug-ins found in directory " << directory;
        return QOR_FAIL(errors, NoPluginsFound);
    }

    TRACE_INFO(trace) << "Found " << names.getCount() << " plug-in(s)";
    for (const String& name : names) {
        TRACE_INFO(trace) << "Loading plug-in " << name;
        long result = loadPlugin(directory, name, configuration);
        if (result != 0) {
            TRACE_ERROR(trace) << "Unable to load plug-in " << name << " err = " << result;
        }
    }
    return 0;
}

// Goes through init, getName, the properties, setInterruptSignaler, initialize and
// listExpressions, in that order; prepared turns false at the first call that throws and the rest
// are skipped. The name is the library's file name, which is the key of m_Libraries, while the
// configuration knows the plug-in by the name it gives itself.
long PluginManager::loadPlugin(String directory, String name,
                               const ::Configuration::Configuration* configuration) {
    Trace trace(Tracer::getInstance(Tracer::System), LoadPluginScope);
    ErrorScope errors(trace);
    assert(configuration != nullptr);

    // The same file name loaded again replaces the earlier plug-in. Without this step the
    // assignment to m_Libraries below would overwrite the old pointer, and that library would
    // never be released.
    if (m_Libraries.count(name) != 0) {
        static_cast<void>(unloadPlugin(name));
    }

    PluginLibrary* library = new PluginLibrary(directory, name);
    long result = library->init();
    if (result == PluginUntrusted) {
        TRACE_ERROR(trace) << library->getFailure();
    } else if (result != 0) {
        TRACE_ERROR(trace) << "Plug-in " << name << ": " << library->getFailure();
    }
    if (result != 0) {
        delete library;
        return QOR_FAIL(errors, result);
    }
    // Entered before the first guarded call, because unloadPlugin finds the library through this
    // map when one of those calls throws.
    m_Libraries[name] = library;
    PluginSDK::Plugin* plugin = library->getPlugin();

    String ownName;
    const PluginSDK::StringVector* expressionNames = nullptr;
    bool prepared = callPlugin(trace, name, "getName", [&] {
        const wchar_t* text = plugin->getName();
        ownName = String(text != nullptr ? text : L"");
    });
    if (prepared) {
        TRACE_INFO(trace) << "Setting configuration properties for plugin " << ownName;
        const ::Configuration::Plugin* settings = configuration->getPlugin(ownName);
        if (settings == nullptr) {
            TRACE_WARNING(trace) << "Unable to get configuration properties for plugin " << ownName;
        } else {
            for (int i = 0; prepared && i < settings->getAttributeCount(); ++i) {
                const ::Configuration::Attribute* attribute = settings->getAttributeAt(i);
                TRACE_INFO(trace) << attribute->getName() << " = " << attribute->getValue();
                prepared = callPlugin(trace, name, "setProperty", [&] {
                    plugin->setProperty(attribute->getName().c_str(),
                                        attribute->getValue().c_str());
                });
            }
        }
    }
    // Handed over ahead of initialize, so the plug-in can already ask about an interrupt while it
    // starts up.
    prepared = prepared && callPlugin(trace, name, "setInterruptSignaler", [&] {
                   plugin->setInterruptSignaler(&Common::Execution::isInterrupted);
               });
    long initialized = 0;
    prepared = prepared &&
               callPlugin(trace, name, "initialize", [&] { initialized = plugin->initialize(); });
    if (prepared && initialized != 0) {
        // The plug-in stays loaded: what its expressions give, with their own failures, is
        // what the scan reports.
        TRACE_WARNING(trace) << "Plug-in " << name << ": initialize returned " << initialized
                             << "; its expressions are used all the same";
    }
    // Keeps the address of the plug-in's own list, not a copy; it is read until the end of this
    // method, and the check below returns before a null pointer could be used.
    prepared = prepared && callPlugin(trace, name, "listExpressions",
                                      [&] { expressionNames = &plugin->listExpressions(); });
    if (!prepared) {
        // The failed call is what this load reports.
        static_cast<void>(unloadPlugin(name));
        return QOR_FAIL(errors, PluginCallFailed);
    }

    // emplace leaves an existing entry alone, so the plug-in loaded first keeps a name that two of
    // them list. If A and then B list the same name, it leads to A; unloading A removes the name,
    // and B does not take it over.
    for (int i = 0; i < expressionNames->size(); ++i) {
        m_Expressions.emplace(String((*expressionNames)[i]), plugin);
    }
    if (trace.isOn(Tracer::Warning)) {
        // The listing's own line feeds are its layout; the names in it are escaped.
        Trace::Record listing(trace, Tracer::Warning, __FILE__, __LINE__);
        listing << Trace::lineBreak << "Expressions supported by plugin [" << name
                << "]:" << Trace::lineBreak;
        for (int i = 0; i < expressionNames->size(); ++i) {
            listing << " --> [ " << (*expressionNames)[i] << " ]" << Trace::lineBreak;
        }
    }
    return 0;
}

// Goes from the expression name to its plug-in and from there, by comparing pointers, to the
// library that holds the table. The table speaks for one expression, named in UTF-8, so another
// expression of the same plug-in gives null here.
const PluginSDK::FieldTable* PluginManager::getFieldTable(const String& expression) const {
    const auto found = m_Expressions.find(expression);
    if (found == m_Expressions.end()) {
        return nullptr;
    }
    for (const auto& [name, library] : m_Libraries) {
        if (library->getPlugin() != found->second) {
            continue;
        }
        const PluginSDK::FieldTable* table = library->getFieldTable();
        return table != nullptr && table->expression != nullptr &&
                       toUtf8(expression.wstr()) == table->expression
                   ? table
                   : nullptr;
    }
    return nullptr;
}

// Can fail in three ways besides an unknown name: the plug-in throws, returns a nonzero code, or
// returns 0 without an expression. The last becomes PluginCallFailed, so a caller that gets 0 can
// use the shell's expression without a null check.
long PluginManager::getExpression(const String& name, ExpressionShell** o_Shell) const {
    Trace trace(Tracer::getInstance(Tracer::System), GetExpressionScope);
    ErrorScope errors(trace);
    assert(o_Shell != nullptr);

    auto found = m_Expressions.find(name);
    if (found == m_Expressions.end()) {
        TRACE_ERROR(trace) << "Expression could not be resolved: " << name;
        return QOR_FAIL(errors, ExpressionUnresolved);
    }

    PluginSDK::Plugin* plugin = found->second;
    PluginSDK::Expression* expression = nullptr;
    long result = 0;
    PluginException exception;
    if (!guardedCall([&] { result = plugin->getExpression(name.c_str(), expression); },
                     exception)) {
        TRACE_ERROR(trace) << "plugin threw an exception from getExpression: " << exception.text();
        result = PluginCallFailed;
    } else if (result == 0 && expression == nullptr) {
        TRACE_ERROR(trace) << "plugin gave no expression with success: " << name;
        result = PluginCallFailed;
    }
    if (result != 0) {
        TRACE_ERROR(trace) << "plugin failed while getting expression: " << name;
        return QOR_FAIL(errors, result);
    }

    *o_Shell = new ExpressionShell(expression, plugin);
    TRACE_INFO(trace) << "obtained expression: " << name;
    return 0;
}

long PluginManager::unloadPlugins() {
    Trace trace(Tracer::getInstance(Tracer::System), UnloadPluginsScope);
    if (m_Libraries.empty()) {
        TRACE_INFO(trace) << "No loaded plug-ins ";
        return 0;
    }
    TRACE_INFO(trace) << "Unloading " << static_cast<unsigned long>(m_Libraries.size())
                      << " plug-in(s)";
    // Takes the first entry afresh each time, since unloadPlugin erases it and an iterator kept
    // here would be left dangling. The name is copied for the same reason. The loop ends because
    // the entry is erased before any call into the plug-in.
    while (!m_Libraries.empty()) {
        const String name = m_Libraries.begin()->first;
        TRACE_INFO(trace) << "Unloading plug-in " << name;
        // Loaded, so it unloads; a throwing cleanup is traced and the plug-in still goes.
        static_cast<void>(unloadPlugin(name));
    }
    return 0;
}

// Takes the library and its expression names out of the maps first, so nothing can look the
// plug-in up while it is being torn down. cleanup comes before releasePlugin, which destroys the
// plug-in and unloads its code. Neither a throw from cleanup nor a failed release stops the
// sequence, and the result is still 0.
long PluginManager::unloadPlugin(String name) {
    auto found = m_Libraries.find(name);
    if (found == m_Libraries.end()) {
        return PluginNotLoaded;
    }
    Trace trace(Tracer::getInstance(Tracer::System), UnloadPluginScope);
    PluginLibrary* library = found->second;
    m_Libraries.erase(found);

    PluginSDK::Plugin* plugin = library->getPlugin();
    for (auto entry = m_Expressions.begin(); entry != m_Expressions.end();) {
        entry = entry->second == plugin ? m_Expressions.erase(entry) : std::next(entry);
    }
    callPlugin(
        trace, name, "cleanup", [plugin] { plugin->cleanup(); }, true);
    if (library->releasePlugin() != 0) {
        TRACE_ERROR(trace) << "Plug-in " << name << ": " << library->getFailure();
    }
    delete library;
    return 0;
}

ObjectArray<String> PluginManager::getLoadedPlugins() const {
    ObjectArray<String> names;
    for (const auto& entry : m_Libraries) {
        names.add(entry.first);
    }
    return names;
}

long safeEvaluate(PluginSDK::VectorExpression* expression, PluginSDK::StringVector& o_Result) {
    return evaluateGuarded(expression, o_Result, "PluginManager::safeEvaluate(VectorExpression*)");
}

long safeEvaluate(PluginSDK::ScalarExpression* expression, PluginSDK::String& o_Result) {
    return evaluateGuarded(expression, o_Result, "PluginManager::safeEvaluate(ScalarExpression*)");
}

// Null stands for the empty text; a wstring_view cannot be built from a null pointer.
long safeSetProperty(PluginSDK::Expression* expression, const wchar_t* name, const wchar_t* value) {
    return safeSetProperty(expression, std::wstring_view(name != nullptr ? name : L""),
                           std::wstring_view(value != nullptr ? value : L""));
}

long safeSetProperty(PluginSDK::Expression* expression, std::wstring_view name,
                     std::wstring_view value) {
    assert(expression != nullptr);
    PluginException exception;
    if (guardedCall([&] { expression->setProperty(name, value); }, exception)) {
        return 0;
    }
    Trace trace(Tracer::getInstance(Tracer::System), "PluginManager::safeSetProperty(Expression*)");
    TRACE_ERROR(trace) << "expression threw an exception from setProperty "
                       << String(name.data(), name.size()) << ": " << exception.text();
    return PluginCallFailed;
}

}  // namespace PluginManager
