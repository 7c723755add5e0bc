/*
 * Builds each MutexInterface as a recursive POSIX mutex, so the holding thread may lock it again.
 * ScopedLock's m_held flag lets a guard take and release at most one level.
 */
#include "foundation/mutex.h"

namespace zan {

MutexInterface::MutexInterface()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

MutexInterface::~MutexInterface()
{
    pthread_mutex_destroy(&m_mutex);
}

void ScopedLock::Lock()
{
    if (!m_held) {
        m_mutex->Lock();
        m_held = true;
    }
}

void ScopedLock::Unlock()
{
    if (m_held) {
        m_mutex->Unlock();
        m_held = false;
    }
}

} // namespace zan
