#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cgp/data/dataset.h"
#include "tests/cgp/temp_dir.h"

namespace {

using cgp::DataSet;
namespace fs = std::filesystem;

using zan_test::ReadFile;

class TempDir : public ::testing::Test {
protected:
    zan_test::TempDir scratch;
    const fs::path& dir = scratch.path;
};

// What each text parses to, shown in compact form; "null" for a failed
// parse or a text without a value.
struct ParseCase {
    const char* text;
    const char* compact;
};

const ParseCase kParseCases[] = {
    {"x", "x"},
    {"(x)", "(x)"},
    {"{a = 1;}", "{a = 1;}"},
    {"{a = 1, b = 2}", "null"},
    {"{a = 1 b = 2}", "{a = 1;b = 2;}"},
    {"{a = 1; b = 2;}", "{a = 1;b = 2;}"},
    {"{a = 1; a = 2;}", "{a = 2;}"},
    {"(x; , y;)", "(x,y)"},
    {"()", "()"},
    {"{}", "{}"},
    {"#5", "5"},
    {"#-5", "\"-5\""},
    {"#12.5", "null"},
    {"#", "null"},
    {"#I[10.0.0.1]:25", "\"#I[10.0.0.1]:25\""},
    {"#null#", "\"#null#\""},
    {"#(a b)", "\"#(a b)\""},
    {"(#T01-01-2003, x)", "(\"#T01-01-2003\",x)"},
    {"\"a b\"", "\"a b\""},
    {"\"ab\" \"c\\td\"", "\"abc\\td\""},
    {"\"\\n\\E\"", "\"\\\\n\\\\E\""},
    {"\"a\\e\\0\"", "\"a\\e\\0\""},
    {"\"unterminated", "null"},
    {"[YWJj]", "[YWJj]"},
    {"[YW\nJj]", "[YWJj]"},
    {"[]", "null"},
    {"a@b.c-d", "\"a@b.c-d\""},
    {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},
    {"\xEF\xBB\xBFx", "x"},
    {"x\xEF\xBB\xBF", "null"},
    {"{a = {b = (1, 2);};}", "{a = {b = (1,2);};}"},
    // Several top-level values give the list of them.
    {"a, b", "(a,b)"},
    {"a, (b, c)", "(a,(b,c))"},
    {"(a), b", "((a),b)"},
    {"", "null"},
    {" \t\r\n", "null"},
    {"x y", "null"},
    {"{a = }", "null"},
};

TEST(DataSetParse, TextsGiveTheirValues)
{
    for (const ParseCase& c : kParseCases) {
        DataSet value = DataSet::Parse(c.text);
        ASSERT_FALSE(value.null()) << c.text;
        std::string shown = value->IsNull() ? "null" : DataSet::ToString(value, false);
        EXPECT_EQ(shown, c.compact) << "text: " << c.text;
        EXPECT_TRUE(DataSet::ParseNodes().empty());
    }
}

TEST(DataSetParse, TokensOfAnyLengthKeepTheirOwnText)
{
    // Longer than the scanner's input buffer, then shorter tokens after it.
    const std::string long_word(100000, 'w');
    DataSet value = DataSet::Parse("(" + long_word + ", \"a\\tb\", c, \"\", " + long_word + "x)");
    ASSERT_EQ(value->GetType(), 2);
    ASSERT_EQ(value->items.size(), 5u);
    EXPECT_EQ(value->items[0]->value, long_word);
    EXPECT_EQ(value->items[1]->value, "a\tb");
    EXPECT_EQ(value->items[2]->value, "c");
    EXPECT_EQ(value->items[3]->value, "");
    EXPECT_EQ(value->items[4]->value, long_word + "x");
}

TEST(DataSetParse, ResultTakesTheParentAndFailuresPrintNothing)
{
    DataSet parent(3);
    DataSet value = DataSet::Parse("{a = 1;}", parent);
    EXPECT_EQ(value->GetParent().get(), parent.get());

    ::testing::internal::CaptureStdout();
    DataSet failed = DataSet::Parse("{a = 1, b = 2}", parent);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(failed->IsNull());
    EXPECT_NE(failed->GetParent().get(), parent.get());
}

TEST(DataSetParse, VerboseLogsFailures)
{
    DataSet::Verbose = true;
    ::testing::internal::CaptureStdout();
    DataSet::Parse("(");
    DataSet::LoadFromFile("/nonexistent/file");
    std::string log = ::testing::internal::GetCapturedStdout();
    DataSet::Verbose = false;
    EXPECT_EQ(log,
              "* Dataset: string can't be parsed\n"
              "* Dataset: Loading from file /nonexistent/file\n"
              "* Dataset: File /nonexistent/file not found or can't be read\n");
}

TEST(DataSetParse, DeepNestingParsesUpToTheStackLimit)
{
    auto nested = [](int levels) {
        return std::string(static_cast<size_t>(levels), '(') + "x" +
               std::string(static_cast<size_t>(levels), ')');
    };
    DataSet deep = DataSet::Parse(nested(3000));
    ASSERT_EQ(deep->GetType(), 2);
    int depth = 0;
    for (DataSet node = deep; node->GetType() == 2; node = DataSet(node->items.front()))
        ++depth;
    EXPECT_EQ(depth, 3000);

    EXPECT_TRUE(DataSet::Parse(nested(12000))->IsNull());
    EXPECT_TRUE(DataSet::ParseNodes().empty());
}

TEST(DataSetParse, ThreadsParsingAtOnceGetTheirOwnValues)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            std::string id = std::to_string(t);
            std::string text = "{id = " + id + "; list = (" + id + ", " + id + ");}";
            for (int i = 0; i < kRounds; ++i) {
                DataSet value = DataSet::Parse(text);
                if (value->GetType() != 3 || DataSet::ToString(value, false) !=
                                                 "{id = " + id + ";list = (" + id + "," + id + ");}")
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// Random values of every kind but null (a null item prints as a string).
class RandomValue {
public:
    explicit RandomValue(unsigned seed) : m_random(seed) {}

    DataSet Make(int depth)
    {
        int kind = Pick(depth > 3 ? 2 : 4);
        if (kind == 0)
            return DataSet(Text());
        if (kind == 1) {
            DataSet block(4);
            block->value = Text();
            return block;
        }
        if (kind == 2) {
            DataSet array(2);
            for (int n = Pick(4); n > 0; --n)
                array->items.push_back(Make(depth + 1));
            return array;
        }
        DataSet dictionary(3);
        for (int n = Pick(4); n > 0; --n) {
            std::string key = Text();
            if (!key.empty())
                dictionary->map[key] = Make(depth + 1);
        }
        return dictionary;
    }

private:
    int Pick(int count) { return static_cast<int>(m_random() % static_cast<unsigned>(count)); }

    // Any bytes but CR, which the printer drops on purpose.
    std::string Text()
    {
        static const std::string kAlphabet = std::string("abcXYZ019_.@- #\"\\\n\t()[]{};=,") +
                                             std::string(1, '\0') + "\xC3\xA9\xEF\xBB\xBF\x80";
        std::string text;
        for (int n = Pick(8); n > 0; --n)
            text += kAlphabet[static_cast<size_t>(Pick(static_cast<int>(kAlphabet.size())))];
        return text;
    }

    std::mt19937 m_random;
};

TEST(DataSetParse, PrintedValuesParseBackEqual)
{
    RandomValue random(20261212);
    for (int i = 0; i < 400; ++i) {
        DataSet value = random.Make(0);
        for (bool pretty : {true, false}) {
            std::string text = DataSet::ToString(value, pretty);
            DataSet back = DataSet::Parse(text);
            ASSERT_TRUE(*back == *value) << "case " << i << (pretty ? " pretty" : " compact")
                                         << ":\n" << text;
        }
    }
}

TEST_F(TempDir, LoadFromFileReadsFilesOnly)
{
    scratch.Write("settings", "{DomainName = example.com;}\n");
    DataSet parent(3);
    DataSet loaded = DataSet::LoadFromFile(dir / "settings", parent);
    EXPECT_EQ(DataSet::ToString(loaded, false), "{DomainName = example.com;}");
    EXPECT_EQ(loaded->GetParent().get(), parent.get());

    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(DataSet::LoadFromFile(dir / "missing")->IsNull());
    EXPECT_TRUE(DataSet::LoadFromFile(dir)->IsNull());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(TempDir, SaveToFileWritesThePrettyText)
{
    const fs::path golden = fs::path(TEST_DATA_DIR) / "dataset_io";
    DataSet value = DataSet::LoadFromFile(golden / "save.in");
    ASSERT_EQ(value->GetType(), 3);
    ASSERT_TRUE(DataSet::SaveToFile(value, dir / "saved"));
    EXPECT_EQ(ReadFile(dir / "saved"), ReadFile(golden / "save.out"));
    EXPECT_TRUE(*DataSet::LoadFromFile(dir / "saved") == *value);
}

TEST_F(TempDir, SaveToFileReplacesKeepingTheMode)
{
    const fs::path target = dir / "settings";
    scratch.Write("settings", "old contents that are longer than the new ones");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    ASSERT_TRUE(DataSet::SaveToFile(DataSet("new"), target));
    EXPECT_EQ(ReadFile(target), "new");
    struct stat status;
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // Through a link, the linked file is replaced and the link stays.
    fs::create_symlink(target, dir / "link");
    ASSERT_TRUE(DataSet::SaveToFile(DataSet("again"), dir / "link"));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(ReadFile(target), "again");
}

// A link whose file does not exist yet gets it, as writing to the link
// would; links that loop or lead into a missing directory answer false.
TEST_F(TempDir, SaveToFileThroughLinksMakesTheirFile)
{
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "absolute.new", dir / "absolute");
    fs::create_symlink("sub/relative.new", dir / "relative");
    fs::create_symlink("../chained.new", dir / "sub" / "second");
    fs::create_symlink("sub/second", dir / "chain");
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    fs::create_symlink("missing/file", dir / "nowhere");
    const struct {
        const char* link;
        const char* file;  // nullptr: refused
    } cases[] = {
        {"absolute", "absolute.new"},
        {"relative", "sub/relative.new"},
        {"chain", "chained.new"},
        {"loop-a", nullptr},
        {"nowhere", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DataSet::SaveToFile(DataSet("made"), dir / c.link), c.file != nullptr) << c.link;
        EXPECT_TRUE(fs::is_symlink(dir / c.link)) << c.link;
        if (c.file) {
            EXPECT_EQ(ReadFile(dir / c.file), "made") << c.link;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // Nothing but the made files and the links.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 9);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sub"), fs::directory_iterator()), 2);
}

// Saving replaces the file, but it must stay the old owner's: a settings
// file saved by root stays readable by the user it belongs to.
TEST_F(TempDir, SaveToFileKeepsTheOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const fs::path target = dir / "settings";
    scratch.Write("settings", "old");
    ASSERT_EQ(::chown(target.c_str(), 1, 1), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);

    ASSERT_TRUE(DataSet::SaveToFile(DataSet("new"), target));
    struct stat status;
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 1u);
    EXPECT_EQ(status.st_gid, 1u);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(target), "new");
}

// Who saves in the permission tests: user nobody when the tests run as
// root, since root may write to any file; else the tests' own user.
struct Saver {
    bool root = ::geteuid() == 0;
    uid_t user = root ? 65534 : ::geteuid();
    gid_t group = root ? 65534 : ::getegid();
};

// Gives the file at path the mode and, when the saver is to own it and the
// tests run as root, the saver as owner; before is its status then.
void PrepareTarget(const Saver& saver, const fs::path& path, mode_t mode, bool saver_owns, struct stat& before)
{
    if (saver.root && saver_owns) {
        ASSERT_EQ(::chown(path.c_str(), saver.user, saver.group), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
}

// The tests' own user as saver: root stays root.
Saver Self()
{
    return Saver{false, ::geteuid(), ::getegid()};
}

// Makes this process, a child's, the saver for good.
bool BecomeSaver(const Saver& saver)
{
    return !saver.root ||
           (::setgroups(0, nullptr) == 0 && ::setgid(saver.group) == 0 && ::setuid(saver.user) == 0);
}

// Runs body in a child process as the saver; the child's exit status, 2
// when it could not leave root, -1 when it could not be run.
int RunInChild(const Saver& saver, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0)
        ::_exit(BecomeSaver(saver) ? body() : 2);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Saves text to path in a child process that runs as the saver, its files
// limited to file_size bytes, after prepare (when given) succeeded there;
// the child's exit status: 0 saved, 1 refused, 2 could not leave root, 3 or
// 4 could not prepare; -1 when the child could not be run.
int SaveInChild(const Saver& saver, const std::string& path, const std::string& text,
                rlim_t file_size = RLIM_INFINITY, const std::function<bool()>& prepare = {})
{
    return RunInChild(saver, [&] {
        // Past the limit a write fails with EFBIG instead of killing.
        const struct rlimit limit = {file_size, file_size};
        if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        if (prepare && !prepare())
            return 4;
        return DataSet::SaveToFile(DataSet(text), path) ? 0 : 1;
    });
}

// Checks a save in a child (its exit status) that must leave the file at
// target the one it was before, with its owner and mode: the answer, and
// the text after unless that is nullptr.
void ExpectTheSameFile(int saved, bool expected_saved, const fs::path& target, const struct stat& before,
                       const char* text_after)
{
    ASSERT_TRUE(saved == 0 || saved == 1) << "child status " << saved;
    EXPECT_EQ(saved == 0, expected_saved);
    if (text_after) {
        EXPECT_EQ(ReadFile(target), text_after);
    }
    struct stat after;
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

// Saving goes through a rename, which the directory allows also where the
// file itself may not be written: such a file is refused and kept as it is.
TEST_F(TempDir, SaveToFileRefusesAFileTheCallerMayNotWrite)
{
    const Saver saver;
    if (saver.root) {
        ASSERT_EQ(::chown(dir.c_str(), saver.user, saver.group), 0);
    }
    const struct {
        const char* name;
        mode_t mode;
        bool saver_owns;
        bool saved;
    } cases[] = {
        {"read-only", 0444, true, false},
        {"another owner's", 0644, false, false},
        {"writable", 0644, true, true},
    };
    bool skipped = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.saver_owns && !saver.root) {
            skipped = true;
            continue;
        }
        const fs::path target = scratch.Write(c.name, "old");
        struct stat before;
        ASSERT_NO_FATAL_FAILURE(PrepareTarget(saver, target, c.mode, c.saver_owns, before));

        const int saved = SaveInChild(saver, target, "new");
        ASSERT_TRUE(saved == 0 || saved == 1) << "child status " << saved;
        EXPECT_EQ(saved == 0, c.saved);

        EXPECT_EQ(ReadFile(target), c.saved ? "new" : "old");
        struct stat after;
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (!c.saved) {
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
    }
    // Nothing but the targets: no temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), skipped ? 2 : 3);
    if (skipped)
        GTEST_SKIP() << "only root can make a file of another owner";
}

// A directory that lets the caller make no temporary file, or replace no
// file of another owner (the sticky bit), still lets it write a file it may
// write: the file is written in place and keeps its inode, owner and mode.
TEST_F(TempDir, SaveToFileWritesInPlaceWhereTheDirectoryRefusesTheReplacement)
{
    const Saver saver;
    // The saver must reach the case directories, each of them the tests'
    // user's (root's when run as root).
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const struct {
        const char* name;
        mode_t directory_mode;  // without write for the owner unless root
        mode_t file_mode;
        bool saver_owns_file;
        rlim_t file_size;
        bool saved;
        const char* text_after;  // nullptr: lost, not checked
    } cases[] = {
        {"file of the saver's own", 0755, 0644, true, RLIM_INFINITY, true, "renewed"},
        {"read-only file", 0755, 0444, true, RLIM_INFINITY, false, "old"},
        {"write failing past the size limit", 0755, 0644, true, 4, false, nullptr},
        {"another owner's file in a sticky directory", 01777, 0666, false, RLIM_INFINITY, true,
         "renewed"},
    };
    bool skipped = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.saver_owns_file && !saver.root) {
            skipped = true;
            continue;
        }
        const fs::path sub = dir / c.name;
        ASSERT_TRUE(fs::create_directory(sub));
        const fs::path target = scratch.Write(fs::path(c.name) / "settings", "old");
        struct stat before;
        ASSERT_NO_FATAL_FAILURE(PrepareTarget(saver, target, c.file_mode, c.saver_owns_file, before));
        ASSERT_EQ(::chmod(sub.c_str(), saver.root ? c.directory_mode : c.directory_mode & ~0200), 0);

        ASSERT_NO_FATAL_FAILURE(ExpectTheSameFile(SaveInChild(saver, target, "renewed", c.file_size), c.saved,
                                                  target, before, c.text_after));
        // No temporary file is left.
        EXPECT_EQ(std::distance(fs::directory_iterator(sub), fs::directory_iterator()), 1);
        ASSERT_EQ(::chmod(sub.c_str(), 0755), 0);
    }
    if (skipped)
        GTEST_SKIP() << "only root can make a file of another owner";
}

// A file with a second name stays one file: a save through any of its names
// reaches them all. Once it has one name again, a save replaces it again.
TEST_F(TempDir, SaveToFileWritesEveryNameOfAHardLinkedFile)
{
    const fs::path first = scratch.Write("settings", "old");
    const fs::path second = dir / "second";
    ASSERT_EQ(::chmod(first.c_str(), 0640), 0);
    ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
    fs::create_symlink(first, dir / "symlink");
    struct stat before;
    ASSERT_EQ(::stat(first.c_str(), &before), 0);

    const struct {
        fs::path through;
        const char* text;
    } saves[] = {{first, "one"}, {second, "two"}, {dir / "symlink", "three"}};
    for (const auto& save : saves) {
        SCOPED_TRACE(save.through);
        ASSERT_TRUE(DataSet::SaveToFile(DataSet(save.text), save.through));
        EXPECT_EQ(ReadFile(first), save.text);
        EXPECT_EQ(ReadFile(second), save.text);
        struct stat after;
        ASSERT_EQ(::stat(first.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_nlink, 2u);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);

    ASSERT_EQ(::unlink(second.c_str()), 0);
    ASSERT_TRUE(DataSet::SaveToFile(DataSet("four"), first));
    EXPECT_EQ(ReadFile(first), "four");
    struct stat replaced;
    ASSERT_EQ(::stat(first.c_str(), &replaced), 0);
    EXPECT_NE(replaced.st_ino, before.st_ino);
    EXPECT_EQ(replaced.st_mode, before.st_mode);
}

TEST_F(TempDir, SaveToFileFailuresAnswerFalse)
{
    EXPECT_FALSE(DataSet::SaveToFile(DataSet("x"), dir / "missing" / "file"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_FALSE(DataSet::SaveToFile(DataSet("x"), dir));
    // A device that refuses every write: the failed write is reported.
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(DataSet::SaveToFile(DataSet("x"), "/dev/full"));
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

// Whether the saver may open the file at path for reading.
bool MayRead(const Saver& saver, const fs::path& path)
{
    return RunInChild(saver, [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1; }) == 0;
}

// Two saves in place at once (the file has a second name), from two
// processes and from two threads, each leave one whole text: never the
// start of one and the rest of the other. The texts differ in length, so a
// shorter one written over a longer one without truncation shows.
TEST_F(TempDir, SaveToFileInPlaceLeavesOneWholeTextUnderTwoSavers)
{
    const fs::path names[2] = {scratch.Write("settings", "old"), dir / "second"};
    ASSERT_EQ(::link(names[0].c_str(), names[1].c_str()), 0);
    const std::string texts[2] = {std::string(200000, 'a'), std::string(210000, 'b')};
    constexpr int kRounds = 100;

    // Each saver through a name of its own; both start when the gate opens.
    const auto in_processes = [&] {
        int gate[2];
        if (::pipe(gate) != 0)
            return false;
        pid_t children[2];
        for (int i = 0; i < 2; ++i) {
            children[i] = ::fork();
            if (children[i] == 0) {
                ::close(gate[1]);
                char byte;
                (void)!::read(gate[0], &byte, 1);
                ::_exit(DataSet::SaveToFile(DataSet(texts[i]), names[i]) ? 0 : 1);
            }
        }
        ::close(gate[0]);
        ::close(gate[1]);
        bool saved = true;
        for (pid_t child : children) {
            int status = 0;
            saved = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0 && saved;
        }
        return saved;
    };
    const auto in_threads = [&] {
        std::latch gate(2);
        bool saved[2] = {false, false};
        std::vector<std::thread> savers;
        for (int i = 0; i < 2; ++i)
            savers.emplace_back([&, i] {
                gate.arrive_and_wait();
                saved[i] = DataSet::SaveToFile(DataSet(texts[i]), names[i]);
            });
        for (auto& saver : savers)
            saver.join();
        return saved[0] && saved[1];
    };
    const struct {
        const char* name;
        std::function<bool()> save_both;
    } ways[] = {{"two processes", in_processes}, {"two threads", in_threads}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        int failed = 0;
        int mixed = 0;
        for (int round = 0; round < kRounds; ++round) {
            if (!way.save_both())
                ++failed;
            const std::string now = ReadFile(names[0]);
            if (now != texts[0] && now != texts[1])
                ++mixed;
        }
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(mixed, 0) << "of " << kRounds << " rounds";
    }
    struct stat after;
    ASSERT_EQ(::stat(names[0].c_str(), &after), 0);
    EXPECT_EQ(after.st_nlink, 2u);
}

// While a file only its owner may read is saved again and again, another
// user who opens every file that appears beside it never reads a byte.
TEST_F(TempDir, SaveToFileNeverShowsAPrivateTextToAnotherUser)
{
    const Saver reader;
    if (!reader.root)
        GTEST_SKIP() << "needs root to read as another user";
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const fs::path target = scratch.Write("private", "old");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    const std::string secret(200000, 's');
    constexpr int kSaves = 60;

    // The reader polls until the parent closes the stop pipe; its exit
    // status is 0 when it read nothing, 1 when it read some bytes.
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(stop[1]);
        if (!BecomeSaver(reader))
            ::_exit(2);
        size_t read_bytes = 0;
        struct pollfd stopped = {stop[0], POLLIN, 0};
        while (::poll(&stopped, 1, 0) == 0) {
            DIR* listing = ::opendir(dir.c_str());
            if (!listing)
                ::_exit(3);
            while (const dirent* entry = ::readdir(listing)) {
                const int file = ::openat(dirfd(listing), entry->d_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (file < 0)
                    continue;
                char buffer[65536];
                ssize_t got;
                while ((got = ::read(file, buffer, sizeof buffer)) > 0)
                    read_bytes += static_cast<size_t>(got);
                ::close(file);
            }
            ::closedir(listing);
        }
        ::_exit(read_bytes == 0 ? 0 : 1);
    }
    ::close(stop[0]);
    int saved = 0;
    for (int i = 0; i < kSaves; ++i)
        saved += DataSet::SaveToFile(DataSet(secret + std::to_string(i)), target) ? 1 : 0;
    ::close(stop[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user read from the directory";
    EXPECT_EQ(saved, kSaves);
    EXPECT_EQ(ReadFile(target), secret + std::to_string(kSaves - 1));
    struct stat after;
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
}

// A POSIX access list as the kernel keeps it in an extended attribute: a
// version, then little-endian (tag, permissions, id) entries in tag order.
struct AccessEntry {
    uint16_t tag;
    uint16_t permissions;
    uint32_t id = 0xFFFFFFFF;
};
constexpr uint16_t kOwnerEntry = 0x01, kUserEntry = 0x02, kGroupEntry = 0x04, kMaskEntry = 0x10,
                   kOtherEntry = 0x20;

std::string AccessList(std::initializer_list<AccessEntry> entries)
{
    std::string bytes;
    const auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    put(2, 4);
    for (const AccessEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

// The value of the extended attribute name of the file at path; none when
// it has none.
std::optional<std::string> Attribute(const fs::path& path, const char* name)
{
    std::string value(65536, '\0');
    const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0)
        return std::nullopt;
    value.resize(static_cast<size_t>(size));
    return value;
}

// A save that replaces the file gives the new one all that decides who may
// use it: owner, group, mode and extended attributes, the access list among
// them. Where any of that cannot be given, the file is written in place.
TEST_F(TempDir, SaveToFileKeepsWhoMayReadTheFile)
{
    const Saver nobody;
    if (!nobody.root)
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const std::string denying_nobody = AccessList({{kOwnerEntry, 6},
                                                   {kUserEntry, 0, nobody.user},
                                                   {kGroupEntry, 4},
                                                   {kMaskEntry, 4},
                                                   {kOtherEntry, 4}});
    const std::string nobody_may_write = AccessList({{kOwnerEntry, 6},
                                                     {kUserEntry, 6, nobody.user},
                                                     {kGroupEntry, 4},
                                                     {kMaskEntry, 6},
                                                     {kOtherEntry, 0}});
    const std::string inherited_by_nobody = AccessList({{kOwnerEntry, 7},
                                                        {kUserEntry, 4, nobody.user},
                                                        {kGroupEntry, 5},
                                                        {kMaskEntry, 5},
                                                        {kOtherEntry, 5}});
    const struct {
        const char* name;
        const char* attribute;  // set on the file, nullptr: none
        std::string value;
        std::string directory_default;  // the directory's default access list
        mode_t mode;
        bool nobody_saves;  // in a directory of nobody's; else root saves
        bool nobody_owns_file;
        bool nobody_reads;  // afterwards
        bool in_place;
    } cases[] = {
        {"access list denying a user", "system.posix_acl_access", denying_nobody, "", 0644, false, false,
         false, false},
        {"user attribute", "user.note", "kept", "", 0644, false, false, true, false},
        {"file without a list in a directory whose default list grants a user", nullptr, "",
         inherited_by_nobody, 0640, false, false, false, false},
        {"owner the saver cannot keep", "system.posix_acl_access", nobody_may_write, "", 0640, true, false,
         true, true},
        {"attribute the saver may not set", "security.zan_test", "kept", "", 0600, true, true, true, true},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path sub = dir / c.name;
        ASSERT_TRUE(fs::create_directory(sub));
        if (!c.directory_default.empty() &&
            ::setxattr(sub.c_str(), "system.posix_acl_default", c.directory_default.data(),
                       c.directory_default.size(), 0) != 0) {
            skipped += std::string(" ") + c.name;
            continue;
        }
        const fs::path target = scratch.Write(fs::path(c.name) / "settings", "old");
        // The file starts with no list of its own, inherited or not.
        ::removexattr(target.c_str(), "system.posix_acl_access");
        if (c.nobody_saves) {
            ASSERT_EQ(::chown(sub.c_str(), nobody.user, nobody.group), 0);
        }
        if (c.nobody_owns_file) {
            ASSERT_EQ(::chown(target.c_str(), nobody.user, nobody.group), 0);
        }
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        if (c.attribute && ::setxattr(target.c_str(), c.attribute, c.value.data(), c.value.size(), 0) != 0) {
            skipped += std::string(" ") + c.name;
            continue;
        }
        struct stat before;
        ASSERT_EQ(::stat(target.c_str(), &before), 0);

        const int saved = SaveInChild(c.nobody_saves ? nobody : Self(), target, "new");
        ASSERT_EQ(saved, 0);
        EXPECT_EQ(ReadFile(target), "new");
        struct stat after;
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, c.in_place);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (c.attribute) {
            EXPECT_EQ(Attribute(target, c.attribute), c.value);
        } else {
            EXPECT_EQ(Attribute(target, "system.posix_acl_access"), std::nullopt);
        }
        EXPECT_EQ(MayRead(nobody, target), c.nobody_reads);
        // No temporary file is left.
        EXPECT_EQ(std::distance(fs::directory_iterator(sub), fs::directory_iterator()), 1);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "the file system refused the attributes of:" << skipped;
}

// Every name and every path that the system accepts can be saved, new or
// existing: the temporary file's name is kept within the limit.
TEST_F(TempDir, SaveToFileSavesNamesUpToTheLengthLimit)
{
    // Directories of long names down to where the longest path still fits.
    fs::path deep = dir;
    while (PATH_MAX - 1 - deep.native().size() - 1 > 250)
        deep /= std::string(200, 'd');
    ASSERT_TRUE(fs::create_directories(deep));
    const std::string deep_name(PATH_MAX - 1 - deep.native().size() - 1, 'f');

    const struct {
        fs::path directory;
        std::string name;
    } cases[] = {
        {dir, std::string(240, 'n')},
        {dir, std::string(245, 'n')},
        {dir, std::string(NAME_MAX - 1, 'n')},
        {dir, std::string(NAME_MAX, 'n')},
        {deep, deep_name},
    };
    for (const auto& c : cases) {
        const fs::path target = c.directory / c.name;
        SCOPED_TRACE(std::to_string(c.name.size()) + "-byte name, " + std::to_string(target.native().size()) +
                     "-byte path");
        for (const char* text : {"made", "replaced"}) {
            ASSERT_TRUE(DataSet::SaveToFile(DataSet(text), target)) << text;
            EXPECT_EQ(ReadFile(target), text);
        }
        fs::remove(target);
    }
    // No temporary file is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(deep));
}

#if defined(__x86_64__)
// One system call made to fail with an error in this process from now on;
// with flag, only when its argument number argument has that bit.
struct FailingCall {
    long number;
    int argument = -1;
    uint32_t flag = 0;
};

bool MakeCallsFail(const std::vector<FailingCall>& calls, int error)
{
    std::vector<sock_filter> program = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_filter fail = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA));
    for (const FailingCall& call : calls) {
        program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        if (call.argument < 0) {
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call.number), 0, 1));
        } else {
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call.number), 0, 3));
            // The low half of the argument.
            program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                       static_cast<uint32_t>(offsetof(seccomp_data, args) +
                                                             8 * static_cast<size_t>(call.argument))));
            program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, call.flag, 0, 1));
        }
        program.push_back(fail);
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Each step of a save failing in turn: in place (the file has a second
// name) every failure answers false, and one before the file is emptied
// keeps the old text; a replacement that cannot be given the file's
// attributes writes in place instead.
TEST_F(TempDir, SaveToFileAnswersEveryFailingStep)
{
    const struct {
        const char* step;
        std::vector<FailingCall> calls;
        rlim_t file_size;  // a write fails past it
        bool second_name;
        bool saved;
        const char* text_after;  // nullptr: lost, not checked
    } cases[] = {
        // The C library asks for fstat through either call.
        {"fstat", {{SYS_fstat}, {SYS_newfstatat, 3, AT_EMPTY_PATH}}, RLIM_INFINITY, true, false, "old"},
        {"flock", {{SYS_flock}}, RLIM_INFINITY, true, false, "old"},
        {"ftruncate", {{SYS_ftruncate}}, RLIM_INFINITY, true, false, "old"},
        // Failing the call itself would fail the sanitizers' own writes.
        {"write", {}, 2, true, false, nullptr},
        {"fsync", {{SYS_fsync}}, RLIM_INFINITY, true, false, nullptr},
        {"flistxattr", {{SYS_flistxattr}}, RLIM_INFINITY, false, true, "new"},
        {"fsetxattr", {{SYS_fsetxattr}}, RLIM_INFINITY, false, true, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const fs::path sub = dir / c.step;
        ASSERT_TRUE(fs::create_directory(sub));
        const fs::path target = scratch.Write(fs::path(c.step) / "settings", "old");
        if (c.second_name) {
            ASSERT_EQ(::link(target.c_str(), (sub / "second").c_str()), 0);
        }
        const bool has_attribute = ::setxattr(target.c_str(), "user.note", "kept", 4, 0) == 0;
        struct stat before;
        ASSERT_EQ(::stat(target.c_str(), &before), 0);

        // Never replaced: written in place, or not at all.
        ASSERT_NO_FATAL_FAILURE(ExpectTheSameFile(
            SaveInChild(Self(), target, "new", c.file_size, [&] { return MakeCallsFail(c.calls, EIO); }),
            c.saved, target, before, c.text_after));
        if (has_attribute) {
            EXPECT_EQ(Attribute(target, "user.note"), "kept");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(sub), fs::directory_iterator()), c.second_name ? 2 : 1);
    }
}
#endif

// A replacement keeps set-user-id and set-group-id bits; a save in place
// keeps them only for root, since the system clears them when another user
// writes the file.
TEST_F(TempDir, SaveToFileKeepsSetIdBitsWhereTheSystemLetsIt)
{
    const Saver nobody;
    if (!nobody.root)
        GTEST_SKIP() << "needs root to save as root and as another user";
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const struct {
        const char* name;
        bool nobody_saves;
        bool second_name;
        mode_t mode_after;
    } cases[] = {
        {"replaced by root", false, false, 06750},
        {"replaced by its owner", true, false, 06750},
        {"in place by root", false, true, 06750},
        {"in place by its owner", true, true, 0750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path sub = dir / c.name;
        ASSERT_TRUE(fs::create_directory(sub));
        ASSERT_EQ(::chown(sub.c_str(), nobody.user, nobody.group), 0);
        const fs::path target = scratch.Write(fs::path(c.name) / "settings", "old");
        if (c.second_name) {
            ASSERT_EQ(::link(target.c_str(), (sub / "second").c_str()), 0);
        }
        ASSERT_EQ(::chown(target.c_str(), nobody.user, nobody.group), 0);
        ASSERT_EQ(::chmod(target.c_str(), 06750), 0);

        ASSERT_EQ(SaveInChild(c.nobody_saves ? nobody : Self(), target, "new"), 0);
        EXPECT_EQ(ReadFile(target), "new");
        struct stat after;
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode_after);
        EXPECT_EQ(after.st_uid, nobody.user);
    }
}

} // namespace
