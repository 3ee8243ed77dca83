// Manager::Manager: runs one scan. initialize, then process (processor up, table group
// computed, written, tables deleted, processor and output writer torn down), then cleanup.
#pragma once

#include "Common/Result.h"

namespace Manager {

class Manager {
public:
    Manager();
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    [[nodiscard]] long initialize();
    [[nodiscard]] long process();
    long cleanup();
    // Raises the process-wide interrupt flag; -1301 when not initialised.
    [[nodiscard]] long interrupt();

private:
    bool m_isInitialized;
};

}  // namespace Manager
