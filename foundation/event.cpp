#include "foundation/event.h"

#include <cerrno>
#include <ctime>

namespace zan {

Event::Event() : m_signalled(false)
{
    // Deadlines on the monotonic clock, so that setting the wall clock
    // neither cuts a wait short nor stretches it.
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&m_condition, &attributes);
    pthread_condattr_destroy(&attributes);
}

Event::~Event()
{
    pthread_cond_destroy(&m_condition);
}

void Event::Signal()
{
    ScopedLock lock(m_mutex);
    m_signalled = true;
    pthread_cond_signal(&m_condition);
}

void Event::Reset()
{
    ScopedLock lock(m_mutex);
    m_signalled = false;
}

// The flag, not the wake-up, decides: condition waits may return spuriously,
// and another waiter may have taken the signal first.
void Event::Wait()
{
    ScopedLock lock(m_mutex);
    while (!m_signalled)
        pthread_cond_wait(&m_condition, m_mutex.NativeHandle());
    m_signalled = false;
}

bool Event::TimedWait(int milliseconds)
{
    ScopedLock lock(m_mutex);
    if (!m_signalled && milliseconds > 0) {
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_nsec -= 1000000000;
            ++deadline.tv_sec;
        }
        while (!m_signalled) {
            if (pthread_cond_timedwait(&m_condition, m_mutex.NativeHandle(), &deadline) != 0) // ETIMEDOUT; nothing else is expected
                break;
        }
    }
    if (!m_signalled)
        return false;
    m_signalled = false;
    return true;
}

} // namespace zan
