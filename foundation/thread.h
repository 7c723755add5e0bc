// Threads over POSIX threads, and the process helpers.
//
// zan::Thread is the shared handle of a started thread: copies share one
// record, and dropping every handle never touches the thread itself (a
// detached thread runs on; a joinable one must be joined by someone to free
// its resources).
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <memory>

#include "foundation/ptr.h"

namespace zan {

// The record of one started thread.
struct _thread {
    pthread_t id{};
    bool started = false;   // running as far as we know: not yet joined
    bool detached = false;  // its id may be reused once it ends: never touch
    bool cancelled = false; // cancel requested; Join still waits for the end
};

class Thread : private ptr<_thread> {
public:
    using StartRoutine = void* (*)(void*);
    using UnsignedRoutine = unsigned (*)(void*);

    // A null handle: Join and Cancel do nothing.
    Thread() = default;
    // Starts a thread running routine(argument), detached when asked. When
    // the system cannot start it, Started() is false and nothing runs.
    Thread(StartRoutine routine, void* argument, bool detach = false);
    // The same for a routine returning unsigned (its result is dropped).
    Thread(UnsignedRoutine routine, void* argument, bool detach = false);
    template <class T>
    Thread(unsigned (*routine)(T*), T* argument, bool detach = false)
        : Thread(std::unique_ptr<Invocation>(new TypedInvocation<T>(routine, argument)), detach)
    {
    }

    Thread(const Thread&) = default;
    Thread& operator=(const Thread&) = default;
    ~Thread() override = default;

    using ptr<_thread>::null;
    using ptr<_thread>::unique;

    // Whether the thread was started and has not been joined yet.
    bool Started() const { return !null() && get()->started; }

    // Asks a joinable, started thread to stop at its next cancellation point
    // and returns at once; Join afterwards waits until it has unwound. Does
    // nothing on a null, detached, ended or already cancelled thread.
    void Cancel();
    // Waits for a joinable, started thread to end; its result is dropped.
    // Returns 0 at once on a null, never-started, detached or joined thread.
    // Not to be called for one thread from two threads at once.
    int Join();

private:
    struct Invocation {
        virtual ~Invocation() = default;
        virtual void Run() = 0;
    };
    template <class T>
    struct TypedInvocation : Invocation {
        TypedInvocation(unsigned (*routine)(T*), T* argument) : m_routine(routine), m_argument(argument) {}
        void Run() override { m_routine(m_argument); }
        unsigned (*m_routine)(T*);
        T* m_argument;
    };

    Thread(std::unique_ptr<Invocation> invocation, bool detach);
    void Start(StartRoutine routine, void* argument, bool detach);
    static void* RunInvocation(void* invocation);
};

// The process id.
pid_t GetPid();
// Sleeps whole seconds; returns the seconds left when a signal ended it.
unsigned Sleep(unsigned seconds);
// Sleeps milliseconds; a signal ends the sleep early (it is not resumed).
void SleepMs(unsigned milliseconds);
// Sends SIGTERM to one process: 0 on success, -1 on failure. Ids of 0 and
// below (which would reach a process group or every process) are refused
// with -1.
int KillProcess(pid_t pid);
// Whether a process with this id exists (false for ids of 0 and below).
bool ProcessExists(pid_t pid);

} // namespace zan
