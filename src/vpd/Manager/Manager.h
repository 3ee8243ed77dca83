// Manager::Manager: runs one scan. initialize, then process (processor up, table group
// computed, written, tables deleted, processor and output writer torn down), then cleanup.
#pragma once

namespace Manager {

// process or interrupt called on a manager that is not initialised.
const long NotInitialized = -1301;

class Manager {
public:
    Manager();
    ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    long initialize();
    long process();
    long cleanup();
    // Raises the process-wide interrupt flag; -1301 when not initialised.
    long interrupt();

private:
    bool m_isInitialized;
};

}  // namespace Manager
