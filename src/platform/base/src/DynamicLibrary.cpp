#include <qor/DynamicLibrary.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

thread_local std::string t_LastError;

void keepLoaderMessage(const char* fallback) {
    const char* message = dlerror();
    t_LastError = message != nullptr ? message : fallback;
}

std::string descriptorPath(int descriptor) {
    return "/proc/self/fd/" + std::to_string(descriptor);
}

int matchLoadedName(struct dl_phdr_info* info, size_t, void* name) {
    return info->dlpi_name != nullptr &&
           std::strcmp(info->dlpi_name, static_cast<const std::string*>(name)->c_str()) == 0;
}

// The loader hands back an object already loaded under the same name without opening the
// file, and a descriptor number may have named another file before: such a name is not used.
bool isLoadedName(const std::string& name) {
    return dl_iterate_phdr(matchLoadedName, const_cast<std::string*>(&name)) != 0;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

long DynamicLibrary::loadDescriptor(int descriptor, const String& path,
                                    DynamicLibrary*& o_Library) {
    o_Library = nullptr;
    std::vector<int> duplicates;
    int number = descriptor;
    std::string name = descriptorPath(number);
    while (isLoadedName(name)) {
        number = fcntl(descriptor, F_DUPFD_CLOEXEC, number + 1);
        if (number < 0) {
            break;
        }
        duplicates.push_back(number);
        name = descriptorPath(number);
    }
    void* handle = nullptr;
    if (number < 0) {
        t_LastError = path.toPath() + ": " + std::strerror(errno);
    } else {
        handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            keepLoaderMessage("the library cannot be loaded");
            replaceAll(t_LastError, name, path.toPath());
        }
    }
    for (const int duplicate : duplicates) {
        close(duplicate);
    }
    if (handle == nullptr) {
        return LoadFailed;
    }
    o_Library = new DynamicLibrary(handle, path);
    return 0;
}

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
    dlerror();
    void* address = dlsym(m_Handle, name);
    if (address == nullptr) {
        keepLoaderMessage("the symbol has no address");
        return SymbolMissing;
    }
    o_Address = address;
    return 0;
}
