// Configuration::Plugins: the "Plugins" element, an ordered list of Plugin entries.
#pragma once

#include "Common/Configuration/Plugin.h"

#include <qor/Node.h>

#include <vector>

namespace Configuration {

class Plugins {
public:
    // node must not be null; an element of another name, or one without children, is empty.
    explicit Plugins(Node* node);
    virtual ~Plugins();
    Plugins(const Plugins&) = delete;
    Plugins& operator=(const Plugins&) = delete;

    int getCount() const { return static_cast<int>(m_Items.size()); }
    // 0 <= i < getCount().
    const Plugin* getAt(int i) const;

private:
    std::vector<Plugin*> m_Items;
};

}  // namespace Configuration
