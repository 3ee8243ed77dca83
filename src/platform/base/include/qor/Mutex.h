// Mutex: a plain non-recursive lock.
#pragma once

#include <qor/Export.h>

#include <mutex>

class QOR_EXPORT Mutex {
public:
    void lock() { m_Mutex.lock(); }
    void unlock() { m_Mutex.unlock(); }

private:
    std::mutex m_Mutex;
};
