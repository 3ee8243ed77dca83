// A plug-in's heavy half: the code that maps a large library (rpm's, GLib, ...) lives in a
// library of its own, loaded only once the plug-in finds something to read, so that a run on a
// machine without such software pays for the plug-in's loading alone. The half is
// <directory of the plug-in's file>/backends/<file>, a fixed place the plug-ins manager never
// lists; it is checked as plug-ins are: as root the file and every directory on the way must
// be root's alone to change (Trust.h), and for every user it must be a regular file. Once
// loaded it stays for the process.
#pragma once

#include <string>

namespace Backend {

// The address of symbol in backends/<file> beside the plug-in that calls it, or null with
// o_Error "<path>: <reason>".
void* find(const std::string& file, const char* symbol, std::string& o_Error);

// find() of the function of type Entry at the first call, kept for the process: later calls
// give the same, and the same failure in o_Error. A plug-in has one backend per Entry type.
template <typename Entry>
Entry entry(const char* file, const char* symbol, std::string& o_Error) {
    static std::string failure;
    static const auto found = reinterpret_cast<Entry>(find(file, symbol, failure));
    o_Error = failure;
    return found;
}

// The identity of backends/<file> beside the plug-in that calls it (device, inode, size and
// modification time), which names the build of that half without loading it, for caches of
// what it read; empty when it cannot be told.
std::string stamp(const std::string& file);

}  // namespace Backend
