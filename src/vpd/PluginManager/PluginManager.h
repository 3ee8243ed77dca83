// PluginManager::PluginManager: loads the plug-ins of the plug-ins directory, configures and
// lists them, hands out their expressions by name and unloads them in name order.
//
// No exception thrown by a plug-in leaves this module: a throwing call is traced as an error
// and becomes PluginCallFailed (-1608). A plug-in that throws while it is
// being loaded is unloaded again and counts as not loaded.
//
// When a plug-in is unloaded, the expression names it provides leave m_Expressions with it, so
// a name never leads to an unloaded plug-in and loadPlugins can run again.
#pragma once

#include "Common/Configuration/Configuration.h"
#include "PluginManager/PluginLibrary.h"

#include <qor/File.h>
#include <qor/ObjectArray.h>
#include <qor/PluginSDK.h>
#include <qor/String.h>

#include <map>
#include <string_view>

namespace PluginManager {

// A plug-in's expression paired with the plug-in that made it; deleting the shell disposes of
// the expression through that plug-in.
class ExpressionShell {
public:
    ExpressionShell(PluginSDK::Expression* expression, PluginSDK::Plugin* plugin)
        : m_Expression(expression), m_Plugin(plugin) {}
    ~ExpressionShell();
    ExpressionShell(const ExpressionShell&) = delete;
    ExpressionShell& operator=(const ExpressionShell&) = delete;

    PluginSDK::Expression* getExpression() const { return m_Expression; }
    PluginSDK::Plugin* getPlugin() const { return m_Plugin; }

private:
    PluginSDK::Expression* m_Expression;
    PluginSDK::Plugin* m_Plugin;
};

class PluginManager {
public:
    // The singleton; create makes it (both maps empty) when absent; destroy deletes it.
    static PluginManager* getInstance() { return m_Instance; }
    static PluginManager* create();
    static void destroy();

    // Unloads every plug-in still loaded.
    ~PluginManager();
    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;

    // Loads every plug-in of directory, in the listing's (ascending) order. 0 also when some
    // or all plug-ins fail; -1001 without a configuration, -1602 for a missing directory,
    // -1606 when it cannot be listed, -1603 when it holds no plug-in file. Running as root,
    // a directory that others than root may change is not used either: -1606, as a scan
    // without one trusted plug-in is no scan.
    [[nodiscard]] long loadPlugins(String directory);
    // Loads, configures, initialises and lists one plug-in. 0, or the code of
    // PluginLibrary::init (PluginUntrusted: the record names the file and why), or
    // PluginCallFailed when the plug-in threw.
    [[nodiscard]] long loadPlugin(String directory, String name,
                                  const ::Configuration::Configuration* configuration);
    // A new shell on the expression of exactly this name (case matters); the caller deletes
    // it. -1607 when no loaded plug-in lists the name, otherwise the plug-in's own failure
    // code; o_Shell is touched only on success.
    [[nodiscard]] long getExpression(const String& name, ExpressionShell** o_Shell) const;
    // The fields that the plug-in listing the expression declares for it, or null: no such
    // expression, or its plug-in declares no fields for it.
    const PluginSDK::FieldTable* getFieldTable(const String& expression) const;
    // Unloads every plug-in by ascending file name. Always 0.
    [[nodiscard]] long unloadPlugins();
    // cleanup, then destroyPlugin and the library is unloaded. -1605 for a name not loaded.
    [[nodiscard]] long unloadPlugin(String name);
    // File names of the loaded plug-ins, ascending.
    ObjectArray<String> getLoadedPlugins() const;

    // Keeps the names that end with the extension.
    class _FileFilter : public FilenameFilter {
    public:
        explicit _FileFilter(const String& extension) : m_Extension(extension) {}
        int accept(const String& directory, const String& name) const override;

    private:
        String m_Extension;
    };

private:
    PluginManager() = default;
    std::map<String, PluginSDK::Plugin*> m_Expressions;
    std::map<String, PluginLibrary*> m_Libraries;
    static PluginManager* m_Instance;
};

// Guarded calls into an expression for its user: an exception thrown by the plug-in is traced
// and gives PluginCallFailed (-1608) instead of leaving the plug-in.
[[nodiscard]] long safeEvaluate(PluginSDK::VectorExpression* expression,
                                PluginSDK::StringVector& o_Result);
[[nodiscard]] long safeEvaluate(PluginSDK::ScalarExpression* expression,
                                PluginSDK::String& o_Result);
// 0, or PluginCallFailed when the expression threw while taking the property.
[[nodiscard]] long safeSetProperty(PluginSDK::Expression* expression, const wchar_t* name,
                                   const wchar_t* value);
// The same for texts of known length (a NUL inside them is part of the text).
[[nodiscard]] long safeSetProperty(PluginSDK::Expression* expression, std::wstring_view name,
                                   std::wstring_view value);

}  // namespace PluginManager
