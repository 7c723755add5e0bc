// The CLI session reading more slowly than its peer sends: each receive is
// slowed (tests/cgp/cli/slow_receive.cpp), so a peer that sends fast keeps
// the socket full and no receive ever has to wait.
#include "cgp/cli/cli.h"
#include "sim/cli_server.h"
#include "tests/cgp/cli/slow_receive.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

// A line that came unasked is read on only for half a second in all (or to
// the reply bound or the session's deadline when earlier), however fast
// its bytes come: it is quoted with the length that came by then, as an
// unreadable line, not read to its end.
TEST(CLISlowReader, AnUnaskedLineThatKeepsTheSocketFullIsCutAtTheBound)
{
    using Clock = std::chrono::steady_clock;
    const size_t megabyte = 1 << 20;
    // At 4 KB a millisecond the whole notice would take four seconds.
    const size_t notice = 16 * megabyte;
    const struct {
        const char* name;
        cgp::CLITimeouts timeouts;
        bool deadline;
    } cases[] = {
        {"the wait in all", {.replyMs = 60000}, false},
        {"the reply bound", {.replyMs = 200}, false},
        {"the session's deadline", {.replyMs = 60000}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::CLIServerConfig config;
        config.accounts["mrose"] = {"tanstaaf", "{}"};
        std::vector<std::string>& writes = config.raw["MainDomainName"].writes;
        writes.push_back("201 example.test\r\n* ");
        writes.insert(writes.end(), notice / megabyte, std::string(megabyte, 'n'));
        writes.push_back("\r\n");
        config.record = false;
        sim::CLIServer server(config);
        cgp::CLI cli("127.0.0.1", server.Port(), "mrose", "tanstaaf", 2, c.timeouts);
        EXPECT_NO_THROW(cli.MainDomainName());
        pollfd readable{cli.Descriptor(), POLLIN, 0};
        ::poll(&readable, 1, 2000);
        if (c.deadline)
            cli.SetDeadline(Clock::now() + std::chrono::milliseconds(200));
        zan_test::ReceiveDelayMicroseconds() = 1000;
        std::optional<size_t> length;
        try {
            cli.Route("a@x.test", true);
        } catch (const cgp::UnreadableReplyException& e) {
            const std::string message = e.Message();
            EXPECT_EQ(message.substr(0, 5), "* nnn") << message;
            const size_t open = message.rfind("... [");
            if (open != std::string::npos)
                length = std::stoul(message.substr(open + 5));
        } catch (const zan::Exception& e) {
            ADD_FAILURE() << "not an unreadable line: " << e.Message();
        }
        zan_test::ReceiveDelayMicroseconds() = 0;
        ASSERT_TRUE(length.has_value());
        EXPECT_GT(*length, cgp::kQuotedReplyBytes);
        EXPECT_LT(*length, notice);
        EXPECT_EQ(cli.Descriptor(), 0);
    }
}

} // namespace
