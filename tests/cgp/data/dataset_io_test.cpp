#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Saves text to path in a child process that runs as the saver, its files
// limited to file_size bytes; the child's exit status: 0 saved, 1 refused,
// 2 could not leave root; -1 when the child could not be run.
int SaveInChild(const Saver& saver, const std::string& path, const std::string& text,
                rlim_t file_size = RLIM_INFINITY)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (saver.root &&
            (::setgroups(0, nullptr) != 0 || ::setgid(saver.group) != 0 || ::setuid(saver.user) != 0))
            ::_exit(2);
        // Past the limit a write fails with EFBIG instead of killing.
        const struct rlimit limit = {file_size, file_size};
        if (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(3);
        ::_exit(DataSet::SaveToFile(DataSet(text), path) ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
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

        const int saved = SaveInChild(saver, target, "renewed", c.file_size);
        ASSERT_TRUE(saved == 0 || saved == 1) << "child status " << saved;
        EXPECT_EQ(saved == 0, c.saved);

        if (c.text_after) {
            EXPECT_EQ(ReadFile(target), c.text_after);
        }
        struct stat after;
        ASSERT_EQ(::stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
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

} // namespace
