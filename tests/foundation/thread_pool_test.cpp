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
