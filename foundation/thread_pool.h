// A pool of joinable worker threads, at most a given number, that run queued
// jobs in arrival order. Workers start on demand and live until Shutdown.
// Add and Shutdown may be called from any thread, also from the pool's own
// jobs; the destructor may not be run by one of them, nor race a call of
// another thread that is not one of the pool's workers.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>

#include "foundation/event.h"
#include "foundation/mutex.h"
#include "foundation/noncopyable.h"
#include "foundation/thread.h"

namespace zan {

class ThreadPool : private noncopyable {
public:
    using Function = void* (*)(void*);

    // One queued job; its function's result is dropped.
    struct WorkItem {
        Function function = nullptr;
        void* argument = nullptr;
    };

    // Starts no thread yet.
    explicit ThreadPool(uint16_t maximum);
    // Shutdown(false); returns once every worker has ended and every other
    // Shutdown call has returned. A thread being cancelled may destroy a
    // pool: the (deferred) cancellation waits until the destructor has
    // returned and acts at the caller's next cancellation point.
    ~ThreadPool();

    // Queues the job and wakes an idle worker, or starts one while there are
    // fewer than the maximum; otherwise the job waits for a busy worker.
    // Ignored once the pool is stopping. A job's exception is not caught.
    void Add(Function function, void* argument);

    // Stops the pool: queued jobs are dropped unrun, later Adds are ignored,
    // and every worker is ended and freed. Without cancel, running jobs
    // finish first; with cancel, they are cancelled at their next
    // cancellation point and unwound before their worker is freed. Called
    // from outside the pool, it returns once every worker has ended, also
    // those that a concurrent call is ending. Called from one of the pool's
    // jobs, it ends the other workers it can and returns: its own worker ends
    // when the job returns, as does one whose job also stops the pool, and
    // a call from outside (the destructor's at the latest) waits for them.
    // A cancellation of the caller may cut the call short at a wait; the
    // workers it leaves are ended by a later call or the destructor.
    void Shutdown(bool cancel);

private:
    struct ThreadPoolItem {
        bool idle = false;
        bool stopping_pool = false; // its job called Shutdown
        bool claimed = false;       // a Shutdown call is ending it
        Thread thread;
        Event wake;
        ThreadPool* pool = nullptr;
    };
    class Claim;
    class CallInProgress;

    static void* WorkerLoop(void* item);
    // Under the queue mutex: when no job is left, marks the worker idle and
    // answers true.
    bool IdleWhenQueueEmpty(ThreadPoolItem& worker);
    // Under the workers mutex: wakes every Shutdown call waiting for the
    // workers list or the calls under way to change.
    void NoteWorkersChanged();

    uint16_t m_maximum;
    std::deque<WorkItem> m_queue;
    // A worker stays listed until the call that claimed it has joined it.
    std::list<std::unique_ptr<ThreadPoolItem>> m_workers;
    MutexInterface m_queue_mutex;   // guards the queue; taken before the workers mutex
    MutexInterface m_workers_mutex; // guards the workers list, every worker's flags and the calls count
    pthread_cond_t m_workers_changed; // with the workers mutex
    unsigned m_shutdown_calls = 0;  // Shutdown calls under way
    std::atomic<bool> m_stopping;   // set under the queue mutex, read anywhere
};

} // namespace zan
