#include "foundation/thread_pool.h"

#include <algorithm>

namespace zan {

namespace {

// The worker running on this thread: its pool and its pool item; nulls
// off the pools.
thread_local struct {
    const ThreadPool* pool = nullptr;
    const void* item = nullptr;
} t_running_worker;

} // namespace

ThreadPool::ThreadPool(uint16_t maximum) : m_maximum(maximum), m_stopping(false)
{
}

ThreadPool::~ThreadPool()
{
    Shutdown(false);
}

void ThreadPool::Add(Function function, void* argument)
{
    {
        ScopedLock queue_lock(m_queue_mutex);
        if (m_stopping)
            return;
        m_queue.push_back(WorkItem{function, argument});
    }

    ScopedLock workers_lock(m_workers_mutex);
    // A Shutdown that has already walked the list would never join a worker
    // started now.
    if (m_stopping)
        return;
    for (auto& worker : m_workers) {
        if (worker->idle) {
            worker->idle = false;
            worker->wake.Signal();
            return;
        }
    }
    if (m_workers.size() >= m_maximum)
        return;

    auto worker = std::make_unique<ThreadPoolItem>();
    worker->pool = this;
    worker->wake.Signal();
    // The worker waits for the workers mutex before it starts, so it finds
    // its handle stored and itself in the list.
    worker->thread = Thread(&ThreadPool::WorkerLoop, worker.get(), false);
    // A worker the system could not start is dropped; the job stays queued
    // for the next worker.
    if (worker->thread.Started())
        m_workers.push_back(std::move(worker));
}

bool ThreadPool::IdleWhenQueueEmpty(ThreadPoolItem& worker)
{
    if (!m_queue.empty())
        return false;
    ScopedLock workers_lock(m_workers_mutex);
    worker.idle = true;
    return true;
}

void* ThreadPool::WorkerLoop(void* item)
{
    ThreadPoolItem& worker = *static_cast<ThreadPoolItem*>(item);
    ThreadPool& pool = *worker.pool;
    t_running_worker.pool = &pool;
    t_running_worker.item = &worker;
    {
        ScopedLock wait_for_add(pool.m_workers_mutex);
    }
    for (;;) {
        if (pool.m_stopping)
            return nullptr;
        worker.wake.Wait();

        WorkItem job;
        {
            ScopedLock queue_lock(pool.m_queue_mutex);
            if (pool.IdleWhenQueueEmpty(worker))
                continue;
            job = pool.m_queue.front();
            pool.m_queue.pop_front();
        }

        // A job taken while the pool stops is dropped unrun.
        if (!pool.m_stopping && job.function != nullptr)
            job.function(job.argument);

        {
            ScopedLock queue_lock(pool.m_queue_mutex);
            if (pool.IdleWhenQueueEmpty(worker))
                continue;
        }
        // More jobs: go on without waiting.
        worker.wake.Signal();
    }
}

void ThreadPool::Shutdown(bool cancel)
{
    bool again = false;
    {
        ScopedLock queue_lock(m_queue_mutex);
        again = m_stopping;
        m_stopping = true;
        m_queue.clear();
    }

    ScopedLock workers_lock(m_workers_mutex);
    // Called from one of our own jobs, the worker cannot wait for itself: it
    // stays in the list, ends once the job returns, and is ended by a call
    // from outside (the destructor's at the latest). Nor does it wait for
    // another worker whose job stops the pool, which may wait for it.
    const bool from_job = t_running_worker.pool == this;
    bool left_by_job = false;
    for (auto& worker : m_workers) {
        if (from_job && worker.get() == t_running_worker.item)
            worker->stopping_pool = true;
        left_by_job = left_by_job || worker->stopping_pool;
    }
    // A later call only has such workers to end.
    if (again && !left_by_job)
        return;
    for (;;) {
        const auto next = std::find_if(m_workers.begin(), m_workers.end(),
                                       [from_job](const auto& worker) { return !from_job || !worker->stopping_pool; });
        if (next == m_workers.end())
            break;
        std::unique_ptr<ThreadPoolItem> worker = std::move(*next);
        m_workers.erase(next);
        if (worker->idle)
            worker->wake.Signal();
        // Busy workers need the workers mutex to finish.
        workers_lock.Unlock();
        if (cancel) {
            SleepMs(1);
            worker->thread.Cancel();
        }
        // Also after a cancel: the worker may still be unwinding and
        // touching its item.
        worker->thread.Join();
        workers_lock.Lock();
        worker.reset();
    }
}

} // namespace zan
