// LockGuard: holds a pthread mutex for a scope. The base library's process-wide records use
// statically initialised pthread mutexes, which stay usable while static objects are destroyed.
#pragma once

#include <pthread.h>

class LockGuard {
public:
    explicit LockGuard(pthread_mutex_t& mutex) : m_Mutex(mutex) { pthread_mutex_lock(&m_Mutex); }
    ~LockGuard() { pthread_mutex_unlock(&m_Mutex); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    pthread_mutex_t& m_Mutex;
};
