// The cluster check keeps its answer and its failure time for the whole
// run, so each scenario runs in a child process of its own, forked before
// anything here touched that state.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "cgp/cli/cli.h"
#include "cgp/data/server_info.h"
#include "sim/cli_server.h"

namespace {

using cgp::ServerInfo;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Collects mismatches in the child; they reach the parent on standard error.
class Checks {
public:
    // Compares with == and, on a mismatch, appends one line naming what with both values, so both
    // types must be printable with <<. Checking goes on after a failure; nothing is printed until
    // Exit.
    template <class Actual, class Expected>
    void Equal(const Actual& actual, const Expected& expected, const char* what)
    {
        if (actual == expected)
            return;
        std::ostringstream line;
        line << what << ": got [" << actual << "], expected [" << expected << "]\n";
        m_failures += line.str();
    }
    // Prints every collected line to standard error and exits with 0 only when there were none.
    // The parent's EXPECT_EXIT demands code 0 and an empty standard error ("^$"), so any mismatch
    // fails it and shows the lines.
    [[noreturn]] void Exit() const
    {
        std::cerr << m_failures;
        std::exit(m_failures.empty() ? 0 : 1);
    }

private:
    // Newline-ended failure lines in the order the checks ran; empty means every check passed.
    std::string m_failures;
};

// One account, postmaster with password "secret", which matches UseServer's default password.
sim::CLIServerConfig Config()
{
    sim::CLIServerConfig config;
    config.accounts["postmaster"].password = "secret";
    return config;
}

// Points the CLI defaults at the simulated server's port as postmaster. Passing any password but
// "secret" gives a login that the server refuses.
void UseServer(const sim::CLIServer& server, const char* password = "secret")
{
    cgp::CLI::DefaultSettings& defaults = cgp::CLI::Defaults();
    defaults.port = server.Port();
    defaults.user = "postmaster";
    defaults.password = password;
}

// Three cases in turn: check disabled, then enabled with no password, then with no user. Each must
// answer false, and the final count of zero connections shows that none of them reached the
// server.
void OffOrWithoutLogin()
{
    Checks check;
    sim::CLIServer server(Config());
    ServerInfo::ClusterCheckEnabled = false;
    UseServer(server);
    check.Equal(ServerInfo::CheckCluster(), false, "disabled check");
    check.Equal(ServerInfo::TestCurrentController(), false, "disabled controller test");
    ServerInfo::ClusterCheckEnabled = true;
    cgp::CLI::Defaults().password = "";
    check.Equal(ServerInfo::CheckCluster(), false, "no password");
    cgp::CLI::Defaults().password = "secret";
    cgp::CLI::Defaults().user = "";
    check.Equal(ServerInfo::CheckCluster(), false, "no user");
    check.Equal(server.Connections(), 0u, "connections");
    check.Exit();
}

void FailuresAreLoggedOnceAndBackedOff()
{
    Checks check;
    sim::CLIServerConfig config = Config();
    // The login reply carries a CR inside its text; the expected log line shows it as "twolines",
    // with the CR gone.
    config.errors["APOP"] = "515 two\rlines";
    sim::CLIServer server(config);
    UseServer(server);

    CaptureStdout();
    check.Equal(ServerInfo::CheckCluster(), false, "refused login");
    check.Equal(GetCapturedStdout(),
                "* Unable to use CLI, please verify your settings\n"
                "* CLI module reported: Invalid username or password (twolines)\n",
                "log");
    // The refused login cost exactly one session.
    check.Equal(server.Connections(), 1u, "connections after the failure");

    // Within the quiet time nothing is tried, whatever the settings.
    CaptureStdout();
    check.Equal(ServerInfo::CheckCluster(), false, "second call");
    cgp::CLI::Defaults().password = "other";
    check.Equal(ServerInfo::CheckCluster(), false, "other settings");
    check.Equal(GetCapturedStdout(), "", "log of quiet calls");
    check.Equal(server.Connections(), 1u, "connections in the quiet time");

    // The controller test has no quiet time and logs nothing.
    CaptureStdout();
    check.Equal(ServerInfo::TestCurrentController(), false, "controller test");
    check.Equal(GetCapturedStdout(), "", "log of the controller test");
    // The controller test opened a second session, so the quiet time after the failure did not
    // stop it.
    check.Equal(server.Connections(), 2u, "connections after the controller test");
    check.Exit();
}

// Settings count field by field: user "ab" with password "c" and user "a"
// with password "bc" are two settings, and the failure of each is logged.
// Waits out the quiet time between the two.
void FailuresOfOtherSettingsAreLogged()
{
    Checks check;
    sim::CLIServer server(Config());
    UseServer(server, "c");
    cgp::CLI::Defaults().user = "ab";
    CaptureStdout();
    check.Equal(ServerInfo::CheckCluster(), false, "first settings");
    // Twenty seconds must outlast the quiet time, or the second settings would not be tried and
    // the count would stay at one connection.
    std::this_thread::sleep_for(std::chrono::seconds(20));
    UseServer(server, "bc");
    cgp::CLI::Defaults().user = "a";
    check.Equal(ServerInfo::CheckCluster(), false, "second settings");
    const std::string log = GetCapturedStdout();
    const std::string line = "* Unable to use CLI, please verify your settings\n";
    const size_t first = log.find(line);
    // The second search starts just past the first match, so only two separate copies of the line
    // satisfy this check.
    check.Equal(first != std::string::npos && log.find(line, first + 1) != std::string::npos,
                true, "both failures logged");
    check.Equal(server.Connections(), 2u, "connections");
    check.Exit();
}

// The reply is what the server answers to GetClusterDomainDefaults. The inner scope destroys the
// server before the last call, so that call can only get the kept answer.
void FirstAnswerIsKept(const char* reply, bool answer)
{
    Checks check;
    {
        sim::CLIServerConfig config = Config();
        config.errors["GetClusterDomainDefaults"] = reply;
        sim::CLIServer server(config);
        UseServer(server);
        CaptureStdout();
        check.Equal(ServerInfo::CheckCluster(), answer, "first answer");
        check.Equal(GetCapturedStdout(), "", "log");
        // One string per session holding the text the client sent; the command and Quit must both
        // end in CRLF.
        const std::vector<std::string> received = server.Received();
        check.Equal(received.size(), 1u, "sessions");
        if (!received.empty()) {
            check.Equal(received[0].find("GetClusterDomainDefaults\r\n") != std::string::npos,
                        true, "command sent");
            check.Equal(received[0].find("Quit\r\n") != std::string::npos, true, "quit sent");
        }
    }
    // The server has gone: the kept answer comes without a session.
    check.Equal(ServerInfo::CheckCluster(), answer, "kept answer");
    check.Exit();
}

void ControllerTest()
{
    Checks check;
    sim::CLIServerConfig config = Config();
    // The errors map sets the reply to a command, success replies such as this 201 among them.
    config.errors["GetCurrentController"] = "201 \"ctl.example\"";
    {
        sim::CLIServer server(config);
        UseServer(server);
        check.Equal(ServerInfo::TestCurrentController(), true, "answered");
    }
    // The same config with another reply. Each server lives in its own scope, so the second test
    // talks to a new one.
    config.errors["GetCurrentController"] = "512 not a cluster";
    {
        sim::CLIServer server(config);
        UseServer(server);
        check.Equal(ServerInfo::TestCurrentController(), false, "error reply");
    }
    check.Exit();
}

TEST(ClusterCheck, OffOrWithoutLogin)
{
    // The scenario runs in a forked child, so the state the cluster check keeps for the run never
    // reaches other tests.
    EXPECT_EXIT(OffOrWithoutLogin(), ::testing::ExitedWithCode(0), "^$");
}

TEST(ClusterCheck, FailuresAreLoggedOnceAndBackedOff)
{
    EXPECT_EXIT(FailuresAreLoggedOnceAndBackedOff(), ::testing::ExitedWithCode(0), "^$");
}

TEST(ClusterCheck, FailuresOfOtherSettingsAreLogged)
{
    EXPECT_EXIT(FailuresOfOtherSettingsAreLogged(), ::testing::ExitedWithCode(0), "^$");
}

TEST(ClusterCheck, FirstAnswerIsKept)
{
    // Both a 201 reply with data and a plain 200 count as a yes, and that yes is kept.
    EXPECT_EXIT(FirstAnswerIsKept("201 {}", true), ::testing::ExitedWithCode(0), "^$");
    EXPECT_EXIT(FirstAnswerIsKept("200 OK", true), ::testing::ExitedWithCode(0), "^$");
    // An error reply is a definite "no", not a failure.
    EXPECT_EXIT(FirstAnswerIsKept("500 Unknown command", false), ::testing::ExitedWithCode(0),
                "^$");
}

TEST(ClusterCheck, ControllerTest)
{
    EXPECT_EXIT(ControllerTest(), ::testing::ExitedWithCode(0), "^$");
}

} // namespace
