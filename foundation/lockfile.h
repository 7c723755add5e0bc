// Named lock files that let processes on one host exclude each other: an
// exclusive POSIX record lock on the first 30 bytes of "<name>.lck". The
// locks belong to the process (a second Lock of the same name in the same
// process is granted too), so they exclude processes, not threads. A lock
// ends with Unlock or with the process.
#pragma once

#include "foundation/string.h"

namespace zan {

class lockfile {
public:
    // Locks "/tmp/<name>.lck" (in_tmp) or "<name>.lck", creating the file
    // (mode 0666). Tries max(retries, 1) times, a second apart (also after
    // the last failure, unless retries is 0). Returns the lock's handle
    // (1, 2, ...; never reused), or 0 on failure.
    static unsigned Lock(const zan::string& name, bool in_tmp, int retries);
    // Removes the lock file and releases the lock; does nothing for 0, an
    // unknown handle or one released already.
    static void Unlock(unsigned handle);
    // Whether the lock file at path is locked, by this process or another;
    // false for a missing file (nothing is created). Never disturbs a lock.
    static bool IsLocked(const zan::string& path);

    // Takes the one process lock (name in "/tmp/" when in_tmp, else
    // directory + name) unless it is held already; true when it is held.
    static bool LockProcess(const zan::string& directory, const zan::string& name, bool in_tmp);
    // Releases the process lock when it is held.
    static void UnlockProcess();

    // "/tmp/".
    static const zan::string& Directory();
};

} // namespace zan
