// zan::file: tests and operations on files and directories, and path text.
// Paths use "/"; relative ones start at the working directory. Nothing here
// throws or keeps state: answers are true/false, -1 or an empty string on
// failure, and every function may be called from any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <set>
#include <string_view>

#include "foundation/string.h"

namespace zan::file {

// Whether anything is at the path: a link counts, whatever it names.
bool Exists(const zan::string& path);
// Whether the path exists and is not a directory (links are followed).
// A path holding a NUL byte names no file.
bool IsFile(const zan::string& path);
// Whether the path is a regular file, or a link to one: not a directory,
// FIFO, device or socket.
bool IsRegularFile(const zan::string& path);
// Whether the path is a directory, or a link to one.
bool IsDirectory(const zan::string& path);
bool IsReadable(const zan::string& path);
// Whether an existing, readable file opens for appending; creates nothing.
bool IsWritable(const zan::string& path);
// Seconds since 1970 of the last change; -1 when the path cannot be examined.
time_t ModificationTime(const zan::string& path);
// Size in bytes; -1 when the path cannot be examined.
int64_t Size(const zan::string& path);
// unlink; true on success.
bool Remove(const zan::string& path);
// rename, replacing an existing target; true on success.
bool Rename(const zan::string& from, const zan::string& to);
// open(path, flags, 0666): a descriptor the caller closes, -1 on failure.
int Open(const zan::string& path, int flags);
// Opens a regular file (links followed) for reading and returns its
// descriptor, which the caller closes; -1 for anything else (a FIFO or a
// device is refused, never waited on) and on failure.
int OpenRegularFile(const zan::string& path);
// close(descriptor); 0 on success, -1 on failure.
int Close(int descriptor);
// Owns an open descriptor and closes it on every way out; -1 owns none.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over, e.g. to fdopendir.
    int release();

private:
    int fd_;
};
// Writes every byte, going on after short writes and EINTR; false on the
// first failed write (the descriptor stays open).
bool WriteAll(int descriptor, std::string_view bytes);

// Replaces every backslash by "/" in place; returns path.
zan::string& NormalizePath(zan::string& path);
// Makes a directory (mode 0755 less the umask, owned by the real user and
// group); with recursive set its missing parents first. Normalises the
// caller's string and drops one trailing "/". True when the directory
// exists afterwards because it already was one or was made now.
bool MakeDirectory(zan::string& path, bool recursive);
// The path up to and including its last "/" (backslashes read as "/"), or
// "./" when it has none.
zan::string DirectoryPart(const zan::string& path);
// The text after the last "/"; the whole path when it has none.
zan::string FileName(const zan::string& path);
// A relative path joined to the working directory, unresolved; an absolute
// path unchanged; empty when the working directory is unknown or the result
// would exceed 1023 bytes.
zan::string AbsolutePath(const zan::string& path);
// Case-sensitive match of name against pattern, where "?" stands for any
// one byte and "*" for any run of bytes.
bool WildcardMatch(const char* pattern, const char* name);

// Renames path to path + tag + ".YYYYMMDD-hhmmss" (now, UTC), adding ".1"
// runs until the name is free; returns the text added, empty on failure.
zan::string RenameToBackup(const zan::string& path, const zan::string& tag);
// Unlinks every visible non-directory entry of the directory.
void ClearDirectory(const zan::string& path);
// rmdir; with recursive set it first removes the visible entries, descending
// into subdirectories but never through a symbolic link (the link itself is
// removed). Names beginning with "." stay, and then the answer is false.
bool RemoveDirectory(const zan::string& path, bool recursive);
// Copies the visible entries of the tree from into to (made when missing),
// replacing the contents of files already there; symbolic links are copied
// as links. Refuses a target inside the source. Copies what it can and
// answers false when anything failed.
bool CopyDirectory(const zan::string& from, const zan::string& to);
// Fills out with the copies RenameToBackup made of path with this tag
// (those whose date is a plausible YYYYMMDD); true when it found any.
bool ListDatedCopies(const zan::string& path, const zan::string& tag, std::set<zan::string>& out);
// Unlinks the dated copies whose date is earlier than days before today
// (UTC); an age reaching back before 1970 removes none. True when it
// removed at least one.
bool PurgeDatedCopies(const zan::string& path, const zan::string& tag, int days);

} // namespace zan::file
