/*
 * Starts POSIX threads behind shared Thread handles and wraps a few process calls. Each
 * constructor fills a fresh _thread record through Start, which sets started, and also detached
 * when asked. A typed routine is wrapped in an Invocation that RunInvocation takes over and frees.
 * Cancel and Join check the record's flags, so a detached, unstarted or already joined thread is
 * never touched.
 */
#include "foundation/thread.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace zan {

Thread::Thread(StartRoutine routine, void* argument, bool detach) : ptr<_thread>(new _thread)
{
    Start(routine, argument, detach);
}

Thread::Thread(UnsignedRoutine routine, void* argument, bool detach)
    : Thread(std::unique_ptr<Invocation>(new TypedInvocation<void>(routine, argument)), detach)
{
}

Thread::Thread(std::unique_ptr<Invocation> invocation, bool detach) : ptr<_thread>(new _thread)
{
    // Start gets the raw pointer; if pthread_create fails, invocation still owns it and frees it
    // on return.
    Start(&Thread::RunInvocation, invocation.get(), detach);
    // The started thread owns it now.
    if (Started())
        invocation.release();
}

void* Thread::RunInvocation(void* invocation)
{
    // Owned by the stack, so a routine that is cancelled (unwound) or
    // throws still frees it.
    std::unique_ptr<Invocation> owned(static_cast<Invocation*>(invocation));
    owned->Run();
    return nullptr;
}

void Thread::Start(StartRoutine routine, void* argument, bool detach)
{
    _thread& record = *get();
    // On failure the record stays unstarted, so Started() is false and Cancel and Join do nothing.
    if (pthread_create(&record.id, nullptr, routine, argument) != 0)
        return;
    if (detach) {
        pthread_detach(record.id);
        record.detached = true;
    }
    record.started = true;
}

void Thread::Cancel()
{
    if (null())
        return;
    _thread& record = *get();
    if (!record.started || record.detached || record.cancelled)
        return;
    pthread_cancel(record.id);
    record.cancelled = true;
}

int Thread::Join()
{
    if (null())
        return 0;
    _thread& record = *get();
    if (!record.started || record.detached)
        return 0;
    pthread_join(record.id, nullptr);
    // Clearing started makes a second Join, or a later Cancel, return at once.
    record.started = false;
    return 0;
}

pid_t GetPid()
{
    return getpid();
}

unsigned Sleep(unsigned seconds)
{
    return sleep(seconds);
}

void SleepMs(unsigned milliseconds)
{
    timespec wanted;
    wanted.tv_sec = milliseconds / 1000;
    // For example, 1500 ms gives tv_sec 1 and tv_nsec 500000000, which keeps tv_nsec below one
    // second.
    wanted.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
    nanosleep(&wanted, nullptr);
}

int KillProcess(pid_t pid)
{
    if (pid <= 0) {
        errno = EINVAL;
        return -1;
    }
    return kill(pid, SIGTERM);
}

bool ProcessExists(pid_t pid)
{
    return pid > 0 && getsid(pid) != -1;
}

} // namespace zan
