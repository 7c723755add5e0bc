#include "foundation/file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/directory.h"
#include "foundation/fstream.h"

namespace zan::file {

namespace {

// Dated copies carry a YYYYMMDD date; smaller numbers are something else.
constexpr long EarliestCopyDate = 20000000;
constexpr size_t CopyChunk = 4096;

// The digits at the start of text as a number; 0 when there are none.
long LeadingDigits(std::string_view text)
{
    long value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc() || value < 0)
        return 0;
    return value;
}

// A path without its trailing "/" runs; "/" stays.
zan::string WithoutTrailingSlashes(zan::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Opens the directory name under parent (AT_FDCWD for a path) without
// following a symbolic link in its last component.
Descriptor OpenDirectoryAt(int parent, const char* name, bool followLink)
{
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!followLink)
        flags |= O_NOFOLLOW;
    return Descriptor(openat(parent, name, flags));
}

// The visible names of an open directory, read before anything changes it.
std::vector<std::string> VisibleNames(Descriptor& directory, DirHandle& handle)
{
    std::vector<std::string> names;
    handle.reset(fdopendir(directory.get()));
    if (!handle)
        return names;
    directory.release();
    while (const dirent* entry = readdir(handle.get()))
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    return names;
}

// Removes the visible entries below an open directory; a symbolic link is
// unlinked, never entered.
void EmptyTree(Descriptor directory)
{
    DirHandle handle;
    const std::vector<std::string> names = VisibleNames(directory, handle);
    if (!handle)
        return;
    const int fd = dirfd(handle.get());
    for (const std::string& name : names) {
        struct stat status;
        if (fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode)) {
            Descriptor child = OpenDirectoryAt(fd, name.c_str(), false);
            if (child.valid())
                EmptyTree(std::move(child));
            unlinkat(fd, name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(fd, name.c_str(), 0);
        }
    }
}

bool CopyFileAt(int sourceDir, int targetDir, const char* name, mode_t mode)
{
    Descriptor source(openat(sourceDir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source.valid())
        return false;
    Descriptor target(openat(targetDir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (!target.valid())
        return false;
    char buffer[CopyChunk];
    for (;;) {
        const ssize_t got = read(source.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!WriteAll(target.get(), std::string_view(buffer, static_cast<size_t>(got))))
            return false;
    }
}

bool CopyLinkAt(int sourceDir, int targetDir, const char* name)
{
    char text[PATH_MAX];
    const ssize_t length = readlinkat(sourceDir, name, text, sizeof text - 1);
    if (length < 0)
        return false;
    text[length] = '\0';
    if (symlinkat(text, targetDir, name) == 0)
        return true;
    return errno == EEXIST && unlinkat(targetDir, name, 0) == 0 && symlinkat(text, targetDir, name) == 0;
}

bool CopyTree(Descriptor source, int targetDir);

bool CopySubdirectoryAt(int sourceDir, int targetDir, const char* name, mode_t mode)
{
    if (mkdirat(targetDir, name, mode & 07777) != 0 && errno != EEXIST)
        return false;
    Descriptor source = OpenDirectoryAt(sourceDir, name, false);
    Descriptor target = OpenDirectoryAt(targetDir, name, false);
    return source.valid() && target.valid() && CopyTree(std::move(source), target.get());
}

// Copies the visible entries of one open source directory into an open
// target directory; carries on past failures and reports whether all went.
bool CopyTree(Descriptor source, int targetDir)
{
    DirHandle handle;
    const std::vector<std::string> names = VisibleNames(source, handle);
    if (!handle)
        return false;
    const int sourceDir = dirfd(handle.get());
    bool complete = true;
    for (const std::string& name : names) {
        struct stat status;
        bool copied = false;
        if (fstatat(sourceDir, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            copied = false;
        else if (S_ISDIR(status.st_mode))
            copied = CopySubdirectoryAt(sourceDir, targetDir, name.c_str(), status.st_mode);
        else if (S_ISLNK(status.st_mode))
            copied = CopyLinkAt(sourceDir, targetDir, name.c_str());
        else if (S_ISREG(status.st_mode))
            copied = CopyFileAt(sourceDir, targetDir, name.c_str(), status.st_mode);
        // Devices, pipes and sockets are not copied: opening a pipe would block.
        complete = complete && copied;
    }
    return complete;
}

// The resolved form of a path that may not exist yet but whose parent does.
zan::string ResolvedPath(const zan::string& path)
{
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    const zan::string parent = WithoutTrailingSlashes(DirectoryPart(path));
    if (realpath(parent.c_str(), resolved) == nullptr)
        return zan::string();
    const zan::string name = FileName(path);
    zan::string result = resolved;
    if (result != "/")
        result += "/";
    return result + name;
}

bool IsWithin(const zan::string& inner, const zan::string& outer)
{
    if (outer == "/" || inner == outer)
        return true;
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

} // namespace

bool Exists(const zan::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

bool IsFile(const zan::string& path)
{
    // The system would see only the text before the NUL: another file.
    if (path.find('\0') != std::string::npos)
        return false;
    return access(path.c_str(), F_OK) == 0 && !IsDirectory(path);
}

bool IsRegularFile(const zan::string& path)
{
    struct stat status;
    return path.find('\0') == std::string::npos && stat(path.c_str(), &status) == 0
        && S_ISREG(status.st_mode);
}

bool IsDirectory(const zan::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool IsReadable(const zan::string& path)
{
    return access(path.c_str(), R_OK) == 0;
}

bool IsWritable(const zan::string& path)
{
    if (!IsReadable(path))
        return false;
    zan::ofstream probe(path, std::ios_base::out | std::ios_base::app | std::ios_base::binary);
    return probe.is_open();
}

time_t ModificationTime(const zan::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return -1;
    return status.st_mtime;
}

int64_t Size(const zan::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0)
        return -1;
    return status.st_size;
}

bool Remove(const zan::string& path)
{
    return unlink(path.c_str()) == 0;
}

bool Rename(const zan::string& from, const zan::string& to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

int Open(const zan::string& path, int flags)
{
    return open(path.c_str(), flags, 0666);
}

int OpenRegularFile(const zan::string& path)
{
    if (path.find('\0') != std::string::npos)
        return -1;
    // Non-blocking, or opening a FIFO would wait for a writer; the type is
    // then checked on what was opened, not on a name that may change.
    Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (!file.valid() || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    const int flags = fcntl(file.get(), F_GETFL);
    if (flags < 0 || fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return -1;
    return file.release();
}

int Close(int descriptor)
{
    return close(descriptor);
}

bool WriteAll(int descriptor, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

zan::string& NormalizePath(zan::string& path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

bool MakeDirectory(zan::string& path, bool recursive)
{
    NormalizePath(path);
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    if (IsDirectory(path))
        return true;
    // Longer paths cannot be made anyway; this also bounds the recursion.
    if (path.size() >= PATH_MAX)
        return false;
    if (recursive) {
        const size_t slash = path.rfind('/');
        if (slash != zan::string::npos && slash > 0) {
            zan::string parent = path.substr(0, slash);
            if (!MakeDirectory(parent, true))
                return false;
        }
    }
    if (mkdir(path.c_str(), 0755) != 0)
        return errno == EEXIST && IsDirectory(path); // made meanwhile by someone else
    // Only a directory made here changes owner: chown on an existing file or
    // link of that name would hand it to this process.
    if (chown(path.c_str(), getuid(), getgid()) != 0) {
        // The directory exists; its owner is only a courtesy.
    }
    return true;
}

zan::string DirectoryPart(const zan::string& path)
{
    zan::string copy = path;
    NormalizePath(copy);
    const size_t slash = copy.rfind('/');
    if (slash == zan::string::npos)
        return "./";
    copy.resize(slash + 1);
    return copy;
}

zan::string FileName(const zan::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == zan::string::npos ? path : zan::string(path.substr(slash + 1));
}

zan::string AbsolutePath(const zan::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    constexpr size_t Limit = 1024; // the longest path text handed out
    char buffer[Limit] = {};
    if (getcwd(buffer, Limit) == nullptr || buffer[0] == '\0')
        return zan::string();
    const zan::string workingDirectory = buffer;
    if (workingDirectory.size() + path.size() + 2 > Limit)
        return zan::string();
    return workingDirectory + "/" + path;
}

bool WildcardMatch(const char* pattern, const char* name)
{
    while (*name != '\0' && *pattern != '*') {
        if (*pattern != *name && *pattern != '?')
            return false;
        ++pattern;
        ++name;
    }
    // Backtrack to the last "*" seen, letting it swallow one more byte.
    const char* restart = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            if (*++pattern == '\0')
                return true;
            restart = pattern;
            resume = name + 1;
        } else if (*pattern == *name || *pattern == '?') {
            ++pattern;
            ++name;
        } else {
            pattern = restart;
            name = resume++;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

zan::string RenameToBackup(const zan::string& path, const zan::string& tag)
{
    zan::string suffix = tag + datetime::Now(false).Format(".YYYYMMDD-hhmmss");
    // Any existing name counts as taken: rename would silently replace it.
    while (Exists(path + suffix))
        suffix += ".1";
    return Rename(path, path + suffix) ? suffix : zan::string();
}

void ClearDirectory(const zan::string& path)
{
    directory entries(path);
    while (entries.Next())
        Remove(path + "/" + entries.Name());
}

bool RemoveDirectory(const zan::string& path, bool recursive)
{
    if (recursive) {
        // Without its trailing "/" a link to a directory is not entered.
        Descriptor top = OpenDirectoryAt(AT_FDCWD, WithoutTrailingSlashes(path).c_str(), false);
        if (top.valid())
            EmptyTree(std::move(top));
    }
    return rmdir(path.c_str()) == 0;
}

bool CopyDirectory(const zan::string& from, const zan::string& to)
{
    zan::string source = from;
    zan::string target = to;
    source = WithoutTrailingSlashes(NormalizePath(source));
    target = WithoutTrailingSlashes(NormalizePath(target));

    struct stat status;
    if (stat(source.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    // A target inside the source would be copied into itself without end.
    const zan::string resolvedSource = ResolvedPath(source);
    const zan::string resolvedTarget = ResolvedPath(target);
    if (resolvedSource.empty() || resolvedTarget.empty() || IsWithin(resolvedTarget, resolvedSource))
        return false;

    if (mkdir(target.c_str(), status.st_mode & 07777) != 0 && errno != EEXIST)
        return false;
    Descriptor sourceDir = OpenDirectoryAt(AT_FDCWD, source.c_str(), true);
    Descriptor targetDir = OpenDirectoryAt(AT_FDCWD, target.c_str(), true);
    if (!sourceDir.valid() || !targetDir.valid())
        return false;
    return CopyTree(std::move(sourceDir), targetDir.get());
}

bool ListDatedCopies(const zan::string& path, const zan::string& tag, std::set<zan::string>& out)
{
    out.clear();
    const size_t slash = path.rfind('/');
    zan::string listed = ".";
    zan::string shown;
    if (slash != zan::string::npos) {
        listed = slash == 0 ? zan::string("/") : path.substr(0, slash);
        shown = path.substr(0, slash + 1);
    }
    // Only the separator RenameToBackup writes: "app-20071201.log" is not
    // a copy of "app".
    const zan::string prefix = path.substr(slash == zan::string::npos ? 0 : slash + 1) + tag + ".";
    directory entries(listed);
    while (entries.Next()) {
        const zan::string name = entries.Name();
        if (name.compare(0, prefix.size(), prefix) == 0 &&
            LeadingDigits(std::string_view(name).substr(std::min(prefix.size(), name.size()))) > EarliestCopyDate)
            out.insert(shown + name);
    }
    return !out.empty();
}

bool PurgeDatedCopies(const zan::string& path, const zan::string& tag, int days)
{
    std::set<zan::string> copies;
    ListDatedCopies(path, tag, copies);
    const size_t skip = path.size() + tag.size() + 1;
    // Not before 1970, which is earlier than any copy's date: an age back
    // beyond year 0 would wrap the year round and remove every copy.
    const time_t cutoffTime = datetime::Now(false).ToTime() - static_cast<time_t>(days) * 86400;
    const datetime cutoffDay(std::max<time_t>(cutoffTime, 0));
    const long cutoff = LeadingDigits(cutoffDay.Format("YYYYMMDD"));
    bool removed = false;
    for (const zan::string& copy : copies) {
        const long date = LeadingDigits(std::string_view(copy).substr(std::min(skip, copy.size())));
        if (date < cutoff && Remove(copy))
            removed = true;
    }
    return removed;
}

Descriptor::~Descriptor()
{
    if (fd_ >= 0)
        close(fd_);
}

int Descriptor::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

} // namespace zan::file
