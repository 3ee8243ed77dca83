// PluginManager::PluginLibrary: one plug-in file of the plug-ins directory, loaded, with its
// entry points resolved and its one plug-in created.
#pragma once

#include <qor/DynamicLibrary.h>
#include <qor/PluginSDK.h>
#include <qor/String.h>

namespace PluginManager {

class PluginLibrary {
public:
    PluginLibrary(const String& directory, const String& name);
    // When loaded: destroyPlugin, then the library is unloaded.
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Loads the library, resolves "createPlugin" and "destroyPlugin", creates the plug-in.
    // 0, the DynamicLibrary code, or -1601 when createPlugin gives null.
    long init();
    PluginSDK::Plugin* getPlugin();
    String getName() const { return m_Name; }
    String getDirectory() const { return m_Directory; }
    // Why the last init failed, for the trace (the loader's message, the missing entry point).
    const std::string& getFailure() const { return m_Failure; }

    long loadLibrary();
    long unloadLibrary();

private:
    String m_Name;
    String m_Directory;
    DynamicLibrary* m_Library;
    PluginSDK::Plugin* m_Plugin;
    CreatePluginFunction m_PluginConstructor;
    DestroyPluginFunction m_PluginDestructor;
    std::string m_Failure;
};

}  // namespace PluginManager
