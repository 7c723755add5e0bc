#include "foundation/lockfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "foundation/mutex.h"
#include "foundation/thread.h"

namespace zan {

namespace {

struct locked_file {
    bool locked;
    int descriptor;
    std::string path;
};

// Reached from any thread that locks; never destroyed, so a lock released
// during exit still finds it.
struct LockTable {
    MutexInterface mutex;
    std::vector<locked_file> files;
    unsigned process_lock = 0;
};

LockTable& LockedFiles()
{
    static LockTable* l_Table = new LockTable;
    return *l_Table;
}

// The same region in every call: the first 30 bytes, exclusive.
struct flock LockRegion(short type)
{
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = 0;
    region.l_len = 30;
    region.l_pid = getpid();
    return region;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One attempt: a descriptor holding the lock on the file now at path, or -1.
// The inode test catches a holder that unlinked the file between our open
// and our lock: that lock would guard a file nobody else can find.
int TryLock(const std::string& path)
{
    const int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return -1;
    struct flock region = LockRegion(F_WRLCK);
    struct stat locked, current;
    if (fcntl(descriptor, F_SETLK, &region) == 0 && fstat(descriptor, &locked) == 0
        && stat(path.c_str(), &current) == 0 && SameFile(locked, current))
        return descriptor;
    close(descriptor);
    return -1;
}

} // namespace

unsigned lockfile::Lock(const zan::string& name, bool in_tmp, int retries)
{
    const std::string path = (in_tmp ? Directory() + name : std::string(name)) + ".lck";
    int descriptor;
    for (;;) {
        descriptor = TryLock(path);
        if (descriptor >= 0)
            break;
        if (retries != 0)
            Sleep(1);
        if (--retries <= 0)
            return 0;
    }
    LockTable& table = LockedFiles();
    ScopedLock lock(table.mutex);
    table.files.push_back(locked_file{true, descriptor, path});
    return static_cast<unsigned>(table.files.size());
}

void lockfile::Unlock(unsigned handle)
{
    LockTable& table = LockedFiles();
    ScopedLock lock(table.mutex);
    if (handle == 0 || handle > table.files.size())
        return;
    locked_file& entry = table.files[handle - 1];
    if (!entry.locked)
        return;
    entry.locked = false;
    // Unlinked while still held: a waiter that locks the old file after we
    // let go finds it is no longer the file at the path and tries again.
    unlink(entry.path.c_str());
    struct flock region = LockRegion(F_UNLCK);
    fcntl(entry.descriptor, F_SETLK, &region);
    close(entry.descriptor);
    entry.descriptor = -1;
}

bool lockfile::IsLocked(const zan::string& path)
{
    struct stat target;
    if (stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode))
        return false;
    {
        // Our own locks never conflict with a test lock, and closing any
        // descriptor of the file would drop them: answer from the table.
        LockTable& table = LockedFiles();
        ScopedLock lock(table.mutex);
        for (const auto& entry : table.files) {
            struct stat held;
            if (entry.locked && fstat(entry.descriptor, &held) == 0 && SameFile(held, target))
                return true;
        }
    }
    // A file we cannot even read may well be held: not proven free.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return true;
    struct flock region = LockRegion(F_WRLCK);
    const bool locked = fcntl(descriptor, F_GETLK, &region) == 0 && region.l_type != F_UNLCK;
    close(descriptor);
    return locked;
}

bool lockfile::LockProcess(const zan::string& directory, const zan::string& name, bool in_tmp)
{
    LockTable& table = LockedFiles();
    ScopedLock lock(table.mutex);
    if (table.process_lock != 0)
        return true;
    table.process_lock = Lock(in_tmp ? name : zan::string(directory + name), in_tmp, 0);
    return table.process_lock != 0;
}

void lockfile::UnlockProcess()
{
    LockTable& table = LockedFiles();
    ScopedLock lock(table.mutex);
    if (table.process_lock != 0) {
        Unlock(table.process_lock);
        table.process_lock = 0;
    }
}

const zan::string& lockfile::Directory()
{
    static const zan::string* l_Directory = new zan::string("/tmp/");
    return *l_Directory;
}

} // namespace zan
