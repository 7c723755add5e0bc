// The simulated server driving a real filter process through the helper
// protocol: replies, log lines, queue files and the take-over of ".sub"
// files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <sstream>

#include "../cgp/filter/filter_test_support.h"
#include "foundation/exception.h"
#include "sim/helper_driver.h"

namespace {

using filter_test::ListDirectory;
using filter_test::ReadFile;
using filter_test::TempDirectory;
using filter_test::WriteFile;

// The helper_driver_tool program shown in the document. It discards a queued message after
// submitting a copy of it, accepts a file with no envelope, and exits with status 3 when a line
// "die" follows its added header.
const std::string kTool = std::string(TEST_TOOLS_DIR) + "/helper_driver_tool";

class HelperDriverTest : public ::testing::Test {
protected:
    // Each test gets a fresh temporary base that already has "Submitted/", the directory through
    // which the tool submits its copy; if mkdir fails, ASSERT stops the test before any helper
    // starts.
    void SetUp() override { ASSERT_EQ(mkdir((m_base / "Submitted").c_str(), 0755), 0); }

    // Runs the helper in the temporary base, so relative names such as "Queue/1.msg" and
    // "plain.msg" resolve there. Every line read is echoed into m_echo, which the first test
    // searches at its end.
    sim::HelperDriver::Options DriverOptions()
    {
        sim::HelperDriver::Options options;
        options.working_directory = m_base.Path();
        options.echo = &m_echo;
        return options;
    }

    TempDirectory m_base;
    std::ostringstream m_echo;
};

// Requests are numbered in order: INTF is 1, the queued file 2 ("2 DISCARD"), plain.msg 3 ("3
// OK"), and that number prefixes both the reply and the request's log lines.
TEST_F(HelperDriverTest, DiscardWithSubmissionThenAccept)
{
    sim::HelperDriver server(kTool, {}, DriverOptions());
    const sim::RequestResult intf = server.Intf();
    EXPECT_EQ(intf.reply, "1 INTF 3");
    EXPECT_EQ(intf.word, "INTF");
    EXPECT_EQ(intf.text, "3");
    EXPECT_EQ(intf.log, std::vector<std::string>{"* Ready to receive INTF command."});

    // The queue file is a "P" line for the sender, one "R" line per recipient in the order given,
    // a blank line, then the message.
    const std::string queued = server.Enqueue("from@a.example", {"z@b.example", "y@c.example"},
                                              "Subject: hi\n\nbody\n");
    EXPECT_EQ(queued, "Queue/1.msg");
    EXPECT_EQ(ReadFile(m_base / queued),
              "P I 000000 <from@a.example>\nR W 000000 <z@b.example>\nR W 000000 <y@c.example>\n\nSubject: hi\n\nbody\n");

    const sim::RequestResult discarded = server.File(queued);
    EXPECT_EQ(discarded.sequence, 2u);
    EXPECT_EQ(discarded.reply, "2 DISCARD");
    EXPECT_EQ(discarded.word, "DISCARD");
    EXPECT_EQ(discarded.text, "");
    EXPECT_EQ(discarded.log,
              (std::vector<std::string>{"* [2] copying to 2 recipient(s)", "* [2] Discarding message"}));
    ASSERT_EQ(discarded.submitted.size(), 1u);
    // rfind with position 0 is a starts-with test. The recipients come out as y before z because
    // the tool collects them in a std::set, which sorts them.
    EXPECT_EQ(discarded.submitted[0].name.rfind("Submitted/zantrelmailer_", 0), 0u);
    EXPECT_EQ(discarded.submitted[0].content,
              "Return-Path: from@a.example\nEnvelope-To: y@c.example\nEnvelope-To: z@b.example\n"
              "X-Copied: yes\nSubject: hi\n\nbody\n");
    // Taken over: the server removes what it picked up.
    EXPECT_TRUE(ListDirectory(m_base / "Submitted").empty());

    WriteFile(m_base / "plain.msg", "Subject: no envelope\n\nbody\n");
    const sim::RequestResult accepted = server.File("plain.msg");
    EXPECT_EQ(accepted.reply, "3 OK");
    EXPECT_TRUE(accepted.submitted.empty());

    // A file that cannot be read still gets an OK reply, with the error as quoted text and no log
    // lines.
    const sim::RequestResult missing = server.File("no such.msg");
    EXPECT_EQ(missing.word, "OK");
    EXPECT_EQ(missing.text, "\"Error: File Not Found no such.msg\"");
    EXPECT_TRUE(missing.log.empty());

    EXPECT_EQ(server.Request("QUIT").word, "OK");
    const int status = server.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(server.TrailingLines().empty());
    EXPECT_EQ(server.Log().size(), 5u);
    // Every line read was echoed, as the server's log records it.
    EXPECT_NE(m_echo.str().find("2 DISCARD\n"), std::string::npos);
    EXPECT_NE(m_echo.str().find("* [2] Discarding message\n"), std::string::npos);
}

TEST_F(HelperDriverTest, HelperThatDiesWithoutReply)
{
    sim::HelperDriver server(kTool, {}, DriverOptions());
    const std::string queued = server.Enqueue("a@b.c", {"d@e.f"}, "die\n\nbody\n");
    // The tool puts "X-Copied: yes\n" before the message, so the body's first line "die" forms
    // "\ndie\n". The tool then exits with 3 without replying, which the driver reports as a reset
    // connection.
    EXPECT_THROW(server.File(queued), zan::ConnectionResetException);
    const int status = server.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
}

// A helper that never answers: the request fails after the time limit and
// the helper is killed when the conversation ends.
TEST_F(HelperDriverTest, SilentHelper)
{
    sim::HelperDriver::Options options = DriverOptions();
    // /bin/sleep never writes, so INTF outlasts the 200 ms limit, and Finish has to kill it.
    options.timeout_ms = 200;
    sim::HelperDriver server("/bin/sleep", {"60"}, options);
    EXPECT_THROW(server.Intf(), zan::ProtocolException);
    const int status = server.Finish();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST_F(HelperDriverTest, ProgramThatCannotStart)
{
    // A child that cannot exec its program exits with 127, and the first request then fails with
    // an exception.
    sim::HelperDriver server(m_base / "no-such-program", {}, DriverOptions());
    EXPECT_THROW(server.Intf(), zan::Exception);
    const int status = server.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
}

} // namespace
