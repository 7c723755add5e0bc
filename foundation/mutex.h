// The system's one locking primitive: a recursive POSIX mutex, and a scoped
// guard that holds at most one level of it.
//
// Process-wide mutexes are reached through static accessors that build them
// on first use and never destroy them, so that destructors of other statics
// can still lock them during exit:
//
//     zan::MutexInterface& Table::TableMutex()
//     {
//         static zan::MutexInterface* l_Mutex = new zan::MutexInterface;
//         return *l_Mutex;
//     }
#pragma once

#include <pthread.h>

#include "foundation/noncopyable.h"

namespace zan {

class MutexInterface : private noncopyable {
public:
    MutexInterface();
    virtual ~MutexInterface();

    // Blocks while another thread holds it; the holder may lock again.
    // Returns the POSIX result. (Inline: every shared-handle copy locks.)
    int Lock() { return pthread_mutex_lock(&m_mutex); }
    // Releases one level; returns the POSIX result.
    int Unlock() { return pthread_mutex_unlock(&m_mutex); }

    // The POSIX mutex, for waiting on a condition variable with it.
    pthread_mutex_t* NativeHandle() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
};

// Holds one level of a mutex from construction (when lock_now) or Lock()
// until Unlock() or destruction. Never copied; used on one thread.
class ScopedLock : private noncopyable {
public:
    explicit ScopedLock(MutexInterface& mutex, bool lock_now = true)
        : m_mutex(&mutex), m_held(lock_now)
    {
        if (lock_now)
            m_mutex->Lock();
    }
    ~ScopedLock()
    {
        if (m_held)
            m_mutex->Unlock();
    }

    // Takes the mutex when this guard does not hold it; else nothing.
    void Lock();
    // Releases the mutex when this guard holds it; else nothing.
    void Unlock();

private:
    MutexInterface* m_mutex;
    bool m_held;
};

} // namespace zan
