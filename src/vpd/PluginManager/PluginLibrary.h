// PluginManager::PluginLibrary: one plug-in file of the plug-ins directory, loaded, with its
// entry points resolved and its one plug-in created. It writes no trace records: its failures
// are reported by the plug-in manager, with getFailure telling why.
#pragma once

#include "Common/Result.h"

#include <qor/DynamicLibrary.h>
#include <qor/PluginSDK.h>
#include <qor/String.h>

#include <string>

namespace PluginManager {

class PluginLibrary {
public:
    // Copies both; nothing is loaded yet.
    PluginLibrary(const String& directory, const String& name);
    // When loaded: releasePlugin. The plug-in's cleanup is the plug-in manager's business.
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Loads the library, resolves "createPlugin" and "destroyPlugin", creates the plug-in,
    // once. 0, the DynamicLibrary code (nothing is left loaded), -1601 when createPlugin
    // gives null or throws, or PluginUntrusted.
    [[nodiscard]] long init();
    // init (its result is not looked at), then the plug-in: null while init fails.
    PluginSDK::Plugin* getPlugin();
    String getName() const { return m_Name; }
    String getDirectory() const { return m_Directory; }
    // Why the last init or releasePlugin failed: the loader's message, the missing entry
    // point, "createPlugin returned null" or the exception's text. After PluginUntrusted it
    // is the whole text of the error record that names the file or directory and why.
    const std::string& getFailure() const { return m_Failure; }
    // The fields the plug-in declares (its optional "describeFields"), or null: none declared,
    // not loaded, or describeFields threw.
    const PluginSDK::FieldTable* getFieldTable() const;

    // When loaded: destroyPlugin with the plug-in, then unloadLibrary. 0, or
    // PluginCallFailed when destroyPlugin threw (the library is unloaded all the same).
    [[nodiscard]] long releasePlugin();

    // The path is the directory, the path separator and the name, as they are. 0, or the
    // DynamicLibrary code with nothing left loaded. The file is checked first (PluginSafety.h):
    // anything but a regular file is not loaded; running as root, the directory, the
    // directories on the way and the file itself must be root's alone (else PluginUntrusted),
    // and the file is loaded under the directory's resolved path.
    [[nodiscard]] long loadLibrary();
    // Unloads the library and forgets the entry points; the plug-in pointer stays. 0.
    long unloadLibrary();

private:
    // Checks, then loads what was checked.
    [[nodiscard]] long loadCheckedLibrary(const String& path);

    String m_Name;
    String m_Directory;
    DynamicLibrary* m_Library;
    PluginSDK::Plugin* m_Plugin;
    CreatePluginFunction m_PluginConstructor;
    DestroyPluginFunction m_PluginDestructor;
    DescribeFieldsFunction m_FieldDescriber;
    std::string m_Failure;
};

}  // namespace PluginManager
