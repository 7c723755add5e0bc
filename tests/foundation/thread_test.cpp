/*
 * Tests the thread, event and process helpers. Thread runs either a void-pointer routine or an
 * unsigned one, and its Join and Cancel are tried on running, joined, null and detached handles.
 * Event tests show that signals do not add up, that one Signal wakes one waiter, and that
 * TimedWait keeps to its bound in milliseconds. Process tests check that ids 0 and -1 are refused,
 * that SleepMs covers waits past a second, and that a forked child dies by SIGTERM. Each thread
 * hands off through Shared events, so every check waits on a definite point.
 */
#include "foundation/event.h"
#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>

namespace {

// The events carry the hand-off: started says the worker runs, release lets it go on, and finished
// says its count is in. runs is atomic because the worker and the test both read it.
struct Shared {
    zan::Event started;
    zan::Event release;
    zan::Event finished;
    std::atomic<int> runs{0};
};

// Blocks in release.Wait after signalling started, so a Cancel lands there; runs rises only after
// release, so a cancelled run leaves it at 0.
void* WaitForRelease(void* argument)
{
    auto* shared = static_cast<Shared*>(argument);
    shared->started.Signal();
    shared->release.Wait();
    ++shared->runs;
    shared->finished.Signal();
    return nullptr;
}

// Returns unsigned rather than void*, so Thread has to wrap it. Only runs is checked, not the 7.
unsigned CountRunUnsigned(void* argument)
{
    auto* shared = static_cast<Shared*>(argument);
    ++shared->runs;
    shared->started.Signal();
    return 7;
}

unsigned CountRunTyped(Shared* shared)
{
    ++shared->runs;
    shared->started.Signal();
    return 0;
}

TEST(ThreadTest, JoinWaitsForTheThreadAndIsHarmlessTwice)
{
    Shared shared;
    zan::Thread thread(&WaitForRelease, &shared, false);
    ASSERT_TRUE(thread.Started());
    // Once started is signalled, runs still at 0 proves the thread is held at release.
    shared.started.Wait();
    EXPECT_EQ(shared.runs, 0);
    shared.release.Signal();
    EXPECT_EQ(thread.Join(), 0);
    EXPECT_EQ(shared.runs, 1);
    // After a Join, Started is false, so the second Join returns 0 and Cancel has no thread to act
    // on.
    EXPECT_FALSE(thread.Started());
    EXPECT_EQ(thread.Join(), 0);
    thread.Cancel(); // on a joined thread: nothing
}

TEST(ThreadTest, UnsignedRoutinesRunThroughTheTrampoline)
{
    Shared shared;
    zan::Thread by_void(&CountRunUnsigned, static_cast<void*>(&shared), false);
    zan::Thread by_type(&CountRunTyped, &shared, false);
    by_void.Join();
    by_type.Join();
    EXPECT_EQ(shared.runs, 2);
}

TEST(ThreadTest, JoinAndCancelDoNothingOnNullAndDetachedThreads)
{
    zan::Thread none;
    EXPECT_TRUE(none.null());
    EXPECT_EQ(none.Join(), 0);
    none.Cancel();

    // Static: a detached thread may still be leaving when the test ends.
    static Shared shared;
    // Detached, so Join has no thread to wait for and returns 0 while the thread still blocks on
    // release.
    zan::Thread detached(&WaitForRelease, &shared, true);
    shared.started.Wait();
    // Would block for good (or touch a reused id) if it joined.
    EXPECT_EQ(detached.Join(), 0);
    detached.Cancel();
    EXPECT_EQ(shared.runs, 0);
    shared.release.Signal();
    shared.finished.Wait();
}

TEST(ThreadTest, DroppingEveryHandleLeavesTheThreadRunning)
{
    static Shared shared;
    {
        zan::Thread thread(&WaitForRelease, &shared, true);
        // The copy shares the handle, so unique is false; both go out of scope, and the thread
        // finishing after release shows that it kept running.
        zan::Thread copy = thread;
        EXPECT_FALSE(copy.unique());
    }
    shared.started.Wait();
    shared.release.Signal();
    shared.finished.Wait();
    EXPECT_EQ(shared.runs, 1);
}

TEST(ThreadTest, CancelThenJoinWaitsForTheUnwinding)
{
    Shared shared;
    zan::Thread thread(&WaitForRelease, &shared, false);
    shared.started.Wait();
    thread.Cancel();
    thread.Cancel(); // a second cancel is harmless
    EXPECT_EQ(thread.Join(), 0);
    EXPECT_EQ(shared.runs, 0);
    // The event's mutex was released by the unwinding wait.
    shared.release.Signal();
    EXPECT_TRUE(shared.release.TimedWait(0));
}

TEST(EventTest, SignalsDoNotAddUp)
{
    zan::Event event;
    event.Signal();
    event.Signal();
    // The two Signals leave one pending signal, which this Wait takes, so the 50 ms wait then
    // times out.
    event.Wait(); // returns at once
    EXPECT_FALSE(event.TimedWait(50));
    event.Signal();
    event.Reset();
    EXPECT_FALSE(event.TimedWait(0));
}

TEST(EventTest, TimedWaitBounds)
{
    zan::Event event;
    event.Signal();
    const auto before = std::chrono::steady_clock::now();
    // A pending signal ends even a 10000 ms wait at once, and the wait uses it up, as the
    // TimedWait(0) that follows shows.
    EXPECT_TRUE(event.TimedWait(10000)); // signalled: at once, and consumed
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(event.TimedWait(0));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.TimedWait(120));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
}

struct Waiter {
    zan::Event* event;
    zan::Event ready;
    std::atomic<int>* woken;
};

void* TimedWaiter(void* argument)
{
    auto* waiter = static_cast<Waiter*>(argument);
    waiter->ready.Signal();
    // The 300 ms bound lets the waiter left unwoken return false instead of blocking the Joins.
    if (waiter->event->TimedWait(300))
        ++*waiter->woken;
    return nullptr;
}

TEST(EventTest, OneSignalReleasesExactlyOneOfTwoWaiters)
{
    zan::Event event;
    std::atomic<int> woken{0};
    Waiter first{&event, {}, &woken};
    Waiter second{&event, {}, &woken};
    zan::Thread a(&TimedWaiter, &first, false);
    zan::Thread b(&TimedWaiter, &second, false);
    // ready comes just before each TimedWait; a signal stays pending until taken, so exactly one
    // waiter counts it either way.
    first.ready.Wait();
    second.ready.Wait();
    event.Signal();
    a.Join();
    b.Join();
    EXPECT_EQ(woken, 1);
}

TEST(EventTest, SignalFromAnotherThreadEndsAWait)
{
    zan::Event event;
    zan::Thread signaller(
        +[](void* e) -> void* {
            static_cast<zan::Event*>(e)->Signal();
            return nullptr;
        },
        &event, false);
    event.Wait();
    signaller.Join();
}

TEST(ProcessTest, KillRefusesGroupAndBroadcastIds)
{
    // Signalling these would end this test run; they must be refused.
    EXPECT_EQ(zan::KillProcess(0), -1);
    EXPECT_EQ(zan::KillProcess(-1), -1);
    EXPECT_FALSE(zan::ProcessExists(0));
    EXPECT_FALSE(zan::ProcessExists(-1));
    EXPECT_TRUE(zan::ProcessExists(zan::GetPid()));
}

TEST(ProcessTest, SleepMsAboveOneSecondSleepsTheWholeTime)
{
    // Past 999 ms the nanoseconds alone would be invalid and return at once.
    const auto start = std::chrono::steady_clock::now();
    zan::SleepMs(1020);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1020));
}

TEST(ProcessTest, KillEndsAChildWithSigterm)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;)
            pause();
    }
    EXPECT_TRUE(zan::ProcessExists(child));
    EXPECT_EQ(zan::KillProcess(child), 0);
    int status = 0;
    // Checked after waitpid has reaped the child, so the pid no longer belongs to it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(zan::ProcessExists(child));
}

} // namespace
