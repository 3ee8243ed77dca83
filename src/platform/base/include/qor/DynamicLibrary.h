// DynamicLibrary: a shared library loaded with dlopen (RTLD_NOW | RTLD_LOCAL); deleting it
// unloads the library.
#pragma once

#include <qor/Export.h>
#include <qor/String.h>

#include <string>

class QOR_EXPORT DynamicLibrary {
public:
    enum Result { LoadFailed = -1701, SymbolMissing = -1702 };

    // Loads path into a new library; returns 0, or LoadFailed with o_Library null.
    [[nodiscard]] static long load(const String& path, DynamicLibrary*& o_Library);
    // The loader's message of the last failed load of this thread (dlerror()'s text).
    static const std::string& getLastError();

    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Resolves a plain symbol name; returns 0, or SymbolMissing with o_Address null (the
    // loader's message is then in getLastError()).
    [[nodiscard]] long resolveSymbol(const char* name, void*& o_Address);
    const String& getPath() const { return m_Path; }

private:
    DynamicLibrary(void* handle, const String& path) : m_Handle(handle), m_Path(path) {}
    void* m_Handle;
    String m_Path;
};
