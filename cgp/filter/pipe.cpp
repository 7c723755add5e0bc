#include "cgp/filter/pipe.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>

#include "foundation/datetime.h"
#include "foundation/file.h"

namespace cgp {

namespace {

// The unique-name counter; constant-initialised, changed only under
// UniqueIDMutex.
int32_t g_unique_counter = 0;

// Names taken by other files are skipped; this bound only keeps a broken
// directory (every name taken) from spinning forever.
constexpr int MaxNameAttempts = 10000;

// Another process that draws the same names may commit one that this
// process has just created; the commit is then tried under fresh names,
// this many times in all.
constexpr int MaxCommitAttempts = 100;

// Adds one rand() value, wrapping at 32 bits. Caller holds UniqueIDMutex.
int32_t NextCount()
{
    g_unique_counter = static_cast<int32_t>(static_cast<uint32_t>(g_unique_counter) +
                                            static_cast<uint32_t>(std::rand()));
    return g_unique_counter;
}

std::string TimeText(time_t now)
{
    return std::to_string(static_cast<unsigned long long>(now));
}

// The next temporary name: "Submitted/zantrelmailer_<time>_<count>.tmp".
// Caller holds UniqueIDMutex (the time is read before it is taken).
std::string DrawName(time_t now)
{
    return "Submitted/zantrelmailer_" + TimeText(now) + "_" + std::to_string(NextCount()) + ".tmp";
}

// Creates a new temporary file exclusively; returns its descriptor (open
// for writing) and its name, or -1 and "". A name whose ".sub" exists is
// taken too: another process of the same start may have committed it.
int CreateUniqueFile(std::string& name)
{
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        const time_t now = std::time(nullptr);
        zan::ScopedLock lock(Pipe::UniqueIDMutex());
        name = DrawName(now);
        if (zan::file::Exists(name + ".sub"))
            continue;
        int fd;
        do {
            fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    name.clear();
    return -1;
}

// Flushes a descriptor with sync (fsync or its stand-in), again after a
// signal; false with errno set when that failed.
bool SyncDescriptor(int fd, int (*sync)(int) = fsync)
{
    while (sync(fd) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

int OpenDirectory(const char* directory)
{
    return open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Constant-initialised; replaced only by tests.
Pipe::DirectorySyncCalls g_directory_calls = {OpenDirectory, fsync};

// A file system that cannot flush a directory (EINVAL) has nothing more
// to flush: the rename is as durable there as it gets.
bool SyncDirectory(int fd)
{
    return SyncDescriptor(fd, g_directory_calls.sync) || errno == EINVAL;
}

// Renames from to to, never over a file already there (another process's
// new message): false, with errno EEXIST, then.
bool RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // No such rename on this file system or kernel: a link fails on an
    // existing name as well.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    // The new name is the server's now; a temporary name left beside it
    // only holds a second link.
    unlink(from.c_str());
    return true;
}

// A fresh ".sub" name, drawn as a temporary name is, passing over names
// in use: committed, or held by a message under way (whose own commit would
// then find this file there). "" when none is found.
std::string FreshSubmittedName()
{
    for (int attempt = 0; attempt < MaxNameAttempts; ++attempt) {
        const time_t now = std::time(nullptr);
        zan::ScopedLock lock(Pipe::UniqueIDMutex());
        const std::string name = DrawName(now);
        if (!zan::file::Exists(name) && !zan::file::Exists(name + ".sub"))
            return name + ".sub";
    }
    return "";
}

// Gives the file name its ".sub" name or, when another process committed a
// file of that name after this one created name (their names come from the
// same start), a fresh one of the same form.
bool HandOver(const std::string& name)
{
    std::string target = name + ".sub";
    for (int attempt = 1; !RenameWithoutReplacing(name, target); ++attempt) {
        if (errno != EEXIST || attempt == MaxCommitAttempts)
            return false;
        target = FreshSubmittedName();
        if (target.empty())
            return false;
    }
    return true;
}

// Renames a flushed temporary file to a ".sub" name and flushes the
// directory. Until that flush the new name may not survive a crash, so the
// file does not count as committed: the caller keeps the original message
// (a possible duplicate, never a loss). The directory is opened first, so
// that one which cannot be flushed stops the commit before the hand-over.
bool RenameToSubmitted(const std::string& name)
{
    const size_t slash = name.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : name.substr(0, slash);
    const int fd = g_directory_calls.open(directory.c_str());
    if (fd < 0)
        return false;
    const bool committed = HandOver(name) && SyncDirectory(fd);
    close(fd);
    return committed;
}

} // namespace

void Pipe::SetDirectorySyncForTesting(const DirectorySyncCalls* calls)
{
    g_directory_calls = calls ? *calls : DirectorySyncCalls{OpenDirectory, fsync};
}

zan::MutexInterface& Pipe::UniqueIDMutex()
{
    static zan::MutexInterface* l_Mutex = new zan::MutexInterface;
    return *l_Mutex;
}

std::string Pipe::CreateTempFile()
{
    std::string name;
    const int fd = CreateUniqueFile(name);
    if (fd >= 0)
        close(fd);
    return name;
}

bool Pipe::Commit(const std::string& name)
{
    // The server drops the original message as soon as the filter answers:
    // the new one must be on disk before the name that hands it over.
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = SyncDescriptor(fd);
    close(fd);
    return synced && RenameToSubmitted(name);
}

bool Pipe::Submit(const std::string& return_path, const std::set<zan::string>& recipients,
                  const std::string& message)
{
    std::string envelope;
    std::string name;
    int fd = -1;
    try {
        // Made before the file, so that running out of memory leaves none.
        envelope = Envelope(return_path, recipients).ToString();
        fd = CreateUniqueFile(name);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (fd < 0)
        return false;
    bool written = zan::file::WriteAll(fd, envelope) && zan::file::WriteAll(fd, message) && SyncDescriptor(fd);
    // A failed close can be a delayed write error (NFS): the data is not safe.
    written = close(fd) == 0 && written;
    try {
        if (written && RenameToSubmitted(name))
            return true;
    } catch (const std::bad_alloc&) {
        // No room for the names of the hand-over, which has not happened.
    }
    // Without a copy of the name, which memory may not allow.
    unlink(name.c_str());
    return false;
}

std::string Pipe::NewMessageID()
{
    const time_t now = std::time(nullptr);
    zan::ScopedLock lock(UniqueIDMutex());
    return "<" + TimeText(now) + "." + std::to_string(NextCount()) + "@zantrelmailer>";
}

std::ostream& Pipe::Envelope::operator()(std::ostream& out) const
{
    out << "Return-Path: " << m_return_path << '\n' << std::flush;
    for (const zan::string& recipient : m_recipients)
        out << "Envelope-To: " << recipient << '\n' << std::flush;
    return out;
}

std::ostream& Pipe::Headers::operator()(std::ostream& out) const
{
    const zan::datetime now = zan::datetime::Now(true);
    const int offset = now.Offset();
    const zan::string zone = zan::datetime(static_cast<time_t>(offset < 0 ? -offset : offset)).Format("hhmm");
    out << "Message-ID: " << m_message_id << '\n'
        << "From: " << m_from << '\n'
        << "To: " << m_to << '\n'
        << "Subject: " << m_subject << '\n'
        << "Date: " << now.Format("w, DD MMM YYYY hh:mm:ss") << ' ' << (offset < 0 ? '-' : '+') << zone << '\n'
        << '\n'
        << '\n';
    return out;
}

} // namespace cgp
