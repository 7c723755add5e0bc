// Loading, parsing and saving whole data sets.
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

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

// Waits for an exclusive flock on the open file; false when it cannot be
// had.
bool LockExclusive(int descriptor)
{
    int result;
    do
        result = ::flock(descriptor, LOCK_EX);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// Writes over the existing file at path, which keeps its inode and with it
// its other names, owner and mode: for a special file (a device or a pipe),
// which a rename would replace instead of writing to, and for a regular
// file that cannot or must not be replaced. A regular file is emptied only
// once this save holds its lock, so that a second save in place waits
// instead of writing into the same bytes; any failed step answers false.
bool WriteInPlace(const std::string& path, const std::string& text)
{
    zan::file::Descriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!file.valid())
        return false;
    struct stat status;
    if (::fstat(file.get(), &status) != 0)
        return false;
    // Devices and pipes are neither truncated nor flushed.
    const bool regular = S_ISREG(status.st_mode);
    if (regular && (!LockExclusive(file.get()) || ::ftruncate(file.get(), 0) != 0))
        return false;
    bool ok = zan::file::WriteAll(file.get(), text);
    // Flushed before the lock goes with the close, so that a write the disk
    // fails late is still reported.
    if (ok && regular)
        ok = ::fsync(file.get()) == 0;
    return ::close(file.release()) == 0 && ok;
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
    // over the target, or the replacement could not be given everything
    // that decides who may use the file; nothing was changed.
    Refused,
};

// The kernel's own bounds on the names of one file's extended attributes
// and on one value: nothing longer can be read or set.
constexpr size_t kMaxAttributeNames = XATTR_LIST_MAX;
constexpr size_t kMaxAttributeValue = XATTR_SIZE_MAX;
constexpr char kAccessList[] = "system.posix_acl_access";

// Gives the file `to` every extended attribute of `from`, its access list
// (ACL) among them, and takes from `to` an access list that `from` lacks
// (one inherited from the directory). False when any of it cannot be done.
bool CopyExtendedAttributes(int from, int to)
{
    std::vector<char> names(kMaxAttributeNames);
    const ssize_t length = ::flistxattr(from, names.data(), names.size());
    if (length < 0)
        // A file system without attributes has none to carry.
        return errno == ENOTSUP;
    std::vector<char> value(kMaxAttributeValue);
    std::vector<char> present(kMaxAttributeValue);
    bool hasAccessList = false;
    for (const char* name = names.data(); name < names.data() + length; name += std::strlen(name) + 1) {
        const ssize_t size = ::fgetxattr(from, name, value.data(), value.size());
        if (size < 0) {
            if (errno == ENODATA)
                continue;  // removed meanwhile
            return false;
        }
        hasAccessList = hasAccessList || std::strcmp(name, kAccessList) == 0;
        // One the system gave the new file already (a security label, say)
        // is left alone: setting it may need a privilege the caller lacks.
        const ssize_t had = ::fgetxattr(to, name, present.data(), present.size());
        if (had == size && std::memcmp(present.data(), value.data(), static_cast<size_t>(size)) == 0)
            continue;
        if (::fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0) != 0)
            return false;
    }
    return hasAccessList || ::fremovexattr(to, kAccessList) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// Gives the temporary file the old file's owner, group, extended attributes
// and mode, before any text is in it: only those who may use the old file
// may ever open the new one.
Replacing TakeOver(int temporary, int old_file, const struct stat& old_status)
{
    // Only root can give a file away; a file that cannot stay its owner's
    // and its group's is written in place instead.
    if ((old_status.st_uid != ::geteuid() || old_status.st_gid != ::getegid()) &&
        ::fchown(temporary, old_status.st_uid, old_status.st_gid) != 0)
        return Replacing::Refused;
    if (!CopyExtendedAttributes(old_file, temporary))
        return Replacing::Refused;
    // After the owner: changing it clears set-id bits.
    if (::fchmod(temporary, old_status.st_mode & 07777) != 0)
        return Replacing::Refused;
    return Replacing::Done;
}

// The name of a temporary file beside a file called name: ours by its
// ".tmp<pid>-<n>" ending, and no longer than the directory allows, which a
// long name is cut short for.
std::string TemporaryName(const std::string& name, unsigned number, size_t name_max)
{
    const std::string ending = ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(number);
    const size_t kept = name_max > ending.size() ? name_max - ending.size() : 0;
    return name.substr(0, kept) + ending;
}

// Writes a temporary file beside the target and renames it over the target,
// so that a failed write leaves the old file as it was. Without an old file
// (old_file -1) the new one is made as any new file would be.
Replacing WriteReplacing(const std::string& path, int old_file, const struct stat* old_status,
                         const std::string& text)
{
    static std::atomic<unsigned> l_Counter{0};
    // Worked on by name within the directory, so that a path near the
    // system's length limit still has room for the temporary file's.
    const size_t slash = path.rfind('/');
    const std::string directory_path =
        slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const zan::file::Descriptor directory(::open(directory_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid())
        return Replacing::Failed;
    const long name_max = ::fpathconf(directory.get(), _PC_NAME_MAX);
    // An existing file's text is private to those who may read it: the
    // temporary file starts unreadable by others. A new one is made under
    // the umask and the directory's default access list, as the file is.
    const mode_t create_mode = old_status ? 0600 : 0666;
    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary = TemporaryName(name, l_Counter++, name_max > 0 ? static_cast<size_t>(name_max) : NAME_MAX);
        descriptor = ::openat(directory.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              create_mode);
        if (descriptor < 0 && errno != EEXIST)
            return RefusedByDirectory(errno) ? Replacing::Refused : Replacing::Failed;
    }
    if (descriptor < 0)
        return Replacing::Failed;
    Replacing outcome = Replacing::Done;
    if (old_status) {
        try {
            outcome = TakeOver(descriptor, old_file, *old_status);
        } catch (const std::bad_alloc&) {
            // No room for the attributes: the temporary file goes, and the
            // old file stays as it is.
            outcome = Replacing::Failed;
        }
    }
    bool ok = outcome == Replacing::Done && zan::file::WriteAll(descriptor, text);
    // A write by a caller other than root clears set-id bits again.
    if (ok && old_status && (old_status->st_mode & (S_ISUID | S_ISGID)))
        ok = ::fchmod(descriptor, old_status->st_mode & 07777) == 0;
    ok = ok && ::fsync(descriptor) == 0;
    ok = ::close(descriptor) == 0 && ok;
    if (!ok) {
        ::unlinkat(directory.get(), temporary.c_str(), 0);
        return outcome == Replacing::Done ? Replacing::Failed : outcome;
    }
    if (::renameat(directory.get(), temporary.c_str(), directory.get(), name.c_str()) != 0) {
        // A sticky directory lets the caller make files but replace only
        // its own.
        const bool refused = RefusedByDirectory(errno);
        ::unlinkat(directory.get(), temporary.c_str(), 0);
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

// SaveToFile once the text is made.
bool SaveText(const std::string& text, const std::string& path)
{
    // A link is followed, so that the file it names is replaced (or made),
    // not the link.
    const std::string target = FollowLinks(path);
    if (target.empty())
        return false;
    struct stat status;
    if (::stat(target.c_str(), &status) != 0)
        return WriteReplacing(target, -1, nullptr, text) == Replacing::Done;
    if (S_ISDIR(status.st_mode))
        return false;
    if (!S_ISREG(status.st_mode))
        return WriteInPlace(target, text);
    // The rename needs only the directory's permission; a file the caller
    // may not write to stays as it is. Kept open to read its attributes.
    const zan::file::Descriptor old_file(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!old_file.valid())
        return false;
    // A rename would part the file from its other names, which would go on
    // reading the old text.
    if (status.st_nlink > 1)
        return WriteInPlace(target, text);
    switch (WriteReplacing(target, old_file.get(), &status, text)) {
    case Replacing::Done:
        return true;
    case Replacing::Refused:
        // The caller may write the file but not replace it whole (a file of
        // its own in a directory of root's, say).
        return WriteInPlace(target, text);
    case Replacing::Failed:
        break;
    }
    return false;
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
        FileParser::LogOutOfMemory(path);
    }
    if (!result->IsNull())
        result.SetParent(parent);
    else if (Verbose)
        zan::logline("Dataset") << "File " << path << " not found or can't be read";
    return result;
}

bool DataSet::SaveToFile(const DataSet& value, const std::string& path)
{
    try {
        return SaveText(ToString(value, true), path);
    } catch (const std::bad_alloc&) {
        // The text or a name could not be made: nothing was written.
        return false;
    }
}

} // namespace cgp
