/*
 * Settles which tree a run scans: the first non-empty value wins, an unset variable reads like an
 * empty one, and a root of slashes alone is the running system.
 */
#include "ScanRoot.h"

#include <cstdlib>

namespace ScanRoot {

std::string fromEnvironment() {
    const char* value = std::getenv(EnvironmentVariable);
    return value == nullptr ? std::string() : std::string(value);
}

std::string resolve(const std::string& own) {
    if (!own.empty()) {
        return own;
    }
    std::string shared = fromEnvironment();
    return shared.empty() ? std::string("/") : shared;
}

bool isRunningSystem(const std::string& root) {
    return root.find_first_not_of('/') == std::string::npos;
}

}  // namespace ScanRoot
