// The quillmate program's replies against a standard output that is slow or
// gone, run as the mail server runs it: a message is replaced by a new one
// (a ".sub" file in "Submitted/") only when its DISCARD can reach the server.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/scratch.h"

#include "sim/helper_process.h"

namespace {

namespace fs = std::filesystem;

const std::string kQueued = "Queue/message.msg";

// The filter's directories (no settings file: meta-tags off) with one queued
// message that gets a footer.
class ReplyDeliveryTest : public testing::Test {
protected:
    void SetUp() override
    {
        LayOutFilter(m_base, m_programDir);
        fs::copy_file(TEST_DATA_DIR "/app/e2e/plain-final-newline.in", m_base + kQueued);
    }

    sim::HelperProcess::Options Options() const
    {
        sim::HelperProcess::Options options;
        options.working_directory = m_base;
        options.stderr_path = m_root + "/stderr";
        return options;
    }

    static std::string Request(int sequence) { return std::to_string(sequence) + " FILE " + kQueued + "\n"; }

    // The lines of one request answered DISCARD.
    static std::vector<std::string> DiscardLines(int sequence)
    {
        const std::string number = std::to_string(sequence);
        return {"* Creating a new message with the footer(s)",
                "* Submitting new message and discarding original",
                "* [" + number + "] Discarding message", number + " DISCARD"};
    }

    // Entries of "Submitted/" by kind: committed ".sub" files and others.
    void CountSubmitted(size_t& committed, size_t& others) const
    {
        committed = others = 0;
        for (const auto& entry : fs::directory_iterator(m_base + "Submitted"))
            ++(entry.path().extension() == ".sub" ? committed : others);
    }

    zan_test::TempDir m_scratch;
    const std::string m_root = m_scratch.path.string();
    const std::string m_base = m_root + "/base/";
    const std::string m_programDir = m_root + "/program/";
};

// A reader that pauses while the filter fills a non-blocking pipe: the
// filter waits for it, every line still arrives whole and in order, one
// reply per request, and every committed message was answered DISCARD.
TEST_F(ReplyDeliveryTest, AFullNonBlockingPipeIsWaitedOn)
{
    // About 130 bytes of output each: twice what a pipe holds.
    constexpr int kRequests = 1000;
    sim::HelperProcess::Options options = Options();
    options.nonblocking_output = true;
    sim::HelperProcess filter(m_programDir + "quillmate", {}, options);
    std::string requests;
    for (int i = 1; i <= kRequests; ++i)
        requests += Request(i);
    filter.Send(requests);
    filter.CloseInput();
    // The reader pauses until the filter makes no more progress: the pipe
    // holds half of what it has to write, so it must be waiting for room.
    size_t committed = 0;
    size_t others = 0;
    size_t before = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        before = committed;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        CountSubmitted(committed, others);
    } while ((committed == 0 || committed != before) && std::chrono::steady_clock::now() < deadline);
    EXPECT_LT(committed, size_t(kRequests)) << "the filter never waited for the reader";

    const std::vector<std::string> lines = filter.ReadRemainingLines();
    const int status = filter.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> expected = {"* Zantrel's Quillmate filter 1.41...",
                                         "* Ready to receive INTF command."};
    size_t discards = 0;
    for (int i = 1; i <= kRequests; ++i) {
        const std::vector<std::string> request = DiscardLines(i);
        expected.insert(expected.end(), request.begin(), request.end());
    }
    for (const std::string& line : lines)
        discards += line.find(" DISCARD") != std::string::npos;
    EXPECT_EQ(discards, size_t(kRequests));
    EXPECT_TRUE(lines == expected) << lines.size() << " lines, " << expected.size() << " expected";
    CountSubmitted(committed, others);
    EXPECT_EQ(committed, discards);
    EXPECT_EQ(others, 0u);
}

// A reader that goes away, under either disposition of SIGPIPE that a
// parent may pass on: a write to it is an error the filter handles, never a
// signal that kills it in the middle of a message.
class GoneReaderTest : public ReplyDeliveryTest, public testing::WithParamInterface<bool> {
protected:
    sim::HelperProcess::Options Options() const
    {
        sim::HelperProcess::Options options = ReplyDeliveryTest::Options();
        options.ignore_sigpipe = GetParam();
        return options;
    }

    // Ended by itself with status 1 (not by a signal), having said why.
    void ExpectEndedByTheFailedOutput(sim::HelperProcess& filter)
    {
        const int status = filter.Wait();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(ReadFile(m_root + "/stderr").find("* Error: Standard output failed (Broken pipe)"),
                  std::string::npos)
            << ReadFile(m_root + "/stderr");
    }
};

INSTANTIATE_TEST_SUITE_P(Sigpipe, GoneReaderTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Ignored" : "Default";
                         });

// The reader goes away between messages: the filter takes no more
// requests. The request under way when the failure shows is not committed:
// the failure shows at its first log line, before its commit (its ".tmp"
// exists by then). So exactly the messages whose replies were read are
// committed, and nothing is left behind.
TEST_P(GoneReaderTest, AGoneReaderEndsTheFilterWithNothingMoreCommitted)
{
    constexpr int kAnswered = 5;
    constexpr int kAfter = 20;
    sim::HelperProcess filter(m_programDir + "quillmate", {}, Options());
    std::string line;
    for (int i = 1; i <= kAnswered; ++i) {
        filter.Send(Request(i));
        const std::string reply = std::to_string(i) + " DISCARD";
        while (filter.ReadLine(line) && line != reply) {
        }
        ASSERT_EQ(line, reply);
    }
    size_t committed = 0;
    size_t others = 0;
    CountSubmitted(committed, others);
    ASSERT_EQ(committed, size_t(kAnswered));

    filter.CloseOutput();
    std::string requests;
    for (int i = kAnswered + 1; i <= kAnswered + kAfter; ++i)
        requests += Request(i);
    filter.Send(requests);
    filter.CloseInput();
    ExpectEndedByTheFailedOutput(filter);
    CountSubmitted(committed, others);
    EXPECT_EQ(committed, size_t(kAnswered));
    EXPECT_EQ(others, 0u);
}

// The reader goes away while a message is under way, before one of its
// lines: an output pipe of one page, filled by the replies to "key"
// requests so that the lines before that one fill it exactly, holds the
// filter at that line until the reader has gone. Before the reply a
// message is never committed and its temporary file is removed; after the
// commit the new message stays (the server, without an answer, sends the
// original again).
TEST_P(GoneReaderTest, AReaderGoneWithinAMessageLeavesNoTemporaryFile)
{
    const std::vector<std::string> start = {"* Zantrel's Quillmate filter 1.41...",
                                            "* Ready to receive INTF command."};
    const std::vector<std::string> message = DiscardLines(7);
    const struct {
        size_t failingLine;  // the first line of message that cannot be written
        size_t committed;
    } cases[] = {
        {0, 0},  // "* Creating ...": the temporary file is empty
        {1, 0},  // "* Submitting ...": it is written, not committed
        {3, 1},  // "7 DISCARD": committed, the answer lost
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(message[c.failingLine]);
        fs::remove_all(m_base + "Submitted");
        fs::create_directory(m_base + "Submitted");
        sim::HelperProcess::Options options = Options();
        options.output_pipe_size = size_t(sysconf(_SC_PAGESIZE));
        sim::HelperProcess filter(m_programDir + "quillmate", {}, options);
        size_t written = 0;
        for (const std::string& line : start)
            written += line.size() + 1;
        for (size_t i = 0; i < c.failingLine; ++i)
            written += message[i].size() + 1;
        const size_t capacity = filter.OutputPipeCapacity();
        ASSERT_GT(capacity, written + 10);
        // Replies "<text> OK": padding of any length from 5 bytes on.
        std::string requests;
        for (size_t padding = capacity - written; padding > 0;) {
            const size_t reply = padding > 1000 + 5 ? 1000 : padding;
            requests += std::string(reply - 4, 'k') + " KEY\n";
            padding -= reply;
        }
        filter.Send(requests + Request(7));
        filter.WaitForUnreadOutput(capacity);
        filter.CloseOutput();
        ExpectEndedByTheFailedOutput(filter);
        size_t committed = 0;
        size_t others = 0;
        CountSubmitted(committed, others);
        EXPECT_EQ(committed, c.committed);
        EXPECT_EQ(others, 0u);
    }
}

} // namespace
