// Submission through "Submitted/": names, commit, the printers and the
// failure paths. Each test runs in a scratch base directory.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <string>

#include "cgp/filter/pipe.h"
#include "filter_test_support.h"

namespace {

using filter_test::ListDirectory;
using filter_test::ReadFile;
using filter_test::TempDirectory;
using filter_test::WriteFile;

class PipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(m_old_directory, sizeof m_old_directory), nullptr);
        ASSERT_EQ(chdir(m_base.Path().c_str()), 0);
        ASSERT_EQ(mkdir("Submitted", 0755), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(m_old_directory), 0); }

    TempDirectory m_base;
    char m_old_directory[PATH_MAX];
};

// "<time>.<count>" parts of a Message-ID.
struct IdParts {
    long long time;
    long long count;
};

IdParts ParseMessageId(const std::string& id)
{
    static const std::regex pattern("<([0-9]+)\\.(-?[0-9]+)@zantrelmailer>");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(id, match, pattern)) << id;
    if (match.empty())
        return {0, 0};
    return {std::stoll(match[1]), std::stoll(match[2])};
}

TEST_F(PipeTest, TempFilesAreNewEmptyAndUnique)
{
    static const std::regex pattern("Submitted/zantrelmailer_[0-9]+_-?[0-9]+\\.tmp");
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        const std::string name = cgp::Pipe::CreateTempFile();
        EXPECT_TRUE(std::regex_match(name, pattern)) << name;
        struct stat info;
        ASSERT_EQ(stat(name.c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_size, 0);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
    EXPECT_EQ(ListDirectory("Submitted").size(), 20u);
}

// The counter grows by one rand() value per name and wraps at 32 bits:
// follow it with a known seed until it has gone negative.
TEST_F(PipeTest, CounterAddsRandAndWrapsToNegative)
{
    std::srand(4711);
    std::vector<uint32_t> draws;
    for (int i = 0; i < 200; ++i)
        draws.push_back(static_cast<uint32_t>(std::rand()));
    std::srand(4711);
    std::vector<long long> counts;
    for (int i = 0; i < 100; ++i)
        counts.push_back(ParseMessageId(cgp::Pipe::NewMessageID()).count);
    for (size_t i = 1; i < counts.size(); ++i)
        EXPECT_EQ(static_cast<uint32_t>(counts[i] - counts[i - 1]), draws[i]) << i;
    EXPECT_TRUE(std::any_of(counts.begin(), counts.end(), [](long long c) { return c < 0; }));

    // File names share the counter and show a negative count as "_-".
    const std::string name = [] {
        for (;;) {
            const std::string candidate = cgp::Pipe::CreateTempFile();
            if (candidate.find("_-") != std::string::npos)
                return candidate;
        }
    }();
    EXPECT_NE(name.find("_-"), std::string::npos);
}

// The temporary names the next CreateTempFile will try first (for this
// second and the next), found by learning the counter and then re-seeding
// rand() with seed; the caller re-seeds again before the call.
std::vector<std::string> PredictNextNames(unsigned seed)
{
    const long long count = ParseMessageId(cgp::Pipe::NewMessageID()).count;
    std::srand(seed);
    const uint32_t draw = static_cast<uint32_t>(std::rand());
    const int32_t next = static_cast<int32_t>(static_cast<uint32_t>(count) + draw);
    const time_t now = std::time(nullptr);
    std::vector<std::string> names;
    for (time_t t : {now, now + 1})
        names.push_back("Submitted/zantrelmailer_" + std::to_string(t) + "_" + std::to_string(next) + ".tmp");
    return names;
}

// A name is taken while its ".tmp" exists, and while its ".sub" does: that
// is another process's new message, not yet collected by the server.
TEST_F(PipeTest, TakenNamesAreSkippedAndLeftAlone)
{
    for (const std::string suffix : {"", ".sub"}) {
        SCOPED_TRACE(suffix);
        const std::vector<std::string> taken = PredictNextNames(99);
        for (const std::string& occupied : taken)
            WriteFile(occupied + suffix, "occupied");
        std::srand(99);
        const std::string name = cgp::Pipe::CreateTempFile();
        ASSERT_FALSE(name.empty());
        for (const std::string& occupied : taken) {
            EXPECT_NE(name, occupied);
            EXPECT_EQ(ReadFile(occupied + suffix), "occupied");
        }
        EXPECT_EQ(ReadFile(name), "");
        EXPECT_NE(access((name + ".sub").c_str(), F_OK), 0);
    }
}

// Another process that draws the same names committed under this one's
// name after it created its ".tmp": the commit goes to a fresh name of the
// same form, passing over the names next in line when they are in use too
// (committed, or held by a message under way), and replaces nothing.
TEST_F(PipeTest, ACommitWhoseNameIsTakenGoesToAFreshName)
{
    static const std::regex pattern("zantrelmailer_[0-9]+_-?[0-9]+\\.tmp\\.sub");
    for (const std::string suffix : {"", ".sub"}) {
        SCOPED_TRACE("next names taken with \"" + suffix + "\"");
        const std::string name = cgp::Pipe::CreateTempFile();
        WriteFile(name, "Return-Path: mine\n\nbody\n");
        WriteFile(name + ".sub", "Return-Path: theirs\n\nbody\n");
        const std::vector<std::string> next = PredictNextNames(7);
        for (const std::string& occupied : next)
            WriteFile(occupied + suffix, "occupied");
        std::srand(7);
        ASSERT_TRUE(cgp::Pipe::Commit(name));
        EXPECT_NE(access(name.c_str(), F_OK), 0);
        EXPECT_EQ(ReadFile(name + ".sub"), "Return-Path: theirs\n\nbody\n");
        for (const std::string& occupied : next) {
            EXPECT_EQ(ReadFile(occupied + suffix), "occupied");
            if (suffix.empty()) {
                EXPECT_NE(access((occupied + ".sub").c_str(), F_OK), 0) << "a name under way was taken";
            }
        }
        std::vector<std::string> mine;
        for (const std::string& file : ListDirectory("Submitted")) {
            if (ReadFile("Submitted/" + file) == "Return-Path: mine\n\nbody\n")
                mine.push_back(file);
            EXPECT_EQ(unlink(("Submitted/" + file).c_str()), 0);
        }
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_TRUE(std::regex_match(mine[0], pattern)) << mine[0];
    }
}

// The flush of "Submitted/" after the rename is part of the commit: until
// it is done the new name may not survive a crash. A directory that cannot
// be opened for it is found before the rename, so nothing is handed over;
// a flush that fails after the rename leaves the file the server's, and
// only the answer is false; a file system that cannot flush directories at
// all commits.
TEST_F(PipeTest, DirectoryFlushFailures)
{
    using Step = filter_test::FailingDirectorySync::Step;
    const struct {
        const char* name;
        Step step;
        int error;
        bool committed;
        bool handedOver;
    } cases[] = {
        {"unreadable directory", Step::Open, EACCES, false, false},
        {"failing disk", Step::Sync, EIO, false, true},
        {"no directory flush on this file system", Step::Sync, EINVAL, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        filter_test::FailingDirectorySync failing(c.step, c.error);
        filter_test::FailingDirectorySync::Asked().clear();
        const std::string name = cgp::Pipe::CreateTempFile();
        WriteFile(name, "Return-Path: a\n\nbody\n");
        EXPECT_EQ(cgp::Pipe::Commit(name), c.committed);
        EXPECT_EQ(filter_test::FailingDirectorySync::Asked(), "Submitted");
        if (c.handedOver)
            EXPECT_EQ(ReadFile(name + ".sub"), "Return-Path: a\n\nbody\n");
        else
            EXPECT_EQ(ListDirectory("Submitted"),
                      std::vector<std::string>{name.substr(std::string("Submitted/").size())})
                << "the temporary file, left to the caller";
        unlink(name.c_str());
        unlink((name + ".sub").c_str());

        // Submit removes what it did not hand over.
        EXPECT_EQ(cgp::Pipe::Submit("a@b.c", {"d@e.f"}, "Subject: s\n\nbody\n"), c.committed);
        const std::vector<std::string> left = ListDirectory("Submitted");
        ASSERT_EQ(left.size(), c.handedOver ? 1u : 0u);
        for (const std::string& file : left) {
            EXPECT_TRUE(file.size() > 8 && file.compare(file.size() - 8, 8, ".tmp.sub") == 0) << file;
            unlink(("Submitted/" + file).c_str());
        }
    }

    // The real thing: a directory that may be written but not read (root
    // reads it all the same).
    if (geteuid() != 0) {
        ASSERT_EQ(chmod("Submitted", 0300), 0);
        EXPECT_FALSE(cgp::Pipe::Submit("a@b.c", {"d@e.f"}, "Subject: s\n\nbody\n"));
        ASSERT_EQ(chmod("Submitted", 0755), 0);
        EXPECT_TRUE(ListDirectory("Submitted").empty());
    }
}

TEST_F(PipeTest, CommitAppendsSub)
{
    const std::string name = cgp::Pipe::CreateTempFile();
    WriteFile(name, "Return-Path: a\n\nbody\n");
    ASSERT_TRUE(cgp::Pipe::Commit(name));
    EXPECT_EQ(ReadFile(name + ".sub"), "Return-Path: a\n\nbody\n");
    EXPECT_NE(access(name.c_str(), F_OK), 0);
    EXPECT_FALSE(cgp::Pipe::Commit("Submitted/missing.tmp"));
}

TEST_F(PipeTest, SubmitWritesEnvelopeThenMessage)
{
    const std::string message = "From: a@b.c\nSubject: s\n\nline 1\nline 2\n";
    ASSERT_TRUE(cgp::Pipe::Submit("a@b.c", {"z@y.x", "b@c.d"}, message));
    const std::vector<std::string> files = ListDirectory("Submitted");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].size() > 8 && files[0].compare(files[0].size() - 8, 8, ".tmp.sub") == 0) << files[0];
    EXPECT_EQ(ReadFile("Submitted/" + files[0]),
              "Return-Path: a@b.c\nEnvelope-To: b@c.d\nEnvelope-To: z@y.x\n" + message);
}

TEST_F(PipeTest, FailuresLeaveNoFileBehind)
{
    // No "Submitted" directory at all, then a plain file in its place.
    ASSERT_EQ(rmdir("Submitted"), 0);
    EXPECT_EQ(cgp::Pipe::CreateTempFile(), "");
    EXPECT_FALSE(cgp::Pipe::Submit("a", {"b"}, "m\n"));
    WriteFile("Submitted", "not a directory");
    EXPECT_EQ(cgp::Pipe::CreateTempFile(), "");
    EXPECT_FALSE(cgp::Pipe::Submit("a", {"b"}, "m\n"));
    EXPECT_EQ(ReadFile("Submitted"), "not a directory");
    EXPECT_EQ(ListDirectory("."), std::vector<std::string>{"Submitted"});

    // A directory without write permission (root writes there all the same).
    ASSERT_EQ(unlink("Submitted"), 0);
    ASSERT_EQ(mkdir("Submitted", 0555), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(cgp::Pipe::CreateTempFile(), "");
        EXPECT_FALSE(cgp::Pipe::Submit("a", {"b"}, "m\n"));
        EXPECT_TRUE(ListDirectory("Submitted").empty());
    }
}

// A full device, played by a file size limit in a child process: the
// message does not fit, Submit answers false and removes its file.
TEST_F(PipeTest, FullDeviceLeavesNoFileBehind)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool submitted = cgp::Pipe::Submit("a@b.c", {"d@e.f"}, std::string(100000, 'x'));
        _exit(submitted ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "Submit reported success on a full device";
    EXPECT_TRUE(ListDirectory("Submitted").empty());
}

TEST(PipeEnvelope, Lines)
{
    struct Case {
        std::string return_path;
        std::set<zan::string> recipients;
        std::string text;
    } cases[] = {
        {"a@b.c", {}, "Return-Path: a@b.c\n"},
        {"", {"x@y.z"}, "Return-Path: \nEnvelope-To: x@y.z\n"},
        {"<a@b.c>", {"b", "B", "a"}, "Return-Path: <a@b.c>\nEnvelope-To: B\nEnvelope-To: a\nEnvelope-To: b\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cgp::Pipe::Envelope(c.return_path, c.recipients).ToString(), c.text);
}

// Runs body with TZ set to zone, restoring the previous zone afterwards.
template <class Body>
void WithZone(const char* zone, Body body)
{
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", zone, 1);
    tzset();
    body();
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The Date line shows local time with the zone's offset, in a zone east and
// one west of UTC.
TEST(PipeHeaders, BlockAndDateZone)
{
    const std::string id = "<1.2@zantrelmailer>", from = "a@b.c", to = "d@e.f", subject = "Hello";
    struct Case {
        const char* tz;
        int offset;
        const char* zone;
    } cases[] = {
        {"UTC0", 0, "+0000"},
        {"XST-1", 3600, "+0100"},
        {"XST+5", -5 * 3600, "-0500"},
        {"XST-5:30", 5 * 3600 + 1800, "+0530"},
    };
    const auto local_text = [](time_t t, int offset) {
        const time_t shifted = t + offset;
        std::tm fields;
        gmtime_r(&shifted, &fields);
        char text[64];
        strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S", &fields);
        return std::string(text);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        WithZone(c.tz, [&] {
            const time_t before = std::time(nullptr);
            const std::string text = cgp::Pipe::Headers(id, from, to, subject).ToString();
            const time_t after = std::time(nullptr);
            const std::string head = "Message-ID: <1.2@zantrelmailer>\nFrom: a@b.c\nTo: d@e.f\nSubject: Hello\nDate: ";
            const std::string tail = std::string(" ") + c.zone + "\n\n\n";
            EXPECT_TRUE(text == head + local_text(before, c.offset) + tail ||
                        text == head + local_text(after, c.offset) + tail)
                << text;
        });
    }
}

} // namespace
