/*
 * Wraps one handle of the dynamic loader: load creates the object, resolveSymbol looks up
 * addresses through it, and the destructor gives the handle back. A failure returns a code and
 * leaves its text in a per-thread string for getLastError, which a later success does not clear.
 */
#include <qor/DynamicLibrary.h>

#include <dlfcn.h>

namespace {

thread_local std::string t_LastError;

void keepLoaderMessage(const char* fallback) {
    const char* message = dlerror();
    t_LastError = message != nullptr ? message : fallback;
}

}  // namespace

long DynamicLibrary::load(const String& path, DynamicLibrary*& o_Library) {
    o_Library = nullptr;
    void* handle = dlopen(path.toPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        keepLoaderMessage("the library cannot be loaded");
        return LoadFailed;
    }
    o_Library = new DynamicLibrary(handle, path);
    return 0;
}

const std::string& DynamicLibrary::getLastError() {
    return t_LastError;
}

DynamicLibrary::~DynamicLibrary() {
    dlclose(m_Handle);
}

long DynamicLibrary::resolveSymbol(const char* name, void*& o_Address) {
    o_Address = nullptr;
    if (name == nullptr) {
        t_LastError = "no symbol name";
        return SymbolMissing;
    }
    // Discards any older loader message, so that one read after dlsym belongs to this lookup.
    dlerror();
    void* address = dlsym(m_Handle, name);
    if (address == nullptr) {
        keepLoaderMessage("the symbol has no address");
        return SymbolMissing;
    }
    o_Address = address;
    return 0;
}
