// An auto-reset event: Signal sets it and wakes at most one waiter; the wait
// that returns for it clears it. Signals do not add up. Every operation may
// be called from any thread.
#pragma once

#include <pthread.h>

#include "foundation/mutex.h"
#include "foundation/noncopyable.h"

namespace zan {

class Event : private noncopyable {
public:
    Event();
    ~Event();

    // Sets the event and wakes at most one waiter.
    void Signal();
    // Clears the event.
    void Reset();
    // Blocks until the event is set, then clears it.
    void Wait();
    // Like Wait, but gives up once the milliseconds (0 or less: none) have
    // passed: true when the event was set (and is now cleared), false on
    // time-out with the event left as it was.
    bool TimedWait(int milliseconds);

private:
    pthread_cond_t m_condition;
    MutexInterface m_mutex;
    bool m_signalled;
};

} // namespace zan
