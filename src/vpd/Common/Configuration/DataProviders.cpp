#include "Common/Configuration/DataProviders.h"

namespace Configuration {

namespace {

// The platform this build scans; "*" in a document means every platform.
const wchar_t BuildPlatform[] = L"" RAVLON_PLATFORM;
const wchar_t EveryPlatform[] = L"*";

}  // namespace

DataProviders::DataProviders(Node* node) {
    build(node, L"DataProviders", L"DataProvider", [](const DataProvider& provider) {
        const String& platform = provider.getPlatform();
        return platform.compareTo(BuildPlatform) == 0 || platform.compareTo(EveryPlatform) == 0;
    });
}

}  // namespace Configuration
