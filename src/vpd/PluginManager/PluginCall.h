// PluginManager::guardedCall: the one guard around a call into a plug-in. No exception that a
// plug-in throws leaves it (but a failed allocation, below); the caller learns that the call threw
// and what it said, and writes its own record.
#pragma once

#include <exception>
#include <new>
#include <string>

namespace PluginManager {

// An exception a plug-in threw.
struct PluginException {
    // Its what() when it is a std::exception.
    bool isStandard = false;
    std::string what;

    // what(), or "unknown exception".
    std::string text() const { return isStandard ? what : std::string("unknown exception"); }
    // ": " and what(), or nothing.
    std::string suffix() const { return isStandard ? ": " + what : std::string(); }
};

// Runs call() and gives true; when it throws, gives false with the exception in o_Exception.
// A failed allocation is the process's, not the plug-in's fault: it passes on, so that the
// process entry ends the run with its record, except where tearingDown (a destructor's call,
// where nothing may throw).
template <class Call>
bool guardedCall(Call&& call, PluginException& o_Exception, bool tearingDown = false) {
    try {
        call();
        return true;
    } catch (const std::bad_alloc& exception) {
        if (!tearingDown) {
            throw;
        }
        o_Exception.isStandard = true;
        o_Exception.what = exception.what();
    } catch (const std::exception& exception) {
        o_Exception.isStandard = true;
        o_Exception.what = exception.what();
    } catch (...) {
        o_Exception.isStandard = false;
        o_Exception.what.clear();
    }
    return false;
}

}  // namespace PluginManager
