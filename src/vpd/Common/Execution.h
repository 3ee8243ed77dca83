// Common::Execution: the process-wide interrupt flag. Plug-ins poll isInterrupted; only
// Manager::Manager::interrupt raises the flag, and nothing lowers it again.
#pragma once

#include <qor/Mutex.h>

namespace Common {

class Execution {
public:
    static void interrupt();
    static bool isInterrupted();

private:
    static bool m_isInterrupted;
    static Mutex m_Mutex;
};

}  // namespace Common
