// The request loop as the server meets it: the filter runs as a child
// process with its standard input and output on pipes, because the line
// reading rules on a real standard input are part of the behaviour.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cgp/filter/helper.h"
#include "filter_test_support.h"
#include "sim/helper_process.h"

namespace {

using filter_test::TempDirectory;
using filter_test::WriteFile;

const std::string kTool = std::string(TEST_TOOLS_DIR) + "/helper_loop_tool";
const std::string kReady = "* Ready to receive INTF command.";

struct LoopRun {
    std::vector<std::string> lines;
    int status = 0;
};

// Sends the whole input, closes standard input and collects every line.
LoopRun RunLoop(const std::string& directory, const std::string& input,
            const std::vector<std::string>& arguments = {}, const std::string& stderr_path = "")
{
    sim::HelperProcess::Options options;
    options.working_directory = directory;
    options.stderr_path = stderr_path;
    sim::HelperProcess helper(kTool, arguments, options);
    helper.Send(input);
    helper.CloseInput();
    LoopRun run;
    run.lines = helper.ReadRemainingLines();
    run.status = helper.Wait();
    return run;
}

class HelperLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(m_dir / "accept", "just a message\n");
        WriteFile(m_dir / "reject", "answer 2\nfirst\nsecond\n");
    }

    TempDirectory m_dir;
};

struct LoopCase {
    const char* name;
    const char* input;
    std::vector<std::string> output; // after the ready line
};

TEST_F(HelperLoopTest, RepliesAndLogLines)
{
    const LoopCase cases[] = {
        {"empty and blank lines", "\n   \n", {"(null) FAILURE", "(null) FAILURE"}},
        {"CR LF leaves an empty line behind", "1 key\r\n2 key\r\n",
         {"1 OK", "(null) FAILURE", "2 OK", "(null) FAILURE"}},
        {"lone CR ends a line", "1 key\r2 key\n", {"1 OK", "2 OK"}},
        {"last line without line end", "1 key\n2 key", {"1 OK", "2 OK"}},
        {"commands ignore case, sequence text echoed exactly", "0042 KEY\n00x7 Key\n",
         {"0042 OK", "00x7 OK"}},
        {"leading blanks and runs of blanks", "   5    key  \n", {"5 OK"}},
        {"TAB belongs to the sequence text", "1\tx key\n", {"1\tx OK"}},
        {"other control bytes in it are shown, never echoed", "1\x0bx key\n", {"1?x OK"}},
        {"empty command", "8\n9 \n", {"8 FAILURE", "9 FAILURE"}},
        {"intf versions asked", "1 intf\n2 INTF 5\n3 intf abc\n",
         {"* Intf(1)", "1 INTF 3", "* Intf(5)", "2 INTF 3", "* Intf(0)", "3 INTF 3"}},
        {"first request before intf asks Intf(3) once", "1 file accept\n2 FILE accept\n",
         {"* Intf(3)", "* [1] Accepting message", "1 OK", "* [2] Accepting message", "2 OK"}},
        {"no silent Intf after intf", "1 intf 3\n2 file accept\n",
         {"* Intf(3)", "1 INTF 3", "* [2] Accepting message", "2 OK"}},
        {"sequence texts that are no number", "abc file accept\n00 file accept\n- file accept\n",
         {"abc REJECTED \"Error: seqID should be a number\"",
          "00 REJECTED \"Error: seqID should be a number\"",
          "- REJECTED \"Error: seqID should be a number\""}},
        {"0 is a number", "0 file accept\n", {"* Intf(3)", "* Accepting message", "0 OK"}},
        {"digits then letters: text echoed, number used by the request",
         "12ab bogus x\n12ab file missing\n",
         {"12ab FAILURE", "* Intf(3)", "12 OK \"Error: File Not Found missing\""}},
        {"missing parameters before the support test", "5 file\n6 bogus\n6 bogus x\n",
         {"5 FAILURE \"Missing parameter(s)\"", "6 FAILURE \"Missing parameter(s)\"", "6 FAILURE"}},
        {"parameters keep inner and trailing blanks", "3 file   a  b  \n",
         {"* Intf(3)", "3 OK \"Error: File Not Found a  b  \""}},
        {"answer text through the reply", "7 file reject\n",
         {"* Intf(3)", "* [7] Rejecting message", "7 ERROR \"first\\esecond\""}},
        {"quit, then every line refused until the input ends",
         "9 quit\n10 intf\n11 key\n12 QUIT\n\n13 file accept",
         {"* 9: Filter is shutting down...",
          "9 OK \"Filter is shut down and waiting for standard output to be closed\"",
          "10 REJECTED \"QUIT command received, filter is shut down. Please restart the filter.\"",
          "11 REJECTED \"QUIT command received, filter is shut down. Please restart the filter.\"",
          "12 REJECTED \"QUIT command received, filter is shut down. Please restart the filter.\"",
          "(null) FAILURE",
          "13 REJECTED \"QUIT command received, filter is shut down. Please restart the filter.\""}},
        {"after quit even an empty command is refused", "1 quit\n2\n",
         {"* 1: Filter is shutting down...",
          "1 OK \"Filter is shut down and waiting for standard output to be closed\"",
          "2 REJECTED \"QUIT command received, filter is shut down. Please restart the filter.\""}},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopRun run = RunLoop(m_dir.Path(), c.input);
        std::vector<std::string> expected{kReady};
        expected.insert(expected.end(), c.output.begin(), c.output.end());
        EXPECT_EQ(run.lines, expected);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    }
}

// The server waits for each reply before it sends the next request: the
// loop must answer a line without looking at the input that follows its
// line end (a look-ahead would hang here until the read times out). On a
// non-blocking standard input an empty pipe, even in the middle of a line,
// is waited on: only the real end of the input ends the loop.
TEST_F(HelperLoopTest, AnswersEachLineBeforeTheNextArrives)
{
    struct Step {
        const char* send;
        std::vector<std::string> replies;
    } steps[] = {
        {"", {kReady}},
        {"1 INTF 3\r\n", {"* Intf(3)", "1 INTF 3", "(null) FAILURE"}},
        {"2 key\r", {"2 OK"}},
        {"\n3 key\n", {"(null) FAILURE", "3 OK"}},
        {"4 key\n", {"4 OK"}},
        {"5 file accept\n", {"* [5] Accepting message", "5 OK"}},
        {"6 fi", {}},
        {"le acc", {}},
        {"ept\r", {"* [6] Accepting message", "6 OK"}},
        {"\n", {"(null) FAILURE"}},
    };
    for (const bool nonblocking : {false, true}) {
        SCOPED_TRACE(nonblocking ? "non-blocking input" : "blocking input");
        sim::HelperProcess::Options options;
        options.working_directory = m_dir.Path();
        options.nonblocking_input = nonblocking;
        sim::HelperProcess helper(kTool, {}, options);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.send);
            helper.Send(step.send);
            // A piece of a line: give the loop time to find the pipe empty.
            if (step.replies.empty())
                usleep(50 * 1000);
            for (const std::string& expected : step.replies) {
                std::string line;
                ASSERT_TRUE(helper.ReadLine(line));
                EXPECT_EQ(line, expected);
            }
        }
        helper.CloseInput();
        std::string line;
        EXPECT_FALSE(helper.ReadLine(line)) << line;
        const int status = helper.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// A request line is kept up to a limit; a longer one is skipped to its end,
// unkept, and refused without being echoed.
TEST_F(HelperLoopTest, OverLongRequestLinesAreRefusedUnechoed)
{
    const size_t limit = cgp::Helper::MaxRequestLine;
    const std::string path(limit - 7, 'a');  // "5 file " + path is the limit
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> output;  // then "9 OK"
    } cases[] = {
        {"at the limit", "5 file " + path + "\n", {"* Intf(3)", "5 OK \"Error: File Not Found " + path + "\""}},
        {"one byte over", "6 file " + path + "a\n", {"6 FAILURE"}},
        {"8 MB ended by CR", "7 file " + std::string(8 << 20, 'b') + "\r", {"7 FAILURE"}},
        {"sequence text over the limit", std::string(limit + 10, '8') + " key\n", {"(null) FAILURE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopRun run = RunLoop(m_dir.Path(), c.input + "9 key\n");
        std::vector<std::string> expected{kReady};
        expected.insert(expected.end(), c.output.begin(), c.output.end());
        expected.push_back("9 OK");
        EXPECT_EQ(run.lines, expected);
    }
}

// An exception that reaches the loop ends the process: no reply to the
// request that threw nor to any after it, a failure status, and the reason
// on standard error.
TEST_F(HelperLoopTest, ExceptionEndsTheProcessWithoutReply)
{
    WriteFile(m_dir / "throws", "throw\n");
    const struct {
        const char* name;
        const char* input;
        std::vector<std::string> lines;
        const char* error;
    } cases[] = {
        {"crash request", "1 key\n2 crash\n3 key\n", {kReady, "1 OK"}, "unhandled exception request"},
        {"thrown by the message", "1 file throws\n2 key\n", {kReady, "* Intf(3)"}, "thrown by the message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string errors = m_dir / "stderr";
        const LoopRun run = RunLoop(m_dir.Path(), c.input, {}, errors);
        EXPECT_EQ(run.lines, c.lines);
        ASSERT_TRUE(WIFEXITED(run.status));
        EXPECT_NE(WEXITSTATUS(run.status), 0);
        EXPECT_NE(filter_test::ReadFile(errors).find(c.error), std::string::npos);
    }
}

// Threaded mode: "hold" requests stay active until "quit" releases them.
class ThreadedLoopTest : public HelperLoopTest {
protected:
    void SetUp() override
    {
        HelperLoopTest::SetUp();
        WriteFile(m_dir / "hold", "hold\n");
    }

    // Reads lines until `wanted` arrives; the others are kept in `seen`.
    static void ReadUntil(sim::HelperProcess& helper, const std::string& wanted,
                          std::vector<std::string>& seen)
    {
        std::string line;
        while (helper.ReadLine(line)) {
            if (line == wanted)
                return;
            seen.push_back(line);
        }
        ADD_FAILURE() << "output ended before: " << wanted;
    }
};

TEST_F(ThreadedLoopTest, QueueLimitAndNumbersInUse)
{
    sim::HelperProcess helper(kTool, {"threaded"}, {m_dir.Path(), ""});
    std::vector<std::string> seen;
    ReadUntil(helper, kReady, seen);

    std::string input;
    for (int i = 1; i <= 49; ++i)
        input += std::to_string(i) + " file hold\n";
    // A number in flight, written differently: the parsed number is echoed.
    input += "007 file hold\n";
    input += "50 file hold\n";
    input += "51 file hold\n";
    input += "0051 file accept\n";
    helper.Send(input);
    ReadUntil(helper, "7 REJECTED \"This request ID is already in use (7), try again in a few seconds.\"",
              seen);
    ReadUntil(helper, "51 REJECTED \"Too many requests in queue (50), try again in a few seconds.\"", seen);
    ReadUntil(helper, "51 REJECTED \"Too many requests in queue (50), try again in a few seconds.\"", seen);
    // Nothing has finished: every request is still held.
    for (const std::string& line : seen)
        EXPECT_EQ(line.find("done"), std::string::npos) << line;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "* Intf(3)"), 1);

    helper.Send("52 quit\n");
    seen.clear();
    ReadUntil(helper, "52 OK \"Filter is shut down and waiting for standard output to be closed\"", seen);
    // Each held request now answers and retires its number (some may have
    // done so before the quit reply, which follows OnQuit).
    std::vector<std::string> rest = seen;
    const auto finished = [&rest] {
        return std::count_if(rest.begin(), rest.end(), [](const std::string& l) {
            return l.find("Thread processing done") != std::string::npos;
        });
    };
    std::string line;
    while (finished() < 50) {
        ASSERT_TRUE(helper.ReadLine(line));
        rest.push_back(line);
    }
    for (int i = 1; i <= 50; ++i) {
        const std::string number = std::to_string(i);
        EXPECT_EQ(std::count(rest.begin(), rest.end(), number + " OK"), 1) << number;
        EXPECT_EQ(std::count(rest.begin(), rest.end(), "* [" + number + "] Thread processing done"), 1) << number;
    }
    helper.CloseInput();
    const int status = helper.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ThreadedLoopTest, NumberIsFreeAgainAfterItsRequestEnded)
{
    sim::HelperProcess helper(kTool, {"threaded"}, {m_dir.Path(), ""});
    std::vector<std::string> seen;
    ReadUntil(helper, kReady, seen);
    helper.Send("4 file accept\n");
    ReadUntil(helper, "* [4] Thread processing started", seen);
    ReadUntil(helper, "* [4] Thread processing done", seen);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "4 OK"), seen.end());
    helper.Send("4 file reject\n");
    ReadUntil(helper, "4 ERROR \"first\\esecond\"", seen);
    ReadUntil(helper, "* [4] Thread processing done", seen);
}

// The input ending while requests are in flight: the loop waits for them
// (their replies still go out) before the filter object is destroyed.
TEST_F(ThreadedLoopTest, EndOfInputWaitsForRequestsInFlight)
{
    const LoopRun run = RunLoop(m_dir.Path(), "1 file hold\n2 file hold\n3 quit\n", {"threaded"});
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    for (const char* expected : {"1 OK", "2 OK"})
        EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), expected), run.lines.end()) << expected;
}

} // namespace
