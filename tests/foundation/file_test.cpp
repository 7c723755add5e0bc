/*
 * Tests the file and directory helpers on a real temporary tree that FileTree builds for each
 * test. Coverage: wildcard and path-text functions, type, size and time checks, opening only
 * regular files, rename, remove and open, directory listing with patterns and rewind,
 * MakeDirectory forms, clearing, removing and copying trees that contain a link leading outside,
 * and dated copies listed, purged and made by RenameToBackup. keep.txt outside the tree shows
 * whether any call followed the link. Tests that use bare names switch the working directory
 * through WorkingDirectory, which restores it on scope exit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "foundation/datetime.h"
#include "foundation/directory.h"
#include "foundation/file.h"
#include "tests/cgp/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The temporary stream is flushed and closed at the end of the statement, so the text is on disk
// before the next line; binary mode writes the bytes unchanged.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// base/outside/keep.txt and base/tree with a.txt, b.log, .hidden,
// sub/inner.txt and link -> ../outside.
class FileTree : public ::testing::Test {
protected:
    // link holds the relative text "../outside", which resolves from tree to base/outside;
    // keep.txt there lets tests see whether a call reached through the link.
    void SetUp() override
    {
        fs::create_directories(tree + "/sub");
        fs::create_directories(outside);
        WriteText(outside + "/keep.txt", "keep");
        WriteText(tree + "/a.txt", "alpha");
        WriteText(tree + "/b.log", "bravo");
        WriteText(tree + "/.hidden", "hidden");
        WriteText(tree + "/sub/inner.txt", "inner");
        fs::create_directory_symlink("../outside", tree + "/link");
    }

    // Collects names until Next returns false; a set makes the check independent of listing order.
    // A null pattern uses the one-argument constructor.
    std::set<std::string> Listing(const zan::string& path, const char* pattern = nullptr)
    {
        std::unique_ptr<zan::directory> entries =
            pattern ? std::make_unique<zan::directory>(path, pattern) : std::make_unique<zan::directory>(path);
        std::set<std::string> names;
        while (entries->Next())
            names.insert(entries->Name());
        return names;
    }

    // dir is declared before base, tree and outside, and members start in declaration order, so
    // dir.path exists when base copies it.
    zan_test::TempDir dir;
    const std::string base = dir.path;
    const std::string tree = base + "/tree";
    const std::string outside = base + "/outside";
};

using Names = std::set<std::string>;

// '*' matches any run including none, '?' exactly one character; matching is case sensitive ("A*"
// against "a") and must cover the whole name ("a*c" against "abcd"), and '.' is literal, so "*.*"
// misses "sub".
TEST(FileWildcard, Patterns)
{
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.txt", "a.txt", true}, {"a?c", "abc", true}, {"a*", "a", true}, {"*", "", true},
        {"", "", true}, {"", "a", false}, {"a", "", false}, {"*b", "abcb", true}, {"A*", "a", false},
        {"a*c", "abbbc", true}, {"a*c", "abcd", false}, {"*a*b", "xaxab", true}, {"?", "", false},
        {"**", "", true}, {"*.*", "sub", false}, {"a?", "a", false}, {"*.txt", "a.txt.bak", false},
        {"*x*y", "axbxcy", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zan::file::WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

// DirectoryPart keeps the trailing slash, gives "./" when there is none, and reads backslashes as
// separators; FileName does not, so "a\\b\\c.txt" comes back whole.
TEST(FilePathText, DirectoryPartFileNameAbsolutePath)
{
    const struct {
        const char* path;
        const char* directory;
        const char* name;
    } cases[] = {
        {"prog", "./", "prog"},
        {"/usr/local/bin/prog", "/usr/local/bin/", "prog"},
        {"a\\b\\c.txt", "a/b/", "a\\b\\c.txt"},
        {"a/b/c.txt", "a/b/", "c.txt"},
        {"a/b/", "a/b/", ""},
        {"/prog", "/", "prog"},
        {"", "./", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zan::file::DirectoryPart(c.path), c.directory) << c.path;
        EXPECT_EQ(zan::file::FileName(c.path), c.name) << c.path;
    }

    zan::string path = "a\\b";
    // NormalizePath rewrites the caller's string and returns a reference to that same object.
    EXPECT_EQ(&zan::file::NormalizePath(path), &path);
    EXPECT_EQ(path, "a/b");

    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(zan::file::AbsolutePath("/etc/passwd"), "/etc/passwd");
    EXPECT_EQ(zan::file::AbsolutePath("x"), cwd + "/x");
    // The whole result must fit in 1024 bytes with its NUL: cwd, "/", fits characters and the NUL
    // make 1024, giving 1023 characters; one more character, or a 1024-character name, gives an
    // empty string.
    EXPECT_EQ(zan::file::AbsolutePath(std::string(1024, 'x')), "");
    const size_t fits = 1024 - cwd.size() - 2;
    EXPECT_EQ(zan::file::AbsolutePath(std::string(fits, 'x')).size(), 1023u);
    EXPECT_EQ(zan::file::AbsolutePath(std::string(fits + 1, 'x')), "");
}

// size -1 is what Size returns for a missing path; -2 marks rows whose size is not checked. A link
// to a directory counts as a directory, and a path running through a file counts as missing.
// ModificationTime is -1 for missing paths, otherwise a plausible epoch time.
TEST_F(FileTree, Tests)
{
    const struct {
        std::string path;
        bool isFile, isDirectory, readable;
        int64_t size;
    } cases[] = {
        {tree + "/a.txt", true, false, true, 5},
        {tree + "/.hidden", true, false, true, 6},
        {tree + "/sub", false, true, true, -2}, // -2: any size
        {tree + "/link", false, true, true, -2},
        {tree + "/missing", false, false, false, -1},
        {tree + "/a.txt/below", false, false, false, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zan::file::IsFile(c.path), c.isFile) << c.path;
        EXPECT_EQ(zan::file::IsDirectory(c.path), c.isDirectory) << c.path;
        EXPECT_EQ(zan::file::IsReadable(c.path), c.readable) << c.path;
        if (c.size != -2) {
            EXPECT_EQ(zan::file::Size(c.path), c.size) << c.path;
        }
        if (c.size == -1) {
            EXPECT_EQ(zan::file::ModificationTime(c.path), -1) << c.path;
        } else {
            EXPECT_GT(zan::file::ModificationTime(c.path), 1000000000) << c.path;
        }
    }
}

// Only a regular file, or a link to one, opens for reading; a FIFO or a
// device is refused without waiting for a writer, and a path holding a NUL
// names nothing (not the file named by the text before it).
TEST_F(FileTree, OnlyRegularFilesOpenForReading)
{
    const std::string fifo = base + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A writer keeps even a blocking open of the FIFO from waiting here.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    fs::create_symlink(tree + "/a.txt", base + "/to-file");
    fs::create_symlink("/dev/null", base + "/to-device");
    const struct {
        std::string path;
        bool isFile, isRegular;
    } cases[] = {
        {tree + "/a.txt", true, true},
        {base + "/to-file", true, true},
        {tree + "/sub", false, false},
        {tree + "/missing", false, false},
        {fifo, true, false},
        {"/dev/null", true, false},
        {base + "/to-device", true, false},
        {tree + "/a.txt" + std::string(1, '\0') + "x", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(zan::file::IsFile(c.path), c.isFile);
        EXPECT_EQ(zan::file::IsRegularFile(c.path), c.isRegular);
        const int fd = zan::file::OpenRegularFile(c.path);
        EXPECT_EQ(fd >= 0, c.isRegular);
        if (fd < 0)
            continue;
        // The descriptor reads as an ordinary blocking one.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        char text[8] = {};
        // Only the two a.txt rows reach here, so both reads return its five bytes.
        EXPECT_EQ(read(fd, text, sizeof text), 5);
        EXPECT_STREQ(text, "alpha");
        close(fd);
    }
    close(writer);
}

// IsWritable on a missing path returns false and creates nothing; a directory is not writable in
// its sense; the existing file keeps its content.
TEST_F(FileTree, WritableNeverCreates)
{
    EXPECT_TRUE(zan::file::IsWritable(tree + "/a.txt"));
    EXPECT_EQ(zan_test::ReadFile(tree + "/a.txt"), "alpha");
    EXPECT_FALSE(zan::file::IsWritable(tree + "/missing"));
    EXPECT_FALSE(fs::exists(tree + "/missing"));
    EXPECT_FALSE(zan::file::IsWritable(tree + "/sub"));
}

TEST_F(FileTree, SizeBeyondTwoGigabytes)
{
    // Sparse: takes no disk space.
    const std::string big = base + "/big";
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 3 << 30 is 3221225472 bytes, above 2^31 - 1, so Size must report a 64-bit value.
    const off_t size = off_t{3} << 30;
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    EXPECT_EQ(zan::file::Size(big), size);
}

// Rename fails once the source is gone; Remove fails on an already removed file and on a
// directory; Open returns -1 on failure and a descriptor otherwise.
TEST_F(FileTree, RemoveRenameOpen)
{
    EXPECT_TRUE(zan::file::Rename(tree + "/a.txt", tree + "/renamed"));
    EXPECT_EQ(zan_test::ReadFile(tree + "/renamed"), "alpha");
    EXPECT_FALSE(zan::file::Rename(tree + "/a.txt", tree + "/again"));
    EXPECT_TRUE(zan::file::Remove(tree + "/renamed"));
    EXPECT_FALSE(zan::file::Remove(tree + "/renamed"));
    EXPECT_FALSE(zan::file::Remove(tree + "/sub"));

    EXPECT_EQ(zan::file::Open(tree + "/missing", O_RDONLY), -1);
    const int fd = zan::file::Open(tree + "/made", O_WRONLY | O_CREAT);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(zan::file::Close(fd), 0);
    EXPECT_TRUE(zan::file::IsFile(tree + "/made"));
}

// Hidden names are never listed, even for ".*"; unlike WildcardMatch in the Patterns test, "*.*"
// here lists names without a dot such as "sub" and "link". A missing directory lists nothing.
TEST_F(FileTree, DirectoryListsVisibleNamesByPattern)
{
    const Names all = {"a.txt", "b.log", "link", "sub"};
    const struct {
        const char* pattern;
        Names names;
    } cases[] = {
        {nullptr, all}, {"*", all}, {"*.*", all}, {"*.txt", {"a.txt"}}, {"?.log", {"b.log"}},
        {"s*", {"sub"}}, {"*.none", {}}, {".*", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Listing(tree, c.pattern), c.names) << (c.pattern ? c.pattern : "(none)");
    EXPECT_EQ(Listing(tree + "/missing"), Names{});
}

// Name is empty before the first Next and after Next returns false, Next stays false at the end,
// and Rewind restarts from the first match; a missing directory yields nothing and Rewind does not
// fail.
TEST_F(FileTree, DirectoryWalkRewindAndEnd)
{
    zan::directory entries(tree, "*.txt");
    EXPECT_EQ(entries.Name(), "");
    ASSERT_TRUE(entries.Next());
    EXPECT_EQ(entries.Name(), "a.txt");
    EXPECT_FALSE(entries.Next());
    EXPECT_EQ(entries.Name(), "");
    EXPECT_FALSE(entries.Next());
    entries.Rewind();
    EXPECT_EQ(entries.Name(), "");
    ASSERT_TRUE(entries.Next());
    EXPECT_EQ(entries.Name(), "a.txt");

    zan::directory nothing(tree + "/missing");
    EXPECT_FALSE(nothing.Next());
    nothing.Rewind();
    EXPECT_FALSE(nothing.Next());
}

TEST_F(FileTree, MakeDirectoryVariants)
{
    // umask can only be read by setting it, so it is set to 0 and the old mask restored at once.
    const mode_t mask = umask(0);
    umask(mask);

    // MakeDirectory takes the path by reference and strips a trailing slash from it; the mode is
    // 0755 less the umask, and a second call on an existing directory still succeeds.
    zan::string trailing = tree + "/new/";
    EXPECT_TRUE(zan::file::MakeDirectory(trailing, false));
    EXPECT_EQ(trailing, tree + "/new");
    struct stat status;
    ASSERT_EQ(stat(trailing.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755 & ~mask);
    EXPECT_TRUE(zan::file::MakeDirectory(trailing, false));

    zan::string backslashes = tree + "\\sub\\made";
    EXPECT_TRUE(zan::file::MakeDirectory(backslashes, false));
    EXPECT_EQ(backslashes, tree + "/sub/made");
    EXPECT_TRUE(fs::is_directory(tree + "/sub/made"));

    // Without recursion a missing parent makes the call fail and nothing is created; with
    // recursion the whole chain is made.
    zan::string deep = tree + "/x/y/z";
    EXPECT_FALSE(zan::file::MakeDirectory(deep, false));
    EXPECT_FALSE(fs::exists(tree + "/x"));
    EXPECT_TRUE(zan::file::MakeDirectory(deep, true));
    EXPECT_TRUE(fs::is_directory(tree + "/x/y/z"));

    // A path under a file and an empty path fail even with recursion.
    zan::string underFile = tree + "/a.txt/inner";
    EXPECT_FALSE(zan::file::MakeDirectory(underFile, true));
    zan::string empty;
    EXPECT_FALSE(zan::file::MakeDirectory(empty, true));
}

TEST_F(FileTree, MakeDirectoryOverAFileKeepsItsOwner)
{
    // Only root can give the file another owner, so other users skip. A file already named like
    // the directory makes MakeDirectory fail, and its owner and group must stay as set.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file another owner";
    zan::string submitted = tree + "/Submitted";
    WriteText(submitted, "not a directory");
    ASSERT_EQ(chown(submitted.c_str(), 12345, 12345), 0);
    EXPECT_FALSE(zan::file::MakeDirectory(submitted, false));
    struct stat status;
    ASSERT_EQ(stat(submitted.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 12345u);
    EXPECT_EQ(status.st_gid, 12345u);
}

// Runs a test body in another working directory and returns to the old one.
class WorkingDirectory {
public:
    // The old directory is saved before switching, and the destructor restores it even when an
    // assertion ends the test early.
    explicit WorkingDirectory(const std::string& path) : saved_(fs::current_path()) { fs::current_path(path); }
    ~WorkingDirectory() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

TEST_F(FileTree, MakeDirectoryOfABareName)
{
    WorkingDirectory here(tree);
    // Bare names resolve against the working directory, with one level or, recursively, several.
    zan::string bare = "bare";
    EXPECT_TRUE(zan::file::MakeDirectory(bare, true));
    EXPECT_TRUE(fs::is_directory(tree + "/bare"));
    zan::string twoLevels = "one/two";
    EXPECT_TRUE(zan::file::MakeDirectory(twoLevels, true));
    EXPECT_TRUE(fs::is_directory(tree + "/one/two"));
}

TEST_F(FileTree, ClearDirectoryUnlinksVisibleFilesOnly)
{
    // Visible files and links are unlinked (a.txt, b.log, link) while sub and its content stay;
    // the hidden file survives and keep.txt is intact, so the link itself went, not its target.
    zan::file::ClearDirectory(tree);
    EXPECT_EQ(Listing(tree), Names{"sub"});
    EXPECT_TRUE(fs::exists(tree + "/.hidden"));
    EXPECT_TRUE(fs::exists(tree + "/sub/inner.txt"));
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));
}

TEST_F(FileTree, RemoveDirectoryNeverFollowsLinks)
{
    // Without recursion a non-empty directory is refused; with recursion the visible entries and
    // the link itself go, but the hidden file stays, so the directory remains and the call returns
    // false.
    EXPECT_FALSE(zan::file::RemoveDirectory(tree, false));
    // The hidden file stays, so the directory does too.
    EXPECT_FALSE(zan::file::RemoveDirectory(tree, true));
    EXPECT_EQ(Listing(tree), Names{});
    EXPECT_TRUE(fs::exists(tree + "/.hidden"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree + "/link")));
    EXPECT_TRUE(fs::exists(outside + "/keep.txt"));

    fs::remove(tree + "/.hidden");
    // With the hidden file gone, removal succeeds; a second call on the now missing path returns
    // false.
    EXPECT_TRUE(zan::file::RemoveDirectory(tree, true));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_FALSE(zan::file::RemoveDirectory(tree, true));
}

TEST_F(FileTree, RemoveDirectoryOfALinkLeavesItsTarget)
{
    // A link to a directory, with or without a trailing slash, is not removed as a directory, and
    // its target's content survives.
    for (const char* spelling : {"/link", "/link/"}) {
        EXPECT_FALSE(zan::file::RemoveDirectory(tree + spelling, true)) << spelling;
        EXPECT_TRUE(fs::exists(outside + "/keep.txt")) << spelling;
    }
}

TEST_F(FileTree, CopyDirectoryCopiesTheTree)
{
    const std::string copy = base + "/copy";
    // The target is created, the link is copied as a link with the same relative text, hidden
    // files are skipped, and the outside directory gains nothing.
    EXPECT_TRUE(zan::file::CopyDirectory(tree, copy + "/"));
    EXPECT_EQ(Listing(copy), (Names{"a.txt", "b.log", "link", "sub"}));
    EXPECT_EQ(zan_test::ReadFile(copy + "/a.txt"), "alpha");
    EXPECT_EQ(zan_test::ReadFile(copy + "/sub/inner.txt"), "inner");
    EXPECT_TRUE(fs::is_symlink(copy + "/link"));
    EXPECT_EQ(fs::read_symlink(copy + "/link"), "../outside");
    EXPECT_EQ(Listing(outside), Names{"keep.txt"});
    EXPECT_FALSE(fs::exists(copy + "/.hidden"));
}

// Longer existing files must end up exactly the new text, so "alpha" over a 22-character file
// leaves no old tail; an existing link is replaced with the source's target.
TEST_F(FileTree, CopyDirectoryReplacesLongerFiles)
{
    const std::string copy = base + "/copy";
    fs::create_directories(copy + "/sub");
    WriteText(copy + "/a.txt", "a much longer old text");
    WriteText(copy + "/sub/inner.txt", "old inner text");
    fs::create_symlink("elsewhere", copy + "/link");
    EXPECT_TRUE(zan::file::CopyDirectory(tree, copy));
    EXPECT_EQ(zan_test::ReadFile(copy + "/a.txt"), "alpha");
    EXPECT_EQ(zan_test::ReadFile(copy + "/sub/inner.txt"), "inner");
    EXPECT_EQ(fs::read_symlink(copy + "/link"), "../outside");
}

TEST_F(FileTree, CopyDirectoryBigFile)
{
    // Several read chunks, and not a multiple of the chunk size.
    std::string content;
    // Numbered lines until the text reaches 100000 bytes.
    for (int i = 0; content.size() < 100000; ++i)
        content += std::to_string(i) + "\n";
    WriteText(tree + "/sub/big", content);
    EXPECT_TRUE(zan::file::CopyDirectory(tree, base + "/copy"));
    EXPECT_EQ(zan_test::ReadFile(base + "/copy/sub/big"), content);
}

TEST_F(FileTree, CopyDirectoryRefusesLoops)
{
    // A link back up the tree is copied as a link, not walked.
    fs::create_directory_symlink("..", tree + "/sub/up");
    EXPECT_TRUE(zan::file::CopyDirectory(tree, base + "/copy"));
    EXPECT_TRUE(fs::is_symlink(base + "/copy/sub/up"));

    // A target inside the source is refused however it is spelt: trailing slash, a subpath, or
    // through the link and ".." back into the tree; nothing is created. A missing source, a file
    // source, and a missing target parent also fail.
    for (const std::string& target : {tree, tree + "/", tree + "/sub/inside", tree + "/link/../tree/x"}) {
        EXPECT_FALSE(zan::file::CopyDirectory(tree, target)) << target;
    }
    EXPECT_FALSE(fs::exists(tree + "/sub/inside"));
    EXPECT_FALSE(zan::file::CopyDirectory(tree + "/missing", base + "/copy2"));
    EXPECT_FALSE(zan::file::CopyDirectory(tree + "/a.txt", base + "/copy2"));
    EXPECT_FALSE(fs::exists(base + "/copy2"));
    EXPECT_FALSE(zan::file::CopyDirectory(tree, base + "/nothere/copy"));
}

// A dated copy's name as of n days ago.
std::string DaysAgo(int days, const char* clock = "-100000")
{
    // Local time now minus days times 86400 seconds, as YYYYMMDD followed by the clock text,
    // "-100000" by default.
    const zan::datetime day(zan::datetime::Now(false).ToTime() - time_t{days} * 86400);
    return day.Format("YYYYMMDD") + clock;
}

TEST_F(FileTree, DatedCopiesAreListedAndPurged)
{
    const std::string today = DaysAgo(0, "");
    const std::string d = base + "/d";
    fs::create_directories(d);
    const std::vector<std::string> kept = {
        "f." + DaysAgo(7),          // the last day kept by a seven-day purge
        "f." + DaysAgo(0, "-235959.1"),
        "f-bak." + DaysAgo(30),     // another tag
        "f-" + DaysAgo(30) + ".log", // another separator
        "fx." + DaysAgo(30), "f.old", "f.1999", "f", "g." + DaysAgo(30),
    };
    for (const std::string& name : kept)
        WriteText(d + "/" + name, "x");
    const std::string old = "f." + DaysAgo(8);
    const std::string older = "f." + DaysAgo(400, "-000000");
    WriteText(d + "/" + old, "x");
    WriteText(d + "/" + older, "x");

    std::set<zan::string> listed;
    listed.insert("stale entry");
    // ListDatedCopies empties the set first, as the stale entry shows, and collects only base,
    // tag, "." and a date-time stamp; a trailing ".1" still counts, while other tags, separators,
    // prefixes and non-date suffixes do not. It returns false and leaves the set empty when
    // nothing matches.
    EXPECT_TRUE(zan::file::ListDatedCopies(d + "/f", "", listed));
    EXPECT_EQ(listed, (std::set<zan::string>{d + "/" + kept[0], d + "/" + kept[1], d + "/" + old, d + "/" + older}));
    EXPECT_TRUE(zan::file::ListDatedCopies(d + "/f", "-bak", listed));
    EXPECT_EQ(listed, std::set<zan::string>{d + "/" + kept[2]});
    EXPECT_FALSE(zan::file::ListDatedCopies(d + "/h", "", listed));
    EXPECT_TRUE(listed.empty());

    // With 7 days the copies 8 and 400 days old go, and the one exactly 7 days old stays. The
    // names were built from today's date, so a day change before this point voids the cutoff
    // check.
    const bool purged = zan::file::PurgeDatedCopies(d + "/f", "", 7);
    if (DaysAgo(0, "") != today)
        GTEST_SKIP() << "midnight passed: the names no longer sit at the cutoff";
    EXPECT_TRUE(purged);
    EXPECT_FALSE(fs::exists(d + "/" + old));
    EXPECT_FALSE(fs::exists(d + "/" + older));
    for (const std::string& name : kept)
        EXPECT_TRUE(fs::exists(d + "/" + name)) << name;
    EXPECT_FALSE(zan::file::PurgeDatedCopies(d + "/f", "", 7));

    EXPECT_TRUE(zan::file::PurgeDatedCopies(d + "/f", "-bak", 7));
    EXPECT_FALSE(fs::exists(d + "/" + kept[2]));
}

TEST_F(FileTree, PurgeReportsOnlyRealRemovals)
{
    // A directory with a copy's name cannot be unlinked.
    const std::string d = base + "/d";
    fs::create_directories(d + "/f." + DaysAgo(30));
    // Purge returns true only when something was unlinked; a directory named like an old copy
    // stays, so the result is false.
    EXPECT_FALSE(zan::file::PurgeDatedCopies(d + "/f", "", 7));
    EXPECT_TRUE(fs::is_directory(d + "/f." + DaysAgo(30)));
}

// An age that reaches back before year 0 (INT_MAX days is a natural "keep
// for ever") keeps every copy, also today's.
TEST_F(FileTree, PurgeWithAnAgeBeyondTheCalendarKeepsEverything)
{
    const std::string d = base + "/d";
    fs::create_directories(d);
    const std::vector<std::string> copies = {"f." + DaysAgo(0), "f." + DaysAgo(1), "f." + DaysAgo(400),
                                             "f.20000101-000000"};
    // The copies are rewritten each round; every age keeps all of them, so nothing is unlinked and
    // each call returns false.
    for (int days : {INT_MAX, INT_MAX - 1, 10000000, 800000}) {
        for (const std::string& name : copies)
            WriteText(d + "/" + name, "x");
        EXPECT_FALSE(zan::file::PurgeDatedCopies(d + "/f", "", days)) << days;
        for (const std::string& name : copies)
            EXPECT_TRUE(fs::exists(d + "/" + name)) << days << " " << name;
    }
}

TEST_F(FileTree, DatedCopiesOfABareName)
{
    WriteText(tree + "/app", "x");
    WriteText(tree + "/app." + DaysAgo(30), "x");
    WriteText(tree + "/app." + DaysAgo(1), "x");
    WorkingDirectory here(tree);
    std::set<zan::string> listed;
    // Listed names keep the bare form with no directory prefix; the purge removes the 30-day copy
    // and keeps the 1-day copy and the file itself.
    EXPECT_TRUE(zan::file::ListDatedCopies("app", "", listed));
    EXPECT_EQ(listed, (std::set<zan::string>{"app." + DaysAgo(30), "app." + DaysAgo(1)}));
    EXPECT_TRUE(zan::file::PurgeDatedCopies("app", "", 7));
    EXPECT_EQ(Listing("."), (Names{"a.txt", "app", "app." + DaysAgo(1), "b.log", "link", "sub"}));
}

TEST_F(FileTree, RenameToBackupFindsAFreeName)
{
    const std::string file = tree + "/a.txt";
    // Every stamp the call can see is taken once, so it must add ".1".
    std::set<std::string> taken;
    // The stamps for now through now + 2 seconds are all taken, so the call's own stamp is one of
    // them and it must add ".1"; the returned suffix is tag, stamp and ".1", the file moves, and
    // the older copies keep their content.
    const time_t now = zan::datetime::Now(false).ToTime();
    for (time_t t = now; t < now + 3; ++t) {
        const std::string suffix = "-bak" + zan::datetime(t).Format(".YYYYMMDD-hhmmss");
        WriteText(file + suffix, "older copy");
        taken.insert(suffix);
    }
    const zan::string suffix = zan::file::RenameToBackup(file, "-bak");
    ASSERT_TRUE(suffix.ends_with(".1")) << suffix;
    EXPECT_TRUE(taken.count(suffix.substr(0, suffix.size() - 2))) << suffix;
    EXPECT_EQ(zan_test::ReadFile(file + suffix), "alpha");
    EXPECT_FALSE(fs::exists(file));
    for (const std::string& name : taken)
        EXPECT_EQ(zan_test::ReadFile(file + name), "older copy");

    // With the source gone, RenameToBackup returns an empty suffix.
    EXPECT_EQ(zan::file::RenameToBackup(file, ""), "");
    std::set<zan::string> listed;
    EXPECT_TRUE(zan::file::ListDatedCopies(file, "-bak", listed));
    // Four copies: the three prepared stamps and the new ".1" backup.
    EXPECT_EQ(listed.size(), 4u);
}

} // namespace
