#include "foundation/thread_pool.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Jobs that hold until their gate opens and record where and how many ran.
struct Board {
    std::mutex mutex;
    std::set<pthread_t> threads;
    int running = 0;
    int most_running = 0;
    std::vector<int> finished;
};

struct GatedJob {
    Board* board;
    int number;
    zan::Event gate;
    zan::Event started;
    zan::Event done;
};

void* RunGated(void* argument)
{
    auto* job = static_cast<GatedJob*>(argument);
    {
        std::lock_guard<std::mutex> lock(job->board->mutex);
        job->board->threads.insert(pthread_self());
        job->board->most_running = std::max(job->board->most_running, ++job->board->running);
    }
    job->started.Signal();
    job->gate.Wait();
    {
        std::lock_guard<std::mutex> lock(job->board->mutex);
        --job->board->running;
        job->board->finished.push_back(job->number);
    }
    job->done.Signal();
    return nullptr;
}

void* Count(void* argument)
{
    ++*static_cast<std::atomic<int>*>(argument);
    return nullptr;
}

TEST(ThreadPoolTest, NeverMoreWorkersThanTheMaximumAndQueuedJobsWait)
{
    Board board;
    GatedJob jobs[4] = {{&board, 0, {}, {}, {}}, {&board, 1, {}, {}, {}}, {&board, 2, {}, {}, {}},
                        {&board, 3, {}, {}, {}}};
    zan::ThreadPool pool(2);
    for (int i = 0; i < 3; ++i)
        pool.Add(&RunGated, &jobs[i]);
    jobs[0].started.Wait();
    jobs[1].started.Wait();
    // The third job is queued until a worker finishes.
    EXPECT_FALSE(jobs[2].started.TimedWait(50));

    jobs[0].gate.Signal();
    jobs[2].started.Wait();
    jobs[1].gate.Signal();
    jobs[2].gate.Signal();
    jobs[1].done.Wait();
    jobs[2].done.Wait();

    // A later job reuses a worker.
    jobs[3].gate.Signal();
    pool.Add(&RunGated, &jobs[3]);
    jobs[3].done.Wait();
    pool.Shutdown(false);

    std::lock_guard<std::mutex> lock(board.mutex);
    EXPECT_EQ(board.threads.size(), 2u);
    EXPECT_EQ(board.most_running, 2);
    EXPECT_EQ(board.finished.size(), 4u);
}

TEST(ThreadPoolTest, OneWorkerRunsABacklogInOrder)
{
    Board board;
    std::vector<std::unique_ptr<GatedJob>> jobs;
    for (int i = 0; i < 6; ++i) {
        jobs.push_back(std::unique_ptr<GatedJob>(new GatedJob{&board, i, {}, {}, {}}));
        jobs.back()->gate.Signal();
    }
    {
        zan::ThreadPool pool(1);
        for (auto& job : jobs)
            pool.Add(&RunGated, job.get());
        jobs.back()->done.Wait();
    }
    std::lock_guard<std::mutex> lock(board.mutex);
    EXPECT_EQ(board.finished, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(board.threads.size(), 1u);
}

struct Tally {
    std::atomic<int> count{0};
    int expected;
    zan::Event all_done;
};

void* CountTowards(void* argument)
{
    auto* tally = static_cast<Tally*>(argument);
    if (++tally->count == tally->expected)
        tally->all_done.Signal();
    return nullptr;
}

TEST(ThreadPoolTest, ManyJobsFromManyThreadsAllRun)
{
    Tally tally;
    tally.expected = 1000;
    struct Adder {
        zan::ThreadPool* pool;
        Tally* tally;
    };
    {
        zan::ThreadPool pool(4);
        Adder adder{&pool, &tally};
        std::vector<zan::Thread> adders;
        for (int i = 0; i < 4; ++i)
            adders.emplace_back(
                +[](void* a) -> void* {
                    auto* adder = static_cast<Adder*>(a);
                    for (int j = 0; j < 250; ++j)
                        adder->pool->Add(&CountTowards, adder->tally);
                    return nullptr;
                },
                &adder, false);
        for (auto& adder_thread : adders)
            adder_thread.Join();
        // Shutdown drops what is still queued, so wait for all first.
        tally.all_done.Wait();
    }
    EXPECT_EQ(tally.count, 1000);
}

TEST(ThreadPoolTest, ShutdownWaitsForRunningJobsAndIgnoresLaterAdds)
{
    Board board;
    GatedJob job{&board, 0, {}, {}, {}};
    zan::ThreadPool pool(1);
    pool.Add(&RunGated, &job);
    job.started.Wait();

    zan::Thread stopper(
        +[](void* p) -> void* {
            static_cast<zan::ThreadPool*>(p)->Shutdown(false);
            return nullptr;
        },
        &pool, false);
    job.gate.Signal();
    stopper.Join();
    {
        std::lock_guard<std::mutex> lock(board.mutex);
        EXPECT_EQ(board.finished.size(), 1u); // finished before Shutdown returned
    }

    std::atomic<int> count{0};
    pool.Add(&Count, &count);
    pool.Shutdown(false); // a second call returns at once
    EXPECT_EQ(count, 0);
}

TEST(ThreadPoolTest, CancelDropsQueuedJobsAndUnwindsRunningOnes)
{
    Board board;
    GatedJob held{&board, 0, {}, {}, {}};
    std::atomic<int> count{0};
    {
        zan::ThreadPool pool(1);
        pool.Add(&RunGated, &held);
        held.started.Wait();
        pool.Add(&Count, &count);
        pool.Add(&Count, &count);
        // The held job waits on its gate, a cancellation point; its worker
        // is joined after the cancel, before it is freed.
        pool.Shutdown(true);
    }
    EXPECT_EQ(count, 0);
    std::lock_guard<std::mutex> lock(board.mutex);
    EXPECT_TRUE(board.finished.empty());
    // The cancelled wait released the gate's mutex on its way out.
    held.gate.Signal();
    EXPECT_TRUE(held.gate.TimedWait(0));
}

// A job that stops its own pool, and tells when its call returned and when
// its worker's thread ended.
struct StoppingJob {
    zan::ThreadPool* pool;
    bool cancel;
    zan::Event returned;
    std::atomic<bool> thread_ended{false};
};

struct ThreadEndFlag {
    std::atomic<bool>* flag = nullptr;
    ~ThreadEndFlag()
    {
        if (flag)
            *flag = true;
    }
};

void* StopOwnPool(void* argument)
{
    auto* job = static_cast<StoppingJob*>(argument);
    thread_local ThreadEndFlag end_flag;
    end_flag.flag = &job->thread_ended;
    job->pool->Shutdown(job->cancel);
    job->returned.Signal();
    return nullptr;
}

// Called from a job, Shutdown ends the other workers as from outside but
// cannot wait for its own: the call returns, the job ends, and the next
// call from outside, or else the pool's destruction, joins that worker.
TEST(ThreadPoolTest, ShutdownFromOneOfItsOwnJobs)
{
    for (bool cancel : {false, true}) {
        for (bool shutdown_again : {true, false}) {
            SCOPED_TRACE(std::string(cancel ? "cancel" : "no cancel") + (shutdown_again ? ", shut down again" : ""));
            Board board;
            GatedJob held{&board, 0, {}, {}, {}};
            std::atomic<int> count{0};
            StoppingJob stopper{nullptr, cancel, {}};
            {
                zan::ThreadPool pool(2);
                stopper.pool = &pool;
                pool.Add(&RunGated, &held);
                held.started.Wait();
                pool.Add(&StopOwnPool, &stopper);
                if (!cancel)
                    held.gate.Signal(); // the stopper waits for it
                stopper.returned.Wait();
                pool.Add(&Count, &count);
                {
                    std::lock_guard<std::mutex> lock(board.mutex);
                    EXPECT_EQ(board.finished.size(), cancel ? 0u : 1u);
                }
                if (shutdown_again) {
                    pool.Shutdown(false);
                    EXPECT_TRUE(stopper.thread_ended);
                }
            }
            EXPECT_TRUE(stopper.thread_ended);
            EXPECT_EQ(count, 0);
        }
    }
}

// Counts, once each, the ends of the threads that jobs ran on, after every
// unwind: a worker may run jobs of several kinds one after the other.
struct ThreadEndWatch {
    std::vector<std::atomic<int>*> counters;
    ~ThreadEndWatch()
    {
        for (auto* ended : counters)
            ++*ended;
    }
};

void WatchThisThread(std::atomic<int>* ended)
{
    thread_local ThreadEndWatch watch;
    if (std::find(watch.counters.begin(), watch.counters.end(), ended) == watch.counters.end())
        watch.counters.push_back(ended);
}

// A job that sleeps briefly, a cancellation point, and counts its start and
// end; cancelled, it never counts its end.
struct Sleeper {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<int> threads_ended{0};
    int milliseconds = 1;
};

void* SleepBriefly(void* argument)
{
    auto* sleeper = static_cast<Sleeper*>(argument);
    WatchThisThread(&sleeper->threads_ended);
    ++sleeper->started;
    zan::SleepMs(sleeper->milliseconds);
    ++sleeper->finished;
    return nullptr;
}

// Stops its own pool once as many of its kind have arrived as it expects,
// so that their calls meet.
struct MeetingStopper {
    zan::ThreadPool* pool = nullptr;
    bool cancel = false;
    int expected = 1;
    std::atomic<int> arrived{0};
    std::atomic<int> returned{0};
    std::atomic<int> threads_ended{0};
};

void* MeetAndStop(void* argument)
{
    auto* stopper = static_cast<MeetingStopper*>(argument);
    WatchThisThread(&stopper->threads_ended);
    ++stopper->arrived;
    while (stopper->arrived < stopper->expected) {
    }
    stopper->pool->Shutdown(stopper->cancel);
    ++stopper->returned;
    return nullptr;
}

// The owner destroys the pool while one of its jobs is stopping it: the
// destruction returns only once every worker has ended, the stopping job's
// own one and those its call is ending, and every job that started has
// finished.
TEST(ThreadPoolTest, DestructionOutlastsAJobStoppingThePool)
{
    for (int round = 0; round < 500; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Sleeper sleeper;
        MeetingStopper stopper;
        auto pool = std::make_unique<zan::ThreadPool>(3);
        stopper.pool = pool.get();
        pool->Add(&SleepBriefly, &sleeper);
        pool->Add(&SleepBriefly, &sleeper);
        pool->Add(&MeetAndStop, &stopper);
        while (stopper.arrived == 0) {
        }
        // Rounds meet the job's call at different points.
        for (int spin = 0; spin < round % 40 * 25; ++spin)
            std::atomic_signal_fence(std::memory_order_seq_cst);
        pool.reset();
        EXPECT_EQ(stopper.returned, 1);
        EXPECT_EQ(stopper.threads_ended, 1);
        EXPECT_EQ(sleeper.finished, sleeper.started);
    }
}

// Two callers stop the pool with cancel at once while a third job runs: two
// of the pool's jobs, or one job and the owner. Whichever call is cancelled
// on its way, every worker is ended and joined before the pool is gone, and
// none is freed while its thread still runs.
TEST(ThreadPoolTest, CancellingStopsThatMeetEndEveryWorker)
{
#if defined(__SANITIZE_ADDRESS__)
    // The unwind of a cancelled thread leaves its stack poisoned for
    // AddressSanitizer, which then reports the thread's own exit; the plain
    // build runs this test, also under glibc's heap checks.
    GTEST_SKIP() << "AddressSanitizer cannot follow a cancellation unwind";
#endif
    for (bool owner_stops : {false, true}) {
        for (int round = 0; round < 300; ++round) {
            SCOPED_TRACE(std::string(owner_stops ? "a job and the owner" : "two jobs") + ", round " +
                         std::to_string(round));
            Sleeper runner;
            runner.milliseconds = 50; // cancelled long before, as a rule
            MeetingStopper stoppers;
            stoppers.cancel = true;
            stoppers.expected = 2;
            auto pool = std::make_unique<zan::ThreadPool>(3);
            stoppers.pool = pool.get();
            pool->Add(&SleepBriefly, &runner);
            while (runner.started == 0) {
            }
            pool->Add(&MeetAndStop, &stoppers);
            if (owner_stops) {
                ++stoppers.arrived;
                while (stoppers.arrived < stoppers.expected) {
                }
                pool->Shutdown(true);
            } else {
                pool->Add(&MeetAndStop, &stoppers);
                while (stoppers.arrived < stoppers.expected) {
                }
            }
            pool.reset();
            EXPECT_EQ(runner.threads_ended, 1);
            EXPECT_EQ(stoppers.threads_ended, owner_stops ? 1 : 2);
        }
    }
}

// A job of an outer pool that builds a pool of its own, gives it a job and
// destroys it (or first stops it), while its own thread is being cancelled:
// by itself just before, or by the owner stopping the outer pool with cancel
// meanwhile.
struct NestedPoolJob {
    bool cancel_itself = false;
    bool stop_first = false;
    Sleeper inner;                       // the inner pool's one job
    std::atomic<bool> destroying{false}; // the inner pool is about to go
    std::atomic<int> destroyed{0};       // the inner pool's destruction returned
    std::atomic<int> inner_ended_by_then{-1};
    std::atomic<int> ran_on{0};          // past a cancellation point after it
    std::atomic<int> threads_ended{0};
};

// Built before the inner pool, so it notes the pool's end after its
// destruction, also in a cancellation's unwind.
struct InnerPoolGone {
    NestedPoolJob* job;
    ~InnerPoolGone()
    {
        job->inner_ended_by_then = job->inner.threads_ended.load();
        ++job->destroyed;
    }
};

void* DestroyAPoolOfItsOwn(void* argument)
{
    auto* job = static_cast<NestedPoolJob*>(argument);
    WatchThisThread(&job->threads_ended);
    {
        InnerPoolGone note{job};
        zan::ThreadPool inner(1);
        inner.Add(&SleepBriefly, &job->inner);
        while (job->inner.started == 0) {
        }
        if (job->cancel_itself)
            pthread_cancel(pthread_self());
        job->destroying = true;
        if (job->stop_first)
            inner.Shutdown(false);
    }
    // Never signalled: only the cancellation ends this wait.
    zan::Event never;
    never.Wait();
    ++job->ran_on;
    return nullptr;
}

// The destruction of a pool is no place for a cancellation to act (it would
// end the process): it joins every worker of its pool, and the cancellation
// ends the job at its next cancellation point after it. A Shutdown call
// stays a cancellation point: cut short there, it leaves the pool whole,
// and the pool's destruction in the unwind ends the worker the call left.
TEST(ThreadPoolTest, APoolDestroyedByAThreadBeingCancelled)
{
    const struct {
        const char* name;
        bool cancel_itself;
        bool stop_first;
    } cases[] = {
        {"cancelled by itself, destroys", true, false},
        {"outer pool stopped, destroys", false, false},
        {"cancelled by itself, stops and destroys", true, true},
        {"outer pool stopped, stops and destroys", false, true},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < 50; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            NestedPoolJob job;
            job.cancel_itself = c.cancel_itself;
            job.stop_first = c.stop_first;
            // Long enough, as a rule, for the stop below to cancel the job
            // while the inner pool waits for this.
            job.inner.milliseconds = 2 + round % 5;
            auto outer = std::make_unique<zan::ThreadPool>(1);
            outer->Add(&DestroyAPoolOfItsOwn, &job);
            while (!job.destroying) {
            }
            outer->Shutdown(true);
            outer.reset();
            EXPECT_EQ(job.destroyed, 1);
            EXPECT_EQ(job.inner_ended_by_then, 1);
            EXPECT_EQ(job.inner.finished, 1);
            EXPECT_EQ(job.ran_on, 0);
            EXPECT_EQ(job.threads_ended, 1);
        }
    }
}

TEST(ThreadPoolTest, MaximumZeroNeverRunsAJob)
{
    std::atomic<int> count{0};
    {
        zan::ThreadPool pool(0);
        pool.Add(&Count, &count);
        pool.Shutdown(false);
    }
    EXPECT_EQ(count, 0);
}

} // namespace
