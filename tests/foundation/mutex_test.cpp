/*
 * Checks zan::MutexInterface and its ScopedLock guard: the mutex is recursive, a guard holds at
 * most one level, and a lazily built shared mutex serialises eight threads.
 */
#include "foundation/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Whether another thread can take the mutex right now.
bool FreeForOthers(zan::MutexInterface& mutex)
{
    bool taken = false;
    std::thread other([&] {
        // The probe runs on another thread because a recursive mutex would let its own holder take
        // it again; on success it releases the level it took.
        if (pthread_mutex_trylock(mutex.NativeHandle()) == 0) {
            taken = true;
            mutex.Unlock();
        }
    });
    other.join();
    return taken;
}

TEST(Mutex, RecursiveThroughNestedGuards)
{
    zan::MutexInterface mutex;
    {
        zan::ScopedLock outer(mutex);
        {
            zan::ScopedLock inner(mutex);
            EXPECT_FALSE(FreeForOthers(mutex));
        }
        EXPECT_FALSE(FreeForOthers(mutex));
    }
    EXPECT_TRUE(FreeForOthers(mutex));
}

TEST(Mutex, GuardLockAndUnlockHoldOneLevel)
{
    zan::MutexInterface mutex;
    {
        zan::ScopedLock guard(mutex);
        guard.Lock(); // already held: no second level
        guard.Unlock();
        EXPECT_TRUE(FreeForOthers(mutex));
        guard.Unlock(); // holds nothing: nothing happens
        guard.Lock();
        EXPECT_FALSE(FreeForOthers(mutex));
    }
    EXPECT_TRUE(FreeForOthers(mutex));
    {
        zan::ScopedLock idle(mutex, false);
        EXPECT_TRUE(FreeForOthers(mutex));
    }
    EXPECT_TRUE(FreeForOthers(mutex));
}

zan::MutexInterface& SharedMutex()
{
    // Function-local static initialization runs once even when several threads make the first call
    // together, so every caller gets the same object.
    static zan::MutexInterface* l_Mutex = new zan::MutexInterface;
    return *l_Mutex;
}

TEST(Mutex, StaticAccessorBuildsOneMutexAndSerialises)
{
    constexpr int kThreads = 8;
    std::vector<zan::MutexInterface*> seen(kThreads);
    long counter = 0;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // All threads wait for go so that their first SharedMutex calls race.
            while (!go)
                std::this_thread::yield();
            seen[t] = &SharedMutex();
            for (int i = 0; i < 10000; ++i) {
                zan::ScopedLock lock(SharedMutex());
                ++counter;
            }
        });
    }
    go = true;
    for (auto& thread : threads)
        thread.join();
    for (auto* mutex : seen)
        EXPECT_EQ(mutex, seen[0]);
    // counter is a plain long, so the exact total holds only if every increment happened under the
    // lock.
    EXPECT_EQ(counter, kThreads * 10000);
}

} // namespace
