#include "Common/Configuration/DataProviders.h"

#include "Common/Configuration/ChildElements.h"

#include <cassert>

namespace Configuration {

namespace {

// The platform this build scans; "*" in a document means every platform.
const wchar_t buildPlatform[] = L"" RAVLON_PLATFORM;
const wchar_t everyPlatform[] = L"*";

}  // namespace

DataProviders::DataProviders(Node* node) {
    assert(node != nullptr);
    if (node->getName().compareTo(L"DataProviders") != 0) {
        return;
    }
    forEachChildNamed(node, L"DataProvider", [this](Node* child) {
        DataProvider* provider = new DataProvider(child);
        const String& platform = provider->getPlatform();
        if (platform.compareTo(buildPlatform) == 0 || platform.compareTo(everyPlatform) == 0) {
            m_Items.push_back(provider);
        } else {
            delete provider;
        }
    });
}

DataProviders::~DataProviders() {
    deleteElements(m_Items);
}

const DataProvider* DataProviders::getAt(int i) const {
    assert(i >= 0 && i < getCount());
    return m_Items[static_cast<std::size_t>(i)];
}

}  // namespace Configuration
