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

// Holds this thread's cancellation off for its lifetime. A cancellation that
// arrives meanwhile stays pending and acts at the first cancellation point
// after the old state is back.
class CancellationHeldOff : private noncopyable {
public:
    CancellationHeldOff() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &m_old_state); }
    // Restoring is no cancellation point, so nothing acts here.
    ~CancellationHeldOff() { pthread_setcancelstate(m_old_state, nullptr); }

private:
    int m_old_state = PTHREAD_CANCEL_ENABLE;
};

} // namespace

// One Shutdown call under way, counted so that the destructor outlasts it,
// also when the call is cancelled on its way.
class ThreadPool::CallInProgress : private noncopyable {
public:
    explicit CallInProgress(ThreadPool& pool) : m_pool(pool)
    {
        ScopedLock workers_lock(m_pool.m_workers_mutex);
        ++m_pool.m_shutdown_calls;
    }
    ~CallInProgress()
    {
        ScopedLock workers_lock(m_pool.m_workers_mutex);
        --m_pool.m_shutdown_calls;
        m_pool.NoteWorkersChanged();
    }

private:
    ThreadPool& m_pool;
};

// A worker that one Shutdown call has taken on to end; it stays listed until
// joined. Should the call be cancelled before that, the claim is dropped so
// that another call ends the worker.
class ThreadPool::Claim : private noncopyable {
public:
    using Position = std::list<std::unique_ptr<ThreadPoolItem>>::iterator;

    // Under the workers mutex.
    Claim(ThreadPool& pool, Position worker) : m_pool(pool), m_worker(worker) { (*m_worker)->claimed = true; }
    ~Claim()
    {
        if (m_freed)
            return;
        ScopedLock workers_lock(m_pool.m_workers_mutex);
        (*m_worker)->claimed = false;
        m_pool.NoteWorkersChanged();
    }

    ThreadPoolItem& Worker() const { return **m_worker; }

    // Under the workers mutex, once the worker's thread has been joined.
    void Free()
    {
        m_pool.m_workers.erase(m_worker);
        m_freed = true;
        m_pool.NoteWorkersChanged();
    }

private:
    ThreadPool& m_pool;
    Position m_worker;
    bool m_freed = false;
};

ThreadPool::ThreadPool(uint16_t maximum) : m_maximum(maximum), m_stopping(false)
{
    pthread_cond_init(&m_workers_changed, nullptr);
}

ThreadPool::~ThreadPool()
{
    // The joins and waits below are cancellation points, and a cancellation
    // unwinding out of a destructor ends the process; it acts in the caller
    // once we are done. Nothing after the body is a cancellation point.
    CancellationHeldOff hold;
    Shutdown(false);
    {
        // A call from another thread that has ended its last worker may still
        // be on its way out.
        ScopedLock workers_lock(m_workers_mutex);
        while (m_shutdown_calls != 0)
            pthread_cond_wait(&m_workers_changed, m_workers_mutex.NativeHandle());
    }
    pthread_cond_destroy(&m_workers_changed);
}

void ThreadPool::NoteWorkersChanged()
{
    pthread_cond_broadcast(&m_workers_changed);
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
    CallInProgress call(*this);
    {
        ScopedLock queue_lock(m_queue_mutex);
        m_stopping = true;
        m_queue.clear();
    }

    ScopedLock workers_lock(m_workers_mutex);
    // Called from one of our own jobs, the worker cannot wait for itself: it
    // ends once the job returns, and a call from outside joins it. Nor does
    // it wait for another worker whose job stops the pool, which may be
    // waiting for it. Marking and the first look are one step, so of two
    // such jobs at most one ends the other.
    const bool from_job = t_running_worker.pool == this;
    if (from_job) {
        for (auto& worker : m_workers)
            if (worker.get() == t_running_worker.item)
                worker->stopping_pool = true;
    }
    for (;;) {
        const auto next = std::find_if(m_workers.begin(), m_workers.end(), [from_job](const auto& worker) {
            return !worker->claimed && !(from_job && worker->stopping_pool);
        });
        if (next == m_workers.end()) {
            if (from_job || m_workers.empty())
                return;
            // Other calls are ending the rest; from outside, wait for them.
            pthread_cond_wait(&m_workers_changed, m_workers_mutex.NativeHandle());
            continue;
        }
        Claim claim(*this, next);
        ThreadPoolItem& worker = claim.Worker();
        if (worker.idle)
            worker.wake.Signal();
        // Busy workers need the workers mutex to finish.
        workers_lock.Unlock();
        if (cancel) {
            SleepMs(1);
            worker.thread.Cancel();
        }
        // Also after a cancel: the worker may still be unwinding and
        // touching its item.
        worker.thread.Join();
        workers_lock.Lock();
        claim.Free();
    }
}

} // namespace zan
