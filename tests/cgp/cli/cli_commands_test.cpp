// The commands the footer filter and the cluster check send, against the
// simulated server: exact lines, checks, answers and error replies.
#include "cgp/cli/cli.h"
#include "sim/cli_server.h"

#include <gtest/gtest.h>

namespace {

// Builds the simulated server's data: one main domain, a postmaster login that matches Session's
// credentials, alice's account with a two-key settings dictionary (RealName, Language), and a
// route from sales to alice. The tests below expect these exact values.
sim::CLIServerConfig Config()
{
    sim::CLIServerConfig config;
    config.main_domain = "example.test";
    config.domains = {"example.test"};
    config.accounts["postmaster"] = {"secret", "{}"};
    config.accounts["alice@example.test"] = {"x", "{RealName = \"Alice Smith\"; Language = English;}"};
    config.routes["sales@example.test"] = "alice@example.test";
    return config;
}

// Opens a session to the simulated server on loopback at its port, logging in as postmaster. Each
// server listens on its own port, so each server needs a fresh session.
std::unique_ptr<cgp::CLI> Session(const sim::CLIServer& server)
{
    return std::make_unique<cgp::CLI>("127.0.0.1", server.Port(), "postmaster", "secret", 0);
}

// Every session sends these three lines first, so each check of the sent text starts with this
// prefix.
const std::string kLogin = "user postmaster\r\npass secret\r\ninline\r\n";

// Both passes check the same three answers and then the same sent text, so the two reply forms
// must read alike.
TEST(CLIFilterCommands, SendTheirExactLinesAndParseTheAnswers)
{
    // Inline (201) and two-line (200, then the data) replies read the same.
    for (bool honourInline : {true, false}) {
        sim::CLIServerConfig config = Config();
        // With honour_inline off, the server answers with 200 followed by a separate data line
        // instead of one 201 line.
        config.honour_inline = honourInline;
        sim::CLIServer server(config);
        auto cli = Session(server);

        EXPECT_EQ(cli->MainDomainName(), "example.test");

        // With the flag false, Route sends the bare address; with true, it appends " mail", as the
        // expected text below shows. A type 2 result holds items, and a type 3 result holds a map.
        cgp::DataSet sender = cli->Route("sales@example.test", false);
        ASSERT_EQ(sender->type, 2);
        ASSERT_EQ(sender->items.size(), 2u);
        // The second item is where sales routes to, which Config sets to alice.
        EXPECT_EQ(sender->items[1]->value, "alice@example.test");

        cgp::DataSet recipient = cli->Route("bob@elsewhere.test", true);
        ASSERT_EQ(recipient->items.size(), 2u);
        // An address outside the configured domains routes through SMTP, named in the first item.
        EXPECT_EQ(recipient->items[0]->value, "SMTP");

        cgp::DataSet settings = cli->getAccountEffectiveSettings("alice@example.test");
        ASSERT_EQ(settings->type, 3);
        EXPECT_EQ(settings->map["RealName"]->value, "Alice Smith");

        // Destroying the session sends Quit, so the sent text is read only after the reset, once
        // it ends with that line.
        cli.reset();
        EXPECT_EQ(server.Received()[0], kLogin
                                            + "MainDomainName\r\n"
                                              "Route sales@example.test\r\n"
                                              "Route bob@elsewhere.test mail\r\n"
                                              "getAccountEffectiveSettings alice@example.test\r\n"
                                              "Quit\r\n")
            << (honourInline ? "inline" : "two-line");
    }
}

TEST(CLIFilterCommands, AnEmptyArgumentSendsNothingAndLeavesTheSessionUsable)
{
    sim::CLIServer server(Config());
    auto cli = Session(server);
    // The argument checks throw before writing anything. The CR LF argument would otherwise put a
    // second command on the wire. The sent text below shows none of these three calls.
    EXPECT_THROW(cli->Route("", true), zan::ProtocolException);
    EXPECT_THROW(cli->getAccountEffectiveSettings(""), zan::ProtocolException);
    EXPECT_THROW(cli->Route("a@b\r\nShutdown", false), zan::ProtocolException);
    EXPECT_EQ(cli->MainDomainName(), "example.test");
    cli.reset();
    EXPECT_EQ(server.Received()[0], kLogin + "MainDomainName\r\nQuit\r\n");
}

TEST(CLIFilterCommands, ErrorRepliesLeaveTheSessionUsable)
{
    sim::CLIServerConfig config = Config();
    // Every Route now gets this error line, and the exception splits it into the numeric code and
    // the message text.
    config.errors["Route"] = "512 Unknown route";
    sim::CLIServer server(config);
    auto cli = Session(server);

    try {
        cli->Route("x@y", false);
        ADD_FAILURE() << "no exception";
    } catch (const cgp::CLIException& e) {
        EXPECT_EQ(e.Message(), "Unknown route");
        EXPECT_EQ(e.Code(), 512);
    }
    // An account the simulated server does not know draws an error reply. The next call still
    // works and returns alice's two settings from Config.
    EXPECT_THROW(cli->getAccountEffectiveSettings("nobody@example.test"), cgp::CLIException);
    EXPECT_EQ(cli->getAccountEffectiveSettings("alice@example.test")->map.size(), 2u);
}

// An answer of another shape is another command's answer (or none): taken
// for this one, it would put every later answer one command late.
TEST(CLIFilterCommands, AnAnswerOfAnotherShapeIsUnreadableAndClosesTheSession)
{
    // Each case gives the command word, the raw writes the server answers with, and the exception
    // message expected. In two-line replies, the message is the data line that could not be read.
    // MainDomainName needs a bare word. Route needs a two-string array with nothing after it.
    // getAccountEffectiveSettings needs a dictionary with nothing after it.
    const struct {
        const char* word;
        std::vector<std::string> writes;
        const char* message;
    } cases[] = {
        {"MainDomainName", {"201 {DomainName = example.test;}\r\n"}, "201 {DomainName = example.test;}\r\n"},
        {"MainDomainName", {"201 (LOCAL, \"a@example.test\")\r\n"}, "201 (LOCAL, \"a@example.test\")\r\n"},
        {"MainDomainName", {"201 example.test and more\r\n"}, "201 example.test and more\r\n"},
        {"MainDomainName", {"201\r\n"}, "201 "},
        {"MainDomainName", {"200 OK\r\n", "{}\r\n"}, "{}\r\n"},
        {"Route", {"201 example.test\r\n"}, "201 example.test\r\n"},
        {"Route", {"201 {}\r\n"}, "201 {}\r\n"},
        {"Route", {"201 (LOCAL)\r\n"}, "201 (LOCAL)\r\n"},
        {"Route", {"201 (LOCAL, {})\r\n"}, "201 (LOCAL, {})\r\n"},
        {"Route", {"201 (LOCAL, a@example.test) 201 stray\r\n"}, "201 (LOCAL, a@example.test) 201 stray\r\n"},
        {"getAccountEffectiveSettings", {"201 (LOCAL, \"a@example.test\")\r\n"},
         "201 (LOCAL, \"a@example.test\")\r\n"},
        {"getAccountEffectiveSettings", {"201 stray\r\n"}, "201 stray\r\n"},
        {"getAccountEffectiveSettings", {"200 OK\r\n", "{RealName = A;} x\r\n"}, "{RealName = A;} x\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writes.back());
        sim::CLIServerConfig config = Config();
        // raw replaces the server's normal answer to that command with exactly these writes.
        config.raw[c.word] = {c.writes};
        sim::CLIServer server(config);
        auto cli = Session(server);
        const std::string word = c.word;
        try {
            if (word == "MainDomainName")
                cli->MainDomainName();
            else if (word == "Route")
                cli->Route("a@example.test", true);
            else
                cli->getAccountEffectiveSettings("alice@example.test");
            ADD_FAILURE() << "no exception";
        } catch (const cgp::UnreadableReplyException& e) {
            EXPECT_EQ(e.Message(), c.message);
            // An unreadable reply carries no reply code, so Code() is 0.
            EXPECT_EQ(e.Code(), 0);
        }
        // After an unreadable reply, the session is closed (descriptor 0). The next command throws
        // ConnectionResetException instead of reading a stale answer, and the reset sends no Quit.
        EXPECT_EQ(cli->Descriptor(), 0);
        EXPECT_THROW(cli->MainDomainName(), zan::ConnectionResetException);
        cli.reset();
        const std::string sent = server.Received()[0];
        EXPECT_EQ(sent.substr(0, kLogin.size()), kLogin);
        EXPECT_EQ(sent.find("Quit"), std::string::npos);
    }
}

TEST(CLIClusterQueries, ProbeAnswersFalseOnAnErrorReplyAndTheControllerIsText)
{
    sim::CLIServer standalone(Config());  // answers 500 to both
    auto cli = Session(standalone);
    // The probe turns an error reply into false and keeps the code in ReplyCode().
    // GetCurrentController throws on the same kind of reply.
    EXPECT_FALSE(cli->ProbeClusterDomainDefaults());
    EXPECT_EQ(cli->ReplyCode(), 500);
    EXPECT_THROW(cli->GetCurrentController(), cgp::CLIException);

    sim::CLIServerConfig config = Config();
    config.raw["GetClusterDomainDefaults"] = {{"201 {}\r\n"}};
    // The controller comes back as a quoted string in the two-line form, and the call returns its
    // text without the quotes.
    config.raw["GetCurrentController"] = {{"200 OK\r\n", "\"10.0.0.1\"\r\n"}};
    sim::CLIServer cluster(config);
    // Assigning destroys the standalone session, so the cluster server's first connection holds
    // only the new session's lines.
    cli = Session(cluster);
    EXPECT_TRUE(cli->ProbeClusterDomainDefaults());
    EXPECT_EQ(cli->GetCurrentController(), "10.0.0.1");
    cli.reset();
    EXPECT_EQ(cluster.Received()[0], kLogin + "GetClusterDomainDefaults\r\nGetCurrentController\r\nQuit\r\n");
}

} // namespace
