// Loading, parsing and saving whole data sets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>

#include "cgp/data/dataset.h"
#include "cgp/data/file_parser.h"
#include "foundation/file.h"
#include "foundation/logline.h"

namespace cgp {

namespace {

// Runs one data-set parse under ParseMutex() and takes its value: the last
// node built (the grammar leaves the top-level list last), unwrapped when it
// is an array of one item. A failed parse gives a new null node.
DataSet ParseWith(const std::function<bool()>& parse)
{
    DataSet result;
    zan::ScopedLock lock(DataSet::ParseMutex());
    std::vector<DataSet>& nodes = DataSet::ParseNodes();
    nodes.clear();
    if (parse() && !nodes.empty()) {
        result = nodes.back();
        if (result->GetType() == 2 && result->items.size() == 1)
            result = DataSet(result->items.front());
    }
    // Frees every node the result does not reach.
    nodes.clear();
    return result;
}

// Writes straight into an existing special file (a device or a pipe), which
// a rename would replace instead of writing to.
bool WriteInPlace(const std::string& path, const std::string& text)
{
    int descriptor = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    bool written = zan::file::WriteAll(descriptor, text);
    return ::close(descriptor) == 0 && written;
}

// Whether the caller may write to the existing file at path, as opening it
// for writing would tell.
bool OpensForWriting(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

// Writes a temporary file beside the target and renames it over the target,
// so that a failed write leaves the old file as it was.
bool WriteReplacing(const std::string& path, const struct stat* old_status,
                    const std::string& text)
{
    static std::atomic<unsigned> l_Counter{0};
    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(l_Counter++);
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST)
            return false;
    }
    if (descriptor < 0)
        return false;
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
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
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
        result = ParseWith([&] { return FileParser::ParseString(text, FileParser::DataSetText); });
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
    if (zan::file::IsFile(path))
        result = ParseWith([&] { return FileParser::ParseFile(path, FileParser::DataSetText); });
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
        return WriteReplacing(target, nullptr, text);
    if (S_ISDIR(status.st_mode))
        return false;
    if (!S_ISREG(status.st_mode))
        return WriteInPlace(target, text);
    // The rename needs only the directory's permission; a file the caller
    // may not write to stays as it is.
    if (!OpensForWriting(target))
        return false;
    return WriteReplacing(target, &status, text);
}

} // namespace cgp
