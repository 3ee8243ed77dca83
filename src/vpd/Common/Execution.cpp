/*
 * Guards one static flag with one mutex, so that a thread can poll it while another raises it
 * without a data race.
 */
#include "Common/Execution.h"

namespace Common {

bool Execution::m_isInterrupted = false;
Mutex Execution::m_Mutex;

void Execution::interrupt() {
    m_Mutex.lock();
    m_isInterrupted = true;
    m_Mutex.unlock();
}

bool Execution::isInterrupted() {
    m_Mutex.lock();
    bool interrupted = m_isInterrupted;
    m_Mutex.unlock();
    return interrupted;
}

}  // namespace Common
