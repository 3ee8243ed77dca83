#include "Backend.h"

#include <qor/Trust.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace Backend {

void* find(const std::string& file, const char* symbol, std::string& o_Error) {
    // This code is linked into the plug-in itself.
    Dl_info own;
    if (::dladdr(reinterpret_cast<const void*>(&find), &own) == 0 || own.dli_fname == nullptr) {
        o_Error = file + ": the plug-in's own file is not known";
        return nullptr;
    }
    // As root the manager loaded the plug-in under its directory's resolved path.
    const std::string plugin(own.dli_fname);
    const std::size_t slash = plugin.rfind('/');
    const std::string path =
        (slash == std::string::npos ? std::string(".") : plugin.substr(0, slash)) + "/backends/" +
        file;
    std::string load = path;
    if (Trust::isRoot()) {
        const std::string reason = Trust::check(path, load);
        if (!reason.empty()) {
            o_Error = path + ": " + reason;
            return nullptr;
        }
    }
    struct stat status;
    if (::stat(load.c_str(), &status) != 0) {
        o_Error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The loader would block on a FIFO.
    if (!S_ISREG(status.st_mode)) {
        o_Error = path + ": not a regular file";
        return nullptr;
    }
    void* library = ::dlopen(load.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    void* entry = library != nullptr ? ::dlsym(library, symbol) : nullptr;
    if (entry == nullptr) {
        const char* why = ::dlerror();
        o_Error = path + ": " + (why != nullptr ? why : "no entry point");
    }
    return entry;
}

}  // namespace Backend
