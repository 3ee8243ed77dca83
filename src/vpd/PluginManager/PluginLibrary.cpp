/*
 * Loads one plug-in library on demand, creates its plug-in object and later destroys the object
 * and unloads the library. init calls loadLibrary, which gets the library through
 * loadCheckedLibrary and resolves the entry points, and then calls createPlugin. A non-null
 * m_Library marks the library as loaded and makes further init calls return at once. Calls into
 * the plug-in go through guardedCall. Failures come back as codes, with their text in m_Failure.
 */
#include "PluginManager/PluginLibrary.h"

#include "PluginManager/PluginCall.h"
#include "PluginManager/PluginSafety.h"

#include <qor/File.h>
#include <qor/Trust.h>

#include <cassert>
#include <exception>

#define NULL_SYMBOL_POINTER nullptr

namespace PluginManager {

namespace {

// For a std::exception whose what() is "no device", createPlugin gives "createPlugin threw an
// exception: no device"; any other type gives the text without the colon part.
std::string describeException(const char* entryPoint, const PluginException& exception) {
    return std::string(entryPoint) + " threw an exception" + exception.suffix();
}

}  // namespace

PluginLibrary::PluginLibrary(const String& directory, const String& name)
    : m_Name(name),
      m_Directory(directory),
      m_Library(nullptr),
      m_Plugin(nullptr),
      m_PluginConstructor(nullptr),
      m_PluginDestructor(nullptr),
      m_FieldDescriber(nullptr) {}

PluginLibrary::~PluginLibrary() {
    if (m_Library != nullptr) {
        // Nobody is left to hear of a throwing destroyPlugin.
        static_cast<void>(releasePlugin());
    }
}

long PluginLibrary::init() {
    if (m_Library != nullptr) {
        assert(m_Plugin != 0);
        return 0;
    }
    // Text left by an earlier attempt must not be taken for this one's.
    m_Failure.clear();
    long result = loadLibrary();
    if (result != 0) {
        return result;
    }
    assert(m_PluginConstructor != NULL_SYMBOL_POINTER);
    assert(m_PluginDestructor != NULL_SYMBOL_POINTER);

    PluginException exception;
    if (!guardedCall([this] { m_Plugin = m_PluginConstructor(); }, exception)) {
        // A throwing call never reaches the assignment, so the null is set here and the one test
        // below covers both failures.
        m_Plugin = nullptr;
        m_Failure = describeException("createPlugin", exception);
    } else if (m_Plugin == nullptr) {
        m_Failure = "createPlugin returned null";
    }
    if (m_Plugin == nullptr) {
        // If the library stayed loaded, the next init would see m_Library set and return 0 without
        // a plug-in.
        unloadLibrary();
        return PluginNotCreated;
    }
    return 0;
}

// Loads on first use, and again after releasePlugin, which leaves m_Library null.
PluginSDK::Plugin* PluginLibrary::getPlugin() {
    // A failed init leaves no plug-in: the null answers for it.
    static_cast<void>(init());
    return m_Plugin;
}

// Does nothing when no library is loaded, so it may be called repeatedly. A throwing destroyPlugin
// changes only the result and m_Failure: the plug-in is given up and the library unloaded all the
// same.
long PluginLibrary::releasePlugin() {
    if (m_Library == nullptr) {
        return 0;
    }
    assert(m_PluginDestructor != NULL);
    long result = 0;
    PluginException exception;
    // The true makes guardedCall hold back std::bad_alloc as well, because the destructor also
    // comes through here.
    if (!guardedCall([this] { m_PluginDestructor(m_Plugin); }, exception, true)) {
        m_Failure = describeException("destroyPlugin", exception);
        result = PluginCallFailed;
    }
    m_Plugin = nullptr;
    // Must follow the destructor call, whose code lies in the library.
    unloadLibrary();
    return result;
}

long PluginLibrary::loadLibrary() {
    String path(m_Directory);
    path.concat(File::pathSeparator);
    path.concat(m_Name);

    // Cleared first, so that a load that fails early leaves no pointer from a previous library.
    m_Library = nullptr;
    m_PluginConstructor = nullptr;
    m_PluginDestructor = nullptr;
    m_FieldDescriber = nullptr;

    long result = loadCheckedLibrary(path);
    if (result != 0) {
        return result;
    }
    assert(m_Library != 0);

    void* address = nullptr;
    // createPlugin and destroyPlugin are both required. The second is looked up only when the
    // first was found, so m_Failure names the first one missing.
    result = m_Library->resolveSymbol("createPlugin", address);
    if (result == 0) {
        m_PluginConstructor = reinterpret_cast<CreatePluginFunction>(address);
        result = m_Library->resolveSymbol("destroyPlugin", address);
        if (result == 0) {
            m_PluginDestructor = reinterpret_cast<DestroyPluginFunction>(address);
            // Optional: a plug-in without it declares no fields.
            if (m_Library->resolveSymbol("describeFields", address) == 0) {
                m_FieldDescriber = reinterpret_cast<DescribeFieldsFunction>(address);
            }
        } else {
            m_Failure = "missing entry point destroyPlugin";
        }
    } else {
        m_Failure = "missing entry point createPlugin";
    }
    // Also drops a createPlugin pointer already stored when destroyPlugin is the one missing.
    if (result != 0) {
        unloadLibrary();
    }
    return result;
}

// Opens the directory, then the file by its name relative to that descriptor, and loads only when
// both are open. Both descriptors stay open until the load has returned.
long PluginLibrary::loadCheckedLibrary(const String& path) {
    const bool asRoot = Trust::isRoot();
    std::string directoryPath;
    std::string refusal;
    const Descriptor directory =
        openPluginDirectory(m_Directory.toPath(), directoryPath, refusal, m_Failure);
    if (directory.isOpen()) {
        const std::string name = m_Name.toPath();
        const Descriptor file =
            openPluginFile(directory.get(), name, path.toPath(), asRoot, refusal, m_Failure);
        if (file.isOpen()) {
            // Loaded under its own directory, so that $ORIGIN in its run path names that
            // directory; as root only root can change what that path names by now.
            const String loaded =
                asRoot ? String::fromPath((directoryPath + "/" + name).c_str()) : path;
            const long result = DynamicLibrary::load(loaded, m_Library);
            if (result != 0) {
                m_Failure = DynamicLibrary::getLastError();
            }
            return result;
        }
    }
    // A refusal replaces the text in m_Failure. Its code depends on the user: PluginUntrusted for
    // root, LoadFailed for others.
    if (!refusal.empty()) {
        m_Failure = refusal;
        return asRoot ? PluginUntrusted : static_cast<long>(DynamicLibrary::LoadFailed);
    }
    return DynamicLibrary::LoadFailed;
}

long PluginLibrary::unloadLibrary() {
    delete m_Library;
    m_Library = nullptr;
    // These point into the unloaded library and must not outlive it.
    m_PluginConstructor = nullptr;
    m_PluginDestructor = nullptr;
    m_FieldDescriber = nullptr;
    return 0;
}

// Null when the library is not loaded, has no describeFields, or describeFields threw a caught
// exception, whose text is dropped. It never loads the library itself, so init has to come first.
const PluginSDK::FieldTable* PluginLibrary::getFieldTable() const {
    const PluginSDK::FieldTable* table = nullptr;
    PluginException exception;
    if (m_FieldDescriber == nullptr ||
        !guardedCall([this, &table] { table = m_FieldDescriber(); }, exception)) {
        return nullptr;
    }
    return table;
}

}  // namespace PluginManager
