// Loading, parsing and saving whole data sets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "cgp/data/dataset.h"
#include "cgp/data/file_parser.h"
#include "foundation/file.h"
#include "foundation/logline.h"

namespace cgp {

namespace {

// Empties the parse's node table on every way out, which frees every node
// the result does not reach.
class NodeTableEmptied {
public:
    explicit NodeTableEmptied(std::vector<DataSet>& nodes) : m_nodes(nodes) { m_nodes.clear(); }
    ~NodeTableEmptied() { m_nodes.clear(); }
    NodeTableEmptied(const NodeTableEmptied&) = delete;
    NodeTableEmptied& operator=(const NodeTableEmptied&) = delete;

private:
    std::vector<DataSet>& m_nodes;
};

// Runs one data-set parse (which never throws) under ParseMutex() and takes
// its value into result: the last node built (the grammar leaves the
// top-level list last), unwrapped when it is an array of one item. A failed
// parse, also one that ran out of memory, leaves result as it was: the null
// node made before the parse, so that failing needs no memory.
void ParseWith(const std::function<bool()>& parse, DataSet& result)
{
    zan::ScopedLock lock(DataSet::ParseMutex());
    const NodeTableEmptied emptied(DataSet::ParseNodes());
    if (!parse() || DataSet::ParseNodes().empty())
        return;
    result = DataSet::ParseNodes().back();
    if (result->GetType() == 2 && result->items.size() == 1)
        result = DataSet(result->items.front());
}

// Writes over the existing file at path, which keeps its inode and with it
// its other names, owner and mode: for a special file (a device or a pipe),
// which a rename would replace instead of writing to, and for a regular
// file that cannot or must not be replaced. The text is complete before the
// file is truncated; any failed write, flush or close answers false.
bool WriteInPlace(const std::string& path, const std::string& text)
{
    zan::file::Descriptor file(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!file.valid())
        return false;
    bool ok = zan::file::WriteAll(file.get(), text);
    // A regular file is flushed, so that a write the disk fails late is
    // still reported; devices and pipes have nothing to flush.
    struct stat status;
    if (ok && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode))
        ok = ::fsync(file.get()) == 0;
    return ::close(file.release()) == 0 && ok;
}

// Whether the caller may write to the existing file at path, as opening it
// for writing would tell.
bool OpensForWriting(const std::string& path)
{
    return zan::file::Descriptor(::open(path.c_str(), O_WRONLY | O_CLOEXEC)).valid();
}

// Whether a failed create or rename was the directory refusing this caller
// (no write permission, the sticky bit, a read-only mount), as opposed to a
// failure such as a full disk where writing in place would risk the file.
bool RefusedByDirectory(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

enum class Replacing {
    Done,
    Failed,
    // The directory let this caller make no temporary file or rename none
    // over the target; nothing was changed.
    Refused,
};

// Writes a temporary file beside the target and renames it over the target,
// so that a failed write leaves the old file as it was.
Replacing WriteReplacing(const std::string& path, const struct stat* old_status,
                         const std::string& text)
{
    static std::atomic<unsigned> l_Counter{0};
    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(l_Counter++);
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST)
            return RefusedByDirectory(errno) ? Replacing::Refused : Replacing::Failed;
    }
    if (descriptor < 0)
        return Replacing::Failed;
    bool ok = zan::file::WriteAll(descriptor, text);
    if (ok && old_status) {
        // The replacement keeps the old file's owner and group, as writing
        // in place would: a settings file saved by root must stay readable
        // by the user it belongs to. Only root can give a file away, so
        // this is best effort; the group alone may still be kept.
        if (old_status->st_uid != ::geteuid() || old_status->st_gid != ::getegid()) {
            if (::fchown(descriptor, old_status->st_uid, old_status->st_gid) != 0 &&
                ::fchown(descriptor, static_cast<uid_t>(-1), old_status->st_gid) != 0) {
                // Neither kept: the file is the writer's, as a new one would be.
            }
        }
        // After the owner: changing it clears set-id bits.
        ok = ::fchmod(descriptor, old_status->st_mode & 07777) == 0;
    }
    ok = ::fsync(descriptor) == 0 && ok;
    ok = ::close(descriptor) == 0 && ok;
    if (!ok) {
        ::unlink(temporary.c_str());
        return Replacing::Failed;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // A sticky directory lets the caller make files but replace only
        // its own.
        const bool refused = RefusedByDirectory(errno);
        ::unlink(temporary.c_str());
        return refused ? Replacing::Refused : Replacing::Failed;
    }
    return Replacing::Done;
}

// The file that writing to path would reach: its links followed, the last
// of them possibly naming a file that does not exist yet. Empty when the
// links loop or cannot be read.
std::string FollowLinks(const std::string& path)
{
    // As the system's own bound on links followed in a row.
    constexpr int kMaxLinks = 40;
    std::string current = path;
    for (int followed = 0; followed <= kMaxLinks; ++followed) {
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof target)
            return "";
        std::string next(target, static_cast<size_t>(length));
        // A relative link is read from the link's own directory.
        const size_t slash = current.rfind('/');
        if (next[0] != '/' && slash != std::string::npos)
            next.insert(0, current, 0, slash + 1);
        current = next;
    }
    return "";
}

} // namespace

zan::MutexInterface& DataSet::ParseMutex()
{
    static zan::MutexInterface* l_Mutex = new zan::MutexInterface;
    return *l_Mutex;
}

DataSet DataSet::Parse(const std::string& text, const DataSet& parent)
{
    DataSet result;
    if (!text.empty())
        ParseWith([&] { return FileParser::ParseString(text, FileParser::DataSetText); }, result);
    if (!result->IsNull())
        result.SetParent(parent);
    else if (Verbose)
        zan::logline("Dataset") << "string can't be parsed";
    return result;
}

DataSet DataSet::LoadFromFile(const std::string& path, const DataSet& parent)
{
    if (Verbose)
        zan::logline("Dataset") << "Loading from file " << path;
    DataSet result;
    try {
        if (zan::file::IsFile(path))
            ParseWith([&] { return FileParser::ParseFile(path, FileParser::DataSetText); }, result);
    } catch (const std::bad_alloc&) {
        // The file test's copy of the path; the parse itself never throws.
    }
    if (!result->IsNull())
        result.SetParent(parent);
    else if (Verbose)
        zan::logline("Dataset") << "File " << path << " not found or can't be read";
    return result;
}

bool DataSet::SaveToFile(const DataSet& value, const std::string& path)
{
    const std::string text = ToString(value, true);
    // A link is followed, so that the file it names is replaced (or made),
    // not the link.
    const std::string target = FollowLinks(path);
    if (target.empty())
        return false;
    struct stat status;
    if (::stat(target.c_str(), &status) != 0)
        return WriteReplacing(target, nullptr, text) == Replacing::Done;
    if (S_ISDIR(status.st_mode))
        return false;
    if (!S_ISREG(status.st_mode))
        return WriteInPlace(target, text);
    // The rename needs only the directory's permission; a file the caller
    // may not write to stays as it is.
    if (!OpensForWriting(target))
        return false;
    // A rename would part the file from its other names, which would go on
    // reading the old text.
    if (status.st_nlink > 1)
        return WriteInPlace(target, text);
    switch (WriteReplacing(target, &status, text)) {
    case Replacing::Done:
        return true;
    case Replacing::Refused:
        // The caller may write the file but not replace it there (a file of
        // its own in a directory of root's, say).
        return WriteInPlace(target, text);
    case Replacing::Failed:
        break;
    }
    return false;
}

} // namespace cgp
