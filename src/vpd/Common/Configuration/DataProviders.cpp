#include "Common/Configuration/DataProviders.h"

#include <qor/Trace.h>

namespace Configuration {

namespace {

// The platform this build scans; "*" in a document means every platform.
const wchar_t BuildPlatform[] = L"" RAVLON_PLATFORM;
const wchar_t EveryPlatform[] = L"*";

// Platform names are words of capital letters and digits; a provider for another platform is
// meant for it and goes quietly, anything else ("*" mistyped, "solaris", empty) is a slip.
bool isPlatformName(const String& platform) {
    const std::wstring& text = platform.wstr();
    if (text.empty()) {
        return false;
    }
    for (wchar_t c : text) {
        if (!((c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

DataProviders::DataProviders(Node* node) {
    build(node, L"DataProviders", L"DataProvider", [](const DataProvider& provider) {
        const String& platform = provider.getPlatform();
        if (platform.compareTo(BuildPlatform) == 0 || platform.compareTo(EveryPlatform) == 0) {
            return true;
        }
        if (!isPlatformName(platform)) {
            Trace trace(Tracer::getInstance(Tracer::System), "DataProviders::DataProviders(Node*)");
            TRACE_WARNING(trace) << "data provider " << provider.getName()
                                 << " is left out: its platform \"" << platform
                                 << "\" is neither * nor a platform name such as " << BuildPlatform;
        }
        return false;
    });
}

}  // namespace Configuration
