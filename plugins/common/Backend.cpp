#include "Backend.h"

#include <qor/Trust.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace Backend {

namespace {

// backends/<file> beside the plug-in, or empty when the plug-in's own file is not known.
std::string pathOf(const std::string& file) {
    // This code is linked into the plug-in itself.
    Dl_info own;
    if (::dladdr(reinterpret_cast<const void*>(&pathOf), &own) == 0 || own.dli_fname == nullptr) {
        return {};
    }
    // As root the manager loaded the plug-in under its directory's resolved path.
    const std::string plugin(own.dli_fname);
    const std::size_t slash = plugin.rfind('/');
    return (slash == std::string::npos ? std::string(".") : plugin.substr(0, slash)) +
           "/backends/" + file;
}

}  // namespace

void* find(const std::string& file, const char* symbol, std::string& o_Error) {
    const std::string path = pathOf(file);
    if (path.empty()) {
        o_Error = file + ": the plug-in's own file is not known";
        return nullptr;
    }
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

std::string stamp(const std::string& file) {
    const std::string path = pathOf(file);
    struct stat status;
    if (path.empty() || ::stat(path.c_str(), &status) != 0) {
        return {};
    }
    return std::to_string(status.st_dev) + " " + std::to_string(status.st_ino) + " " +
           std::to_string(status.st_size) + " " + std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec);
}

}  // namespace Backend
