// The CLI session against the simulated server: login bytes, refusals,
// reply parsing, reply data, quitting, and that failures leak nothing.
#include "cgp/cli/cli.h"
#include "sim/cli_server.h"
#include "tests/cgp/memory_limit.h"
#include "tests/foundation/loopback.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

namespace {

// The RFC 1939 APOP example: this stamp and "tanstaaf" give the digest
// c4c9334bac560ecc979e58001b3e22fb.
const char* const kStamp = "<1896.697170952@dbc.mtview.ca.us>";

sim::CLIServerConfig Config()
{
    sim::CLIServerConfig config;
    config.stamp = kStamp;
    config.accounts["mrose"] = {"tanstaaf", "{RealName = \"Marshall Rose\";}"};
    return config;
}

// What connection i of the server has sent, once the client is done.
std::string Sent(const sim::CLIServer& server, size_t i = 0)
{
    auto received = server.Received();
    return i < received.size() ? received[i] : std::string();
}

std::unique_ptr<cgp::CLI> Session(const sim::CLIServer& server, int method = 2, cgp::CLITimeouts timeouts = {})
{
    return std::make_unique<cgp::CLI>("127.0.0.1", server.Port(), "mrose", "tanstaaf", method, timeouts);
}


size_t OpenDescriptors()
{
    size_t count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir))
        ++count;
    closedir(dir);
    return count;
}

// Runs f and reports the exception it throws as "Type: message (code)".
template <class F>
std::string Thrown(F&& f)
{
    try {
        f();
    } catch (const cgp::CLIException& e) {
        return "CLIException: " + e.Message() + " (" + std::to_string(e.Code()) + ")";
    } catch (const zan::InvalidLoginException& e) {
        return "InvalidLoginException: " + e.Message();
    } catch (const zan::InvalidServerPromptException& e) {
        return "InvalidServerPromptException: " + e.Message();
    } catch (const zan::InvalidServerResponseException& e) {
        return "InvalidServerResponseException: " + e.Message();
    } catch (const zan::ProtocolException& e) {
        return "ProtocolException: " + e.Message() + " (" + std::to_string(e.Code()) + ")";
    } catch (const zan::UnableToConnectException& e) {
        return "UnableToConnectException: " + e.Message();
    } catch (const zan::ConnectionResetException& e) {
        return "ConnectionResetException: " + e.Message();
    } catch (const zan::SocketException& e) {
        return "SocketException: " + e.Message();
    }
    return "nothing";
}

TEST(CLISession, EachLoginMethodSendsExactlyItsLinesThenInlineAndOneQuit)
{
    struct Case {
        int method;
        const char* sent;
    } cases[] = {
        {0, "user mrose\r\npass tanstaaf\r\ninline\r\nQuit\r\n"},
        {1, "APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\ninline\r\nQuit\r\n"},
        {2, "AUTH WEBUSER mrose tanstaaf\r\ninline\r\nQuit\r\n"},
    };
    for (const Case& c : cases) {
        sim::CLIServer server(Config());
        Session(server, c.method).reset();
        EXPECT_EQ(Sent(server), c.sent) << "method " << c.method;
    }
}

TEST(CLISession, AnyOtherMethodSendsNoLoginLineAndTheNextReplyDecides)
{
    sim::CLIServerConfig config = Config();
    config.after_greeting = "200 welcome back\r\n";
    sim::CLIServer server(config);
    Session(server, 7).reset();
    EXPECT_EQ(Sent(server), "inline\r\nQuit\r\n");
}

TEST(CLISession, RefusedLoginsThrowInvalidLoginAndCloseTheConnection)
{
    struct Case {
        const char* name;
        int method;
        const char* user;
        const char* password;
        bool refuse_all;
        bool stamp;
        const char* thrown;
        const char* sent;
    } cases[] = {
        // The user step's refusal carries no server text and sends no "pass".
        {"unknown user", 0, "nobody", "x", false, true, "InvalidLoginException: Invalid username or password",
         "user nobody\r\nQuit\r\n"},
        {"wrong password", 0, "mrose", "wrong", false, true,
         "InvalidLoginException: Invalid username or password (Incorrect user name or password)",
         "user mrose\r\npass wrong\r\nQuit\r\n"},
        {"wrong APOP digest", 1, "mrose", "wrong", false, true,
         "InvalidLoginException: Invalid username or password (Incorrect user name or password)",
         nullptr},
        {"refusing server", 2, "mrose", "tanstaaf", true, true,
         "InvalidLoginException: Invalid username or password (Incorrect user name or password)",
         "AUTH WEBUSER mrose tanstaaf\r\nQuit\r\n"},
        {"greeting without stamp", 1, "mrose", "tanstaaf", false, false,
         "InvalidServerPromptException: InvalidServerPromptException", ""},
    };
    for (const Case& c : cases) {
        sim::CLIServerConfig config = Config();
        config.refuse_logins = c.refuse_all;
        config.greeting_stamp = c.stamp;
        sim::CLIServer server(config);
        EXPECT_EQ(Thrown([&] { cgp::CLI("127.0.0.1", server.Port(), c.user, c.password, c.method); }), c.thrown)
            << c.name;
        if (c.sent)
            EXPECT_EQ(Sent(server), c.sent) << c.name;
        else
            EXPECT_TRUE(Sent(server).starts_with("APOP mrose ") && Sent(server).ends_with("\r\nQuit\r\n"))
                << c.name;
    }
}

TEST(CLISession, ConnectFailuresThrowTheSocketExceptions)
{
    EXPECT_EQ(Thrown([] { cgp::CLI("localhost", 106, "u", "p", 0); }), "SocketException: Invalid IP Address");
    // Bound but not listening, and held: no other test process can take it.
    const zan_test::LoopbackPort closed(false);
    EXPECT_EQ(Thrown([&] { cgp::CLI("127.0.0.1", closed.port, "u", "p", 0); }),
              "UnableToConnectException: UnableToConnectException");
}

TEST(CLISession, FailedConstructionsLeakNoDescriptor)
{
    // Counted with the servers gone, so that their own sockets do not count.
    size_t before = OpenDescriptors();
    {
        sim::CLIServerConfig refusing = Config();
        refusing.refuse_logins = true;
        sim::CLIServer refuser(refusing);
        sim::CLIServerConfig stampless = Config();
        stampless.greeting_stamp = false;
        sim::CLIServer noStamp(stampless);
        const zan_test::LoopbackPort closed(false);
        for (int i = 0; i < 20; ++i) {
            EXPECT_THROW(cgp::CLI("127.0.0.1", closed.port, "mrose", "tanstaaf", 0), zan::UnableToConnectException);
            EXPECT_THROW(cgp::CLI("127.0.0.1", refuser.Port(), "mrose", "tanstaaf", 2), zan::InvalidLoginException);
            EXPECT_THROW(cgp::CLI("127.0.0.1", noStamp.Port(), "mrose", "tanstaaf", 1),
                         zan::InvalidServerPromptException);
            EXPECT_THROW(cgp::CLI("127.0.0.1", refuser.Port(), "mrose\r\nQuit", "x", 0), zan::ProtocolException);
            EXPECT_THROW(cgp::CLI("localhost", refuser.Port(), "mrose", "x", 0), zan::SocketException);
        }
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(CLISession, ReadResponseParsesEveryReplyShape)
{
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        bool close;
        bool throwOnError;
        const char* thrown;  // "nothing" when the reply is accepted
        int code;            // -1: the code is left as it was
        const char* text;    // nullptr: the text is left as it was
        const char* inlineData;
        const char* data;    // ReadData afterwards, when accepted
        // The session stays open: after an unreadable reply the real one may
        // still come, and the next command would take it for its own.
        bool open = true;
    } cases[] = {
        {"201 inline", {"201 (a, b)\r\n"}, false, true, "nothing", 201, "OK", "(a, b)\r\n", "(a, b)\r\n"},
        {"200 and data in one write", {"200 OK\r\n(a)\r\n"}, false, true, "nothing", 200, "OK", "OK\r\n", "(a)\r\n"},
        {"200 and data in two writes", {"200 OK\r\n", "(a)\r\n"}, false, true, "nothing", 200, "OK", "OK\r\n",
         "(a)\r\n"},
        {"bare 201", {"201\r\n"}, false, true, "nothing", 201, "OK", "", ""},
        {"padded error", {"512   no such account \t\r\n"}, false, true, "CLIException: no such account (512)", 512,
         "no such account", "", ""},
        {"error not thrown", {"512 no such account\r\n"}, false, false, "nothing", 512, "no such account", "", ""},
        {"leading blank", {" 200 OK\r\n"}, false, true, "InvalidServerResponseException: 200 OK", -1,
         nullptr, "", "", false},
        {"non-numeric code", {"OK fine\r\n"}, false, true, "ProtocolException: OK fine\r\n (0)", 0, nullptr, "",
         "", false},
        {"code wider than 16 bits", {"65736 OK\r\n"}, false, true, "ProtocolException: 65736 OK\r\n (0)", 0,
         nullptr, "", "", false},
        {"connection closed", {}, true, true, "ConnectionResetException: ConnectionResetException", -1, nullptr, "",
         "", false},
        // A code is three digits, then a blank or the line's end.
        {"bare 201 and LF", {"201\n"}, false, true, "nothing", 201, "OK", "", ""},
        {"a notice whose digits run on", {"2026-12-12 23:00:00 notice\r\n"}, false, true,
         "ProtocolException: 2026-12-12 23:00:00 notice\r\n (0)", 0, nullptr, "", "", false},
        {"two digits", {"20 OK\r\n"}, false, true, "ProtocolException: 20 OK\r\n (0)", 0, nullptr, "", "", false},
        {"four digits", {"2010 OK\r\n"}, false, true, "ProtocolException: 2010 OK\r\n (0)", 0, nullptr, "", "",
         false},
        {"code run into its text", {"201stray\r\n"}, false, true, "ProtocolException: 201stray\r\n (0)", 0,
         nullptr, "", "", false},
        {"a tab before the code", {"\t200 OK\r\n"}, false, true, "ProtocolException: \t200 OK\r\n (0)", 0, nullptr,
         "", "", false},
        {"code 000", {"000 OK\r\n"}, false, true, "ProtocolException: 000 OK\r\n (0)", 0, nullptr, "", "", false},
    };
    for (const Case& c : cases) {
        sim::CLIServerConfig config = Config();
        config.raw["Test"] = {c.writes, 1, c.close};
        sim::CLIServer server(config);
        auto cli = Session(server);
        cli->SendLine("Test");
        EXPECT_EQ(Thrown([&] { cli->ReadResponse(c.throwOnError); }), c.thrown) << c.name;
        // The reply to "inline" (200 OK) is what a failed read leaves.
        EXPECT_EQ(cli->ReplyCode(), c.code == -1 ? 200 : c.code) << c.name;
        EXPECT_EQ(cli->ReplyText(), c.text ? c.text : "OK") << c.name;
        EXPECT_EQ(cli->Descriptor() != 0, c.open) << c.name;
        if (c.code == 200 || c.code == 201) {
            EXPECT_EQ(cli->InlineData(), c.inlineData) << c.name;
            EXPECT_EQ(cli->ReadData(), c.data) << c.name;
        }
    }
}

TEST(CLISession, AnErrorReplyKeepsTheEarlierInlineDataAndTheSessionUsable)
{
    sim::CLIServerConfig config = Config();
    config.raw["First"] = {{"201 kept\r\n"}};
    config.raw["Second"] = {{"500 bad\r\n"}};
    sim::CLIServer server(config);
    auto cli = Session(server);
    cli->Execute("First");
    EXPECT_EQ(Thrown([&] { cli->Execute("Second"); }), "CLIException: bad (500)");
    EXPECT_EQ(cli->InlineData(), "kept\r\n");
    EXPECT_EQ(cli->ReplyCode(), 500);
    cli->Execute("First");
    EXPECT_EQ(cli->ReplyCode(), 201);
}

// A stray line before a reply: the command fails and the session closes,
// so that the next command fails too rather than take that reply for its own.
TEST(CLISession, AReplyThatCannotBeReadClosesTheSession)
{
    sim::CLIServerConfig config = Config();
    config.stray_before = "Route";
    const struct {
        const char* name;
        cgp::CLITimeouts timeouts;
        bool deadline;
    } cases[] = {
        {"unbounded", {}, false},
        {"bounded as the filter's", {.connectMs = 10000, .replyMs = 60000}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::CLIServer server(config);
        auto cli = Session(server, 2, c.timeouts);
        if (c.deadline)
            cli->SetDeadline(std::chrono::steady_clock::now() + std::chrono::minutes(1));
        EXPECT_EQ(Thrown([&] { cli->Route("a@x.test", true); }), "ProtocolException: * notice\r\n (0)");
        EXPECT_EQ(cli->Descriptor(), 0);
        EXPECT_EQ(Thrown([&] { cli->Route("b@x.test", true); }), "ConnectionResetException: ConnectionResetException");
        cli.reset();
        EXPECT_EQ(Sent(server), "AUTH WEBUSER mrose tanstaaf\r\ninline\r\nRoute a@x.test mail\r\n");
        // A new session is in step.
        EXPECT_EQ(Session(server)->Route("c@x.test", true)->items.at(1)->value, "c@x.test");
    }
}

// Whatever comes first is taken for the greeting: unless it is a 200
// reply with nothing after it, the login would answer the wrong line.
TEST(CLISession, AGreetingThatIsNotTheServersIsUnreadableAndNothingIsSent)
{
    const struct {
        const char* before;
        const char* message;  // nullptr: the real greeting, found after the line
    } cases[] = {
        {"2026-12-12 23:00:00 notice\r\n", "2026-12-12 23:00:00 notice\r\n"},
        {"201 stray\r\n", "201 stray\r\n"},
        {"* notice\r\n", "* notice\r\n"},
        {"500 busy\r\n", "500 busy\r\n"},
        {"200 stray\r\n", nullptr},
    };
    for (const auto& c : cases) {
        for (const int method : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.before) + " method " + std::to_string(method));
            sim::CLIServerConfig config = Config();
            config.before_greeting = c.before;
            sim::CLIServer server(config);
            const std::string thrown = Thrown([&] { Session(server, method); });
            const std::string realGreeting = std::string("200 example.test simulated CLI ready ") + kStamp + "\r\n";
            EXPECT_EQ(thrown, "ProtocolException: " + (c.message ? c.message : realGreeting) + " (0)");
            EXPECT_EQ(Sent(server), "");
        }
    }
}

// A stray line anywhere in the login is never read as a refusal (which
// would keep the filter away from the CLI for minutes): it is an
// unreadable reply, at the latest at the first command.
TEST(CLISession, AStrayLineAnywhereInTheLoginIsUnreadableNeverARefusal)
{
    for (const char* point : {"greeting", "user", "pass", "inline"}) {
        for (const char* stray : {"2026-12-12 23:00:00 notice", "201 stray", "200 stray", "515 stray"}) {
            SCOPED_TRACE(std::string(stray) + " before " + point);
            sim::CLIServerConfig config = Config();
            config.stray_before = point;
            config.stray_line = stray;
            sim::CLIServer server(config);
            try {
                Session(server, 0)->MainDomainName();
                ADD_FAILURE() << "no exception";
            } catch (const cgp::UnreadableReplyException&) {
            } catch (const zan::InvalidLoginException& e) {
                // A refusal read before the real answer came is all a
                // client can know of it.
                EXPECT_EQ(std::string(stray), "515 stray") << e.Message();
            }
        }
    }
}

// Bytes that come before a line is sent, in the session's buffer or still
// on the socket, are no answer to it: the line is not sent, and the session
// closes so that a fresh one is in step.
TEST(CLISession, BytesThatCameUnaskedPutTheSessionOutOfStep)
{
    const struct {
        const char* name;
        std::vector<std::string> writes;
        bool readData;
        bool later;  // the extra bytes come after the reply was read
        const char* thrown;
    } cases[] = {
        {"a line after the reply, in its write", {"201 a\r\n201 extra\r\n"}, false, false,
         "ProtocolException: 201 extra\r\n (0)"},
        {"a line after the reply, later", {"201 a\r\n", "2026-12-12 23:00:00 notice\r\n"}, false, true,
         "ProtocolException: 2026-12-12 23:00:00 notice\r\n (0)"},
        {"a byte without line end", {"201 a\r\n", "x"}, false, true, "ProtocolException: x (0)"},
        {"a line after the data", {"200 OK\r\n(a)\r\n201 extra\r\n"}, true, false,
         "ProtocolException: 201 extra\r\n (0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::CLIServerConfig config = Config();
        config.raw["Test"] = {c.writes, 1, false, 50};
        sim::CLIServer server(config);
        auto cli = Session(server);
        cli->Execute("Test");
        if (c.readData) {
            EXPECT_EQ(cli->ReadData(), "(a)\r\n");
        }
        if (c.later) {
            pollfd readable{cli->Descriptor(), POLLIN, 0};
            ::poll(&readable, 1, 2000);
        }
        EXPECT_EQ(Thrown([&] { cli->Execute("Next"); }), c.thrown);
        EXPECT_EQ(cli->Descriptor(), 0);
        cli.reset();
        EXPECT_EQ(Sent(server), "AUTH WEBUSER mrose tanstaaf\r\ninline\r\nTest\r\n");
    }
}

TEST(CLISession, AnUnreadableLineIsQuotedInPartWithItsLength)
{
    const std::string x200(200, 'x');
    const struct {
        std::string line;
        std::string quoted;
    } cases[] = {
        {"abc\r\n", "abc\r\n"},
        {x200 + "\r\n", x200 + "\r\n"},
        {x200 + "y\r\n", x200 + "... [201 bytes]"},
        {x200 + "y", x200 + "... [201 bytes]"},
        // No character is cut in two.
        {std::string(199, 'x') + "\xC3\xA9\n", std::string(199, 'x') + "... [201 bytes]"},
        {std::string(198, 'x') + "\xE2\x82\xAC\n", std::string(198, 'x') + "... [201 bytes]"},
        {std::string(197, 'x') + "\xF0\x9F\x98\x80\n", std::string(197, 'x') + "... [201 bytes]"},
        {std::string(198, 'x') + "\xC3\xA9\n", std::string(198, 'x') + "\xC3\xA9\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cgp::UnreadableReplyException(c.line).Message(), c.quoted) << c.line;

    // From the server: a reply, and an answer of the wrong shape.
    sim::CLIServerConfig config = Config();
    const size_t megabyte = 1 << 20;
    config.raw["Test"] = {{std::string(megabyte, 'x') + "\r\n"}};
    config.raw["Route"] = {{"201 " + std::string(megabyte, 'x') + "\r\n"}};
    sim::CLIServer server(config);
    auto cli = Session(server);
    cli->SendLine("Test");
    EXPECT_EQ(Thrown([&] { cli->ReadResponse(true); }), "ProtocolException: " + x200 + "... [1048576 bytes] (0)");
    cli = Session(server);
    EXPECT_EQ(Thrown([&] { cli->Route("a@x.test", false); }),
              "ProtocolException: 201 " + std::string(196, 'x') + "... [1048580 bytes] (0)");
}

// A line that came unasked is read on to its end before it is quoted, so
// that the length given is the whole line's, wherever its bytes were when
// the next line was to be sent: behind the answer in its receive, on the
// socket, or still on their way.
TEST(CLISession, AnUnaskedLineIsQuotedWithTheLengthOfTheWholeLine)
{
    const std::string answer = "201 example.test\r\n";
    const auto notice = [](size_t length) { return "* " + std::string(length - 2, 'n'); };
    const std::string x200(200, 'x');
    const std::string quoted300 = notice(300).substr(0, 200) + "... [300 bytes]";
    const struct {
        const char* name;
        std::vector<std::string> writes;  // the answer to MainDomainName, then the unasked bytes
        bool close;
        std::string quoted;
    } cases[] = {
        {"in the answer's send, longer than its receive", {answer + notice(5000) + "\r\n"}, false,
         notice(5000).substr(0, 200) + "... [5000 bytes]"},
        {"after an answer that fills a receive", {"201 " + std::string(4090, 'd') + "\r\n" + notice(300) + "\n"},
         false, quoted300},
        {"longer than a receive, sent later", {answer, notice(1 << 20) + "\n"}, false,
         notice(1 << 20).substr(0, 200) + "... [1048576 bytes]"},
        {"split over several sends", {answer, notice(300).substr(0, 100), notice(300).substr(100, 150),
                                      notice(300).substr(250) + "\n"}, false, quoted300},
        {"with CR LF", {answer, notice(300) + "\r\n"}, false, quoted300},
        {"with CR LF split between sends", {answer, notice(300) + "\r", "\n"}, false, quoted300},
        {"cut by the peer closing", {answer, notice(300)}, true, quoted300},
        {"a character at the cut", {answer, std::string(199, 'x') + "\xC3\xA9" + std::string(99, 'y') + "\r\n"},
         false, std::string(199, 'x') + "... [300 bytes]"},
        {"exactly 200 bytes", {answer, x200 + "\r\n"}, false, x200 + "\r\n"},
        {"201 bytes", {answer, x200 + "y\r\n"}, false, x200 + "... [201 bytes]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::CLIServerConfig config = Config();
        config.raw["MainDomainName"] = {c.writes, 1, c.close, 20};
        sim::CLIServer server(config);
        auto cli = Session(server, 2, {.connectMs = 10000, .replyMs = 60000});
        EXPECT_NO_THROW(cli->MainDomainName());
        // The first unasked bytes are there before the next line is sent.
        pollfd readable{cli->Descriptor(), POLLIN, 0};
        ::poll(&readable, 1, 2000);
        EXPECT_EQ(Thrown([&] { cli->Route("a@x.test", true); }), "ProtocolException: " + c.quoted + " (0)");
        EXPECT_EQ(cli->Descriptor(), 0);
        cli.reset();
        EXPECT_EQ(Sent(server), "AUTH WEBUSER mrose tanstaaf\r\ninline\r\nMainDomainName\r\n");
    }
}

// The rest of an unasked line is awaited only briefly, and never past the
// session's bounds: a peer that trickles it too slowly, or sends more than
// a reply may hold, gets it quoted with the length so far, as an
// unreadable line, not as a time-out.
TEST(CLISession, AnUnaskedLineIsReadOnOnlyBrieflyAndWithinTheSessionsBounds)
{
    using Clock = std::chrono::steady_clock;
    const std::string answer = "201 example.test\r\n";
    std::vector<std::string> trickled = {answer};
    for (char c : "* " + std::string(208, 'n') + "\r\n")
        trickled.emplace_back(1, c);
    std::vector<std::string> endless = {answer};
    const size_t megabyte = 1 << 20;
    endless.resize(1 + cgp::CLI::kMaxReplyLine / megabyte + 2, std::string(megabyte, 'x'));
    const struct {
        const char* name;
        std::vector<std::string> writes;
        unsigned pauseMs;
        cgp::CLITimeouts timeouts;
        bool deadline;
        size_t least;  // the length given: at least, and at most
        size_t most;
    } cases[] = {
        {"trickled in time", trickled, 0, {.replyMs = 60000}, false, 210, 210},
        {"trickled for longer than the wait", trickled, 20, {}, false, 1, 209},
        {"trickled past the reply bound", trickled, 20, {.replyMs = 300}, false, 1, 209},
        {"trickled past the deadline", trickled, 20, {.replyMs = 60000}, true, 1, 209},
        {"past the longest reply", endless, 0, {}, false, cgp::CLI::kMaxReplyLine + 1,
         cgp::CLI::kMaxReplyLine + zan::sock::ReceiveChunk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::CLIServerConfig config = Config();
        config.raw["MainDomainName"] = {c.writes, 1, false, c.pauseMs};
        config.record = false;
        sim::CLIServer server(config);
        auto cli = Session(server, 2, c.timeouts);
        EXPECT_NO_THROW(cli->MainDomainName());
        pollfd readable{cli->Descriptor(), POLLIN, 0};
        ::poll(&readable, 1, 2000);
        if (c.deadline)
            cli->SetDeadline(Clock::now() + std::chrono::milliseconds(300));
        try {
            cli->Route("a@x.test", true);
            ADD_FAILURE() << "nothing thrown";
        } catch (const cgp::UnreadableReplyException& e) {
            const std::string message = e.Message();
            const size_t open = message.rfind("[");
            const size_t length = open == std::string::npos ? cgp::ReplyLineLength(message)
                                                            : std::stoul(message.substr(open + 1));
            EXPECT_GE(length, c.least) << message;
            EXPECT_LE(length, c.most) << message;
        } catch (const zan::Exception& e) {
            ADD_FAILURE() << "not an unreadable line: " << e.Message();
        }
        EXPECT_EQ(cli->Descriptor(), 0);
    }
}

// A line that is only quoted is not held: a 60 MB one is read within a few
// megabytes, though a reply of that size would be kept whole; so is one
// that came unasked behind an answer.
TEST(CLISession, AnUnreadableLineIsReadWithoutHoldingIt)
{
    if (zan_test::kAddressSanitizer)
        GTEST_SKIP() << "an address-space limit leaves the sanitizer no memory";
    const size_t megabyte = 1 << 20;
    for (const bool unasked : {false, true}) {
        SCOPED_TRACE(unasked ? "unasked" : "a reply");
        sim::CLIServerConfig config = Config();
        std::vector<std::string>& writes = config.raw[unasked ? "MainDomainName" : "Test"].writes;
        if (unasked)
            writes.push_back("201 example.test\r\n");
        writes.insert(writes.end(), 60, std::string(megabyte, 'x'));
        writes.push_back("\r\n");
        config.record = false;
        sim::CLIServer server(config);
        const std::string answer = zan_test::RunUnderMemoryLimit(16 * megabyte, [&]() -> std::string {
            auto cli = Session(server);
            if (unasked) {
                cli->MainDomainName();
                return Thrown([&] { cli->Route("a@x.test", true); });
            }
            cli->SendLine("Test");
            return Thrown([&] { cli->ReadResponse(true); });
        });
        EXPECT_EQ(answer, "ProtocolException: " + std::string(200, 'x') + "... [62914560 bytes] (0)");
    }
}

TEST(CLISession, TextThatWouldStartASecondCommandIsRefusedBeforeSending)
{
    sim::CLIServer server(Config());
    auto cli = Session(server);
    for (const std::string& line : std::vector<std::string>{"Test\r\nQuit", "Test\nQuit", std::string("Test\0Quit", 9), "Test\r"}) {
        EXPECT_EQ(Thrown([&] { cli->SendCommand(line); }), "ProtocolException: invalid or missing argument (0)");
        EXPECT_EQ(Thrown([&] { cli->SendLine(line); }), "ProtocolException: invalid or missing argument (0)");
    }
    cli.reset();
    EXPECT_EQ(Sent(server), "AUTH WEBUSER mrose tanstaaf\r\ninline\r\nQuit\r\n");

    // A login field is checked before the first login line goes out.
    sim::CLIServer other(Config());
    EXPECT_THROW(cgp::CLI("127.0.0.1", other.Port(), "mrose", "tanstaaf\r\nQuit", 0), zan::ProtocolException);
    EXPECT_EQ(Sent(other), "");
}

TEST(CLISession, NothingIsSentAfterTheServerClosed)
{
    sim::CLIServerConfig config = Config();
    config.drop_on = "Test";
    sim::CLIServer server(config);
    auto cli = Session(server);
    cli->SendLine("Test");
    EXPECT_THROW(cli->ReadResponse(true), zan::ConnectionResetException);
    EXPECT_EQ(cli->Descriptor(), 0);
    cli->Quit();
    cli.reset();
    EXPECT_EQ(Sent(server), "AUTH WEBUSER mrose tanstaaf\r\ninline\r\nTest\r\n");
}

TEST(CLISession, QuitIsSentOnceAndClosesTheSocket)
{
    sim::CLIServer server(Config());
    auto cli = Session(server);
    cli->Quit();
    EXPECT_EQ(cli->Descriptor(), 0);
    EXPECT_EQ(cli->ReplyCode(), 200);
    cli->Quit();
    cli.reset();
    EXPECT_EQ(Sent(server), "AUTH WEBUSER mrose tanstaaf\r\ninline\r\nQuit\r\n");
}

TEST(CLISession, ASilentServerIsAConnectionFailureWhenATimeOutIsSet)
{
    sim::CLIServerConfig config = Config();
    config.raw["Test"] = {{}};  // never answers
    sim::CLIServer server(config);
    auto cli = Session(server, 2, {.replyMs = 200});
    cli->SendLine("Test");
    // A time-out of its own kind, with the message of a reset.
    try {
        cli->ReadResponse(true);
        ADD_FAILURE() << "no time-out";
    } catch (const zan::TransferTimedOutException& e) {
        EXPECT_EQ(e.Message(), "ConnectionResetException");
    }
    EXPECT_EQ(cli->Descriptor(), 0);
}

TEST(CLISession, TheReplyBoundCoversTheWholeReplyHoweverItTrickles)
{
    // One byte every 20 ms: no single receive waits long, the reply does.
    sim::CLIServerConfig config = Config();
    for (char c : std::string("200 OK\r\n\"slow data\"\r\n"))
        config.raw["Test"].writes.emplace_back(1, c);
    config.raw["Test"].pause_ms = 20;
    sim::CLIServer server(config);
    const struct {
        unsigned replyMs;
        bool answered;
    } cases[] = {{150, false}, {10000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.replyMs);
        auto cli = Session(server, 2, {.replyMs = c.replyMs});
        if (c.answered) {
            cli->Execute("Test");
            EXPECT_EQ(cli->ReadData(), "\"slow data\"\r\n");
        } else {
            cli->SendLine("Test");
            EXPECT_THROW(cli->ReadResponse(true), zan::ConnectionResetException);
            EXPECT_EQ(cli->Descriptor(), 0);
        }
    }
}

TEST(CLISession, AConnectionNotMadeInTimeIsAConnectFailure)
{
    // A listener whose accept queue is full: the kernel drops further
    // connection requests, so a connect neither completes nor fails.
    const zan_test::LoopbackPort full(false);
    ASSERT_EQ(::listen(full.descriptor, 0), 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = zan_test::Loopback(full.port);
    ASSERT_EQ(::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const size_t before = OpenDescriptors();
    EXPECT_THROW(cgp::CLI("127.0.0.1", full.port, "mrose", "tanstaaf", 2, {.connectMs = 150}),
                 zan::ConnectTimedOutException);
    EXPECT_EQ(OpenDescriptors(), before);
    // No connect bound of its own: the deadline bounds the wait.
    EXPECT_THROW(cgp::CLI("127.0.0.1", full.port, "mrose", "tanstaaf", 2, {},
                          std::chrono::steady_clock::now() + std::chrono::milliseconds(150)),
                 zan::ConnectTimedOutException);
    EXPECT_EQ(OpenDescriptors(), before);
    ::close(filler);
    // Refused at once is no time-out.
    const zan_test::LoopbackPort closed(false);
    try {
        cgp::CLI("127.0.0.1", closed.port, "mrose", "tanstaaf", 2, {.connectMs = 10000});
        ADD_FAILURE() << "connected";
    } catch (const zan::UnableToConnectException& e) {
        EXPECT_EQ(dynamic_cast<const zan::ConnectTimedOutException*>(&e), nullptr);
    }
}

TEST(CLISession, ADeadlineBoundsAllTheSessionsWaitsTogether)
{
    using Clock = std::chrono::steady_clock;
    sim::CLIServerConfig config = Config();
    config.hang_on = "Test";
    sim::CLIServer server(config);
    // Each reply's own bound is long; the deadline ends the wait.
    auto cli = Session(server, 2, {.connectMs = 60000, .replyMs = 60000});
    cli->SetDeadline(Clock::now() + std::chrono::milliseconds(200));
    cli->SendLine("Test");
    EXPECT_THROW(cli->ReadResponse(true), zan::TransferTimedOutException);
    EXPECT_EQ(cli->Descriptor(), 0);

    // Once it has passed nothing more goes out: no connection, no line.
    const Clock::time_point passed = Clock::now() - std::chrono::milliseconds(1);
    EXPECT_THROW(cgp::CLI("127.0.0.1", server.Port(), "mrose", "tanstaaf", 2, {}, passed),
                 zan::ConnectTimedOutException);
    EXPECT_EQ(server.Connections(), 1u);
    auto second = Session(server);
    second->SetDeadline(passed);
    EXPECT_THROW(second->Execute("MainDomainName"), zan::TransferTimedOutException);
    EXPECT_EQ(second->Descriptor(), 0);

    // Without a deadline the session is as it was.
    auto third = Session(server);
    third->SetDeadline(passed);
    third->SetDeadline(std::nullopt);
    EXPECT_EQ(third->MainDomainName(), "example.test");
    third.reset();
    EXPECT_EQ(Sent(server, 1), "AUTH WEBUSER mrose tanstaaf\r\ninline\r\n");
    EXPECT_EQ(Sent(server, 2), "AUTH WEBUSER mrose tanstaaf\r\ninline\r\nMainDomainName\r\nQuit\r\n");
}

TEST(CLISession, AReplyLineWithoutEndIsCappedAndClosesTheSession)
{
    sim::CLIServerConfig config = Config();
    const size_t chunk = 1 << 20;
    config.raw["Test"] = {{std::string(chunk, 'x')}, unsigned(cgp::CLI::kMaxReplyLine / chunk + 2)};
    sim::CLIServer server(config);
    auto cli = Session(server);
    cli->SendLine("Test");
    EXPECT_THROW(cli->ReadResponse(true), zan::ConnectionResetException);
    EXPECT_EQ(cli->Descriptor(), 0);
}

TEST(CLISession, ErrorMessageNamesEachExceptionClass)
{
    struct Case {
        std::function<void()> raise;
        const char* message;
    } cases[] = {
        {[] { throw zan::InvalidLoginException("Invalid username or password (x)", 0); },
         "Invalid username or password"},
        {[] { throw cgp::CLIException("Unknown account", 512); }, "Unknown account"},
        {[] { throw zan::InvalidServerResponseException("odd", 0); }, "odd"},
        {[] { throw zan::ProtocolException("invalid or missing argument", 0); }, "invalid or missing argument"},
        {[] { throw zan::UnableToConnectException(); }, "Unable to connect to server"},
        {[] { throw zan::ConnectionResetException(); }, "Connection with the server has reset"},
        {[] { throw zan::SocketException("Invalid IP Address", 0); }, "Unhandled error"},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
        } catch (...) {
            EXPECT_EQ(cgp::CLI::ErrorMessage(), c.message);
        }
    }
    try {
        throw std::runtime_error("other");
    } catch (...) {
        EXPECT_THROW(cgp::CLI::ErrorMessage(), std::runtime_error);
    }
    // Nothing being handled: a fixed text, not the end of the process.
    EXPECT_EQ(cgp::CLI::ErrorMessage(), "No error");
}

class CLITestLogin : public ::testing::Test {
protected:
    void SetUp() override { m_saved = cgp::CLI::Defaults(); }
    void TearDown() override { cgp::CLI::Defaults() = m_saved; }
    cgp::CLI::DefaultSettings m_saved;
};

TEST_F(CLITestLogin, UsesTheDefaultHostAndPortAndReportsWhy)
{
    sim::CLIServer server(Config());
    cgp::CLI::Defaults().port = server.Port();
    zan::string error = "stale";
    bool connected = false;

    EXPECT_TRUE(cgp::CLI::TestLogin("mrose", "tanstaaf", 1, error, connected));
    EXPECT_TRUE(connected);
    EXPECT_EQ(error, "");

    EXPECT_FALSE(cgp::CLI::TestLogin("mrose", "wrong", 0, error, connected));
    EXPECT_FALSE(connected);
    EXPECT_EQ(error, "Invalid username or password (Incorrect user name or password)");

    const zan_test::LoopbackPort closed(false);
    cgp::CLI::Defaults().port = closed.port;
    EXPECT_FALSE(cgp::CLI::TestLogin("mrose", "tanstaaf", 1, error));
    EXPECT_EQ(error, "UnableToConnectException");

    // The default constructor uses the same settings.
    cgp::CLI::Defaults().port = server.Port();
    cgp::CLI::Defaults().user = "mrose";
    cgp::CLI::Defaults().password = "tanstaaf";
    EXPECT_NO_THROW(cgp::CLI());
}

} // namespace
