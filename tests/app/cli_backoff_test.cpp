// The CLI back-off schedule, on a clock the test moves by hand.
#include "app/cli_backoff.h"

#include <gtest/gtest.h>

#include "cgp/cli/cli_exception.h"

namespace {

using namespace std::chrono_literals;

class CLIBackoffTest : public testing::Test {
protected:
    // Moves the fake clock on.
    void Pass(CLIBackoff::Clock::duration time) { m_time += time; }
    // How long the back-off now waits, to the second (at most an hour).
    std::chrono::seconds WaitLeft()
    {
        const CLIBackoff::Clock::time_point start = m_time;
        std::chrono::seconds waited{0};
        while (m_backoff.Waiting() && waited < 1h) {
            Pass(1s);
            waited += 1s;
        }
        m_time = start;
        return waited;
    }

    CLIBackoff::Clock::time_point m_time{};
    CLIBackoff m_backoff{[this] { return m_time; }};
};

TEST_F(CLIBackoffTest, DoublesFromHalfAMinuteToFiveMinutesAndStartsOverAfterASuccess)
{
    EXPECT_FALSE(m_backoff.Waiting());
    for (const std::chrono::seconds wait : {30s, 60s, 120s, 240s, 300s, 300s}) {
        m_backoff.Failed();
        EXPECT_EQ(WaitLeft(), wait);
        Pass(wait - 1ms);
        EXPECT_TRUE(m_backoff.Waiting()) << wait.count();
        Pass(1ms);
        EXPECT_FALSE(m_backoff.Waiting()) << wait.count();
    }
    m_backoff.Succeeded();
    m_backoff.Failed();
    EXPECT_EQ(WaitLeft(), 30s);
    // A success ends a wait-out that runs, too.
    m_backoff.Succeeded();
    EXPECT_FALSE(m_backoff.Waiting());
}

// Cost, not kind: a failed attempt that made the queue wait starts a
// wait-out, whatever failed; one that cost nothing does not, unless its
// login was refused.
TEST_F(CLIBackoffTest, AFailedAttemptWaitsOutWhenItTookLongerThanTheBoundOrWasRefused)
{
    const struct {
        const char* name;
        CLIBackoff::Clock::duration cost;
        bool refused;
        std::chrono::seconds wait;
    } cases[] = {
        {"refused connection", 0s, false, 0s},
        {"as long as the bound", CLIBackoff::kCostlyFailure, false, 0s},
        {"held past the bound, then closed", CLIBackoff::kCostlyFailure + 1ms, false, 30s},
        {"time-out", 15s, false, 30s},
        {"login refused at once", 0s, true, 30s},
    };
    for (const auto& c : cases) {
        m_backoff.Succeeded();
        // Only the attempt's own time counts.
        Pass(1h);
        m_backoff.StartAttempt();
        Pass(c.cost);
        m_backoff.AttemptFailed(c.refused);
        EXPECT_EQ(WaitLeft(), c.wait) << c.name;
    }
    // The schedule goes on from one costly attempt to the next.
    m_backoff.StartAttempt();
    Pass(5s);
    m_backoff.AttemptFailed(false);
    EXPECT_EQ(WaitLeft(), 60s);
}

TEST(CLIBackoff, OnlyARefusedLoginStartsAWaitOutWhateverItCost)
{
    const struct {
        const char* name;
        const zan::Exception& failure;
        bool startsWaitOut;
    } cases[] = {
        // A time-out starts one by what it cost.
        {"connect timed out", zan::ConnectTimedOutException(), false},
        {"reply timed out", zan::TransferTimedOutException(), false},
        {"login refused", zan::InvalidLoginException("Invalid username or password (no)", 0), true},
        {"refused at once: nothing listens yet", zan::UnableToConnectException(), false},
        {"peer closed", zan::ConnectionResetException(), false},
        {"error reply", cgp::CLIException("Unknown account", 512), false},
        {"malformed reply", zan::ProtocolException("x", 0), false},
        {"bad address", zan::SocketException("Invalid IP Address", 0), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLIBackoff::StartsWaitOut(c.failure), c.startsWaitOut) << c.name;
    // The time-outs keep the message of the failure they are reported as.
    EXPECT_EQ(zan::ConnectTimedOutException().Message(), "UnableToConnectException");
    EXPECT_EQ(zan::TransferTimedOutException().Message(), "ConnectionResetException");
}

} // namespace
