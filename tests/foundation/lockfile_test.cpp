/*
 * Exercises the named lock files of zan::lockfile: Lock returns a nonzero handle or 0 on failure,
 * Unlock releases a handle and removes its file, IsLocked probes a path, and LockProcess and
 * UnlockProcess hold one lock for the whole process. Contention is tested across real processes: a
 * forked Child runs a body while parent and child step each other through two pipes. Lock names
 * carry the process id, so parallel runs of the suite do not meet in the shared lock directory.
 */
#include "foundation/lockfile.h"
#include "tests/cgp/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

namespace {

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// A child process that runs a body and exits with its result; the two
// pipes let parent and child wait for each other's steps.
class Child {
public:
    explicit Child(const std::function<int(Child&)>& body)
    {
        EXPECT_EQ(pipe(m_to_parent), 0);
        EXPECT_EQ(pipe(m_to_child), 0);
        // In the child, the unused pipe ends are closed and _exit hands back the body's result
        // without running atexit handlers or unwinding the test framework inherited from the
        // parent.
        m_pid = fork();
        if (m_pid == 0) {
            close(m_to_parent[0]);
            close(m_to_child[1]);
            _exit(body(*this));
        }
        // The parent must close its copy of the child's write end; only then does AwaitChild see
        // end-of-file, and return false, when the child exits without calling TellParent.
        close(m_to_parent[1]);
        close(m_to_child[0]);
    }
    ~Child()
    {
        close(m_to_parent[0]);
        close(m_to_child[1]);
        // A child never waited for is still reaped here, and one that Wait has already reaped is
        // not waited for again.
        if (m_pid > 0)
            Wait();
    }

    // Child side.
    void TellParent() { (void)!write(m_to_parent[1], "x", 1); }
    void AwaitParent()
    {
        char c;
        (void)!read(m_to_child[0], &c, 1);
    }
    // Parent side.
    void TellChild() { (void)!write(m_to_child[1], "x", 1); }
    bool AwaitChild()
    {
        char c;
        return read(m_to_parent[0], &c, 1) == 1;
    }
    // The child's exit status (-1 when it did not exit normally).
    int Wait()
    {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_to_parent[2] = {-1, -1};
    int m_to_child[2] = {-1, -1};
};

class LockfileTest : public testing::Test {
protected:
    std::string Name(const std::string& tag)
    {
        return "zan_lockfile_test_" + std::to_string(getpid()) + "_" + tag;
    }
    std::string PathOf(const std::string& name) { return zan::lockfile::Directory() + name + ".lck"; }
};

TEST_F(LockfileTest, HandlesCountUpAreNeverReusedAndUnlockRemovesTheFile)
{
    EXPECT_EQ(zan::lockfile::Directory(), "/tmp/");
    const unsigned first = zan::lockfile::Lock(Name("a"), true, 0);
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(Exists(PathOf(Name("a"))));
    const unsigned second = zan::lockfile::Lock(Name("b"), true, 0);
    EXPECT_EQ(second, first + 1);

    zan::lockfile::Unlock(first);
    EXPECT_FALSE(Exists(PathOf(Name("a"))));
    zan::lockfile::Unlock(first); // twice: nothing
    // Unlocking 0, an already released handle or one never issued leaves the other lock and its
    // file in place.
    zan::lockfile::Unlock(0);
    zan::lockfile::Unlock(second + 100);
    EXPECT_TRUE(Exists(PathOf(Name("b"))));

    // Relocking name a yields a new handle one past second; the released first is not reused.
    const unsigned third = zan::lockfile::Lock(Name("a"), true, 0);
    EXPECT_EQ(third, second + 1);
    zan::lockfile::Unlock(second);
    zan::lockfile::Unlock(third);
    EXPECT_FALSE(Exists(PathOf(Name("b"))));
}

TEST_F(LockfileTest, LockHeldByAnotherProcessFailsAfterTheGivenAttempts)
{
    const std::string name = Name("held");
    Child holder([&](Child& self) {
        const unsigned handle = zan::lockfile::Lock(name, true, 0);
        self.TellParent();
        self.AwaitParent();
        zan::lockfile::Unlock(handle);
        return handle != 0 ? 0 : 1;
    });
    ASSERT_TRUE(holder.AwaitChild());

    EXPECT_TRUE(zan::lockfile::IsLocked(PathOf(name)));
    // start is taken before both attempts, so the two-second bound below covers the failing
    // zero-retry attempt plus the two-retry one.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(zan::lockfile::Lock(name, true, 0), 0u);
    // Retries 0 means no pause; 2 means two attempts, each followed by one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(zan::lockfile::Lock(name, true, 2), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    holder.TellChild();
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_FALSE(zan::lockfile::IsLocked(PathOf(name)));
    EXPECT_FALSE(Exists(PathOf(name))) << "IsLocked must not create the file";
}

TEST_F(LockfileTest, WaiterThatOutlastsTheHolderLocksTheFileAtThePath)
{
    const std::string name = Name("handover");
    const std::string path = PathOf(name);
    Child holder([&](Child& self) {
        const unsigned handle = zan::lockfile::Lock(name, true, 0);
        self.TellParent();
        // Let the parent fail an attempt or two, then let go (unlinking).
        usleep(1500 * 1000);
        zan::lockfile::Unlock(handle);
        self.AwaitParent();
        // The parent's lock must guard the file that is now at the path.
        const bool seen = zan::lockfile::IsLocked(path);
        const unsigned again = zan::lockfile::Lock(name, true, 0);
        return handle != 0 && seen && again == 0 ? 0 : 1;
    });
    ASSERT_TRUE(holder.AwaitChild());
    // Up to ten retries outlast the holder's 1.5-second hold, so this attempt succeeds after the
    // holder unlocks and removes the file.
    const unsigned handle = zan::lockfile::Lock(name, true, 10);
    ASSERT_NE(handle, 0u);
    holder.TellChild();
    EXPECT_EQ(holder.Wait(), 0);
    zan::lockfile::Unlock(handle);
}

TEST_F(LockfileTest, IsLockedOnOurOwnLockAnswersTrueAndKeepsTheLock)
{
    const std::string name = Name("own");
    const unsigned handle = zan::lockfile::Lock(name, true, 0);
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(zan::lockfile::IsLocked(PathOf(name)));

    // The forked prober must fail to lock, which shows that the IsLocked probe above left this
    // process still holding its lock.
    Child prober([&](Child&) { return zan::lockfile::Lock(name, true, 0) == 0 ? 0 : 1; });
    EXPECT_EQ(prober.Wait(), 0) << "the test lock released our own lock";
    zan::lockfile::Unlock(handle);
}

TEST_F(LockfileTest, IsLockedOnAnUnlockedFileOrNoFile)
{
    const std::string name = Name("plain");
    const std::string path = PathOf(name);
    EXPECT_FALSE(zan::lockfile::IsLocked(path));
    EXPECT_FALSE(Exists(path));

    FILE* file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    EXPECT_FALSE(zan::lockfile::IsLocked(path));
    // A file nobody holds stays lockable by another process after IsLocked has looked at it.
    Child locker([&](Child&) { return zan::lockfile::Lock(name, true, 0) != 0 ? 0 : 1; });
    EXPECT_EQ(locker.Wait(), 0);
    unlink(path.c_str());
}

TEST_F(LockfileTest, ProcessLockIsTakenOnce)
{
    const zan_test::TempDir directory;
    const std::string prefix = directory.path.string() + "/";
    const std::string path = prefix + "instance.lck";

    ASSERT_TRUE(zan::lockfile::LockProcess(prefix, "instance", false));
    EXPECT_TRUE(Exists(path));
    // probe records the current handle number, so the handle given to probe2 shows whether the
    // repeated LockProcess took a lock of its own.
    const unsigned probe = zan::lockfile::Lock(Name("probe"), true, 0);
    EXPECT_TRUE(zan::lockfile::LockProcess(prefix, "instance", false));
    // No second lock was taken in between.
    EXPECT_EQ(zan::lockfile::Lock(Name("probe2"), true, 0), probe + 1);
    zan::lockfile::Unlock(probe);
    zan::lockfile::Unlock(probe + 1);

    // (A forked child inherits our table, so it asks Lock directly.)
    Child other([&](Child&) { return zan::lockfile::Lock(prefix + "instance", false, 0) == 0 ? 0 : 1; });
    // The child's direct Lock on the same prefix and name must fail while this process holds the
    // process lock.
    EXPECT_EQ(other.Wait(), 0);

    zan::lockfile::UnlockProcess();
    EXPECT_FALSE(Exists(path));
    zan::lockfile::UnlockProcess(); // nothing held: nothing happens
    // After UnlockProcess the process lock can be taken again.
    EXPECT_TRUE(zan::lockfile::LockProcess(prefix, "instance", false));
    zan::lockfile::UnlockProcess();
}

} // namespace
