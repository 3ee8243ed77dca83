// PluginManager::PluginManager: loads the plug-ins of the plug-ins directory, configures and
// lists them, hands out their expressions by name and unloads them in name order.
#pragma once

#include "Common/Configuration/Configuration.h"
#include "PluginManager/PluginLibrary.h"

#include <qor/File.h>
#include <qor/ObjectArray.h>
#include <qor/PluginSDK.h>
#include <qor/String.h>

#include <map>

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
    // The singleton; create makes it when absent.
    static PluginManager* getInstance();
    static PluginManager* create();
    static void destroy();

    ~PluginManager();
    PluginManager(const PluginManager&) = delete;
    PluginManager& operator=(const PluginManager&) = delete;

    long loadPlugins(String directory);
    long loadPlugin(String directory, String name,
                    const ::Configuration::Configuration* configuration);
    long getExpression(const String& name, ExpressionShell** o_Shell) const;
    long unloadPlugins();
    long unloadPlugin(String name);
    ObjectArray<String> getLoadedPlugins() const;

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

}  // namespace PluginManager
