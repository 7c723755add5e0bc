/*
 * Tests the pop3 client against a scripted POP3 server that runs on its own thread and listens on
 * a loopback port. Each test builds a script of replies, connects the client and drives Login,
 * Stat, Retrieve, Delete and Quit. It then checks the client's state, its results and the command
 * lines the server recorded. Replies go out whole, in pieces, or byte by byte, and the server
 * waits for the client to drain each piece, so every split reaches the client as a separate
 * receive. APOPCommand is also tested directly, with no socket. The server thread ends only after
 * it reads QUIT, the script hangs up, or the client closes, and the server's destructor waits for
 * it.
 */
#include "foundation/pop3.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/exception.h"
#include "tests/cgp/temp_dir.h"
#include "tests/foundation/loopback.h"

using zan::pop3;

namespace {

// A greeting with a stamp in angle brackets; the first APOP test expects it, with the user and
// secret given there, to yield RfcApop.
const char* const RfcGreeting = "+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>";
// The full APOP command line the client must send for RfcGreeting; Login compares the server's
// recorded command with it.
const char* const RfcApop = "APOP mrose c4c9334bac560ecc979e58001b3e22fb";

// How the server hands a reply over: in one write, or one byte per read of
// the client.
enum class Delivery { Whole, Bytewise };

// One reply of the scripted server: sent as the greeting (the first) or as
// the answer to the next command line; each piece reaches the client in its
// own receive.
struct Reply {
    // Each piece is written on its own, and the server waits until the client has read it before
    // writing the next.
    std::vector<std::string> pieces;
    Delivery delivery = Delivery::Whole;
    bool hang_up = false;  // close instead of answering
    // The implicit conversions from text let a script be written as a braced list of string
    // literals.
    Reply(std::string text) : pieces{std::move(text)} {}
    Reply(const char* text) : pieces{text} {}
    // Several pieces model a reply cut across receives; Bytewise further cuts every piece into
    // single bytes.
    Reply(std::vector<std::string> parts, Delivery how = Delivery::Whole) : pieces(std::move(parts)), delivery(how) {}
    // The empty text is never sent: Run stops at this step after it has read and recorded the
    // command it would have answered.
    static Reply HangUp()
    {
        Reply reply("");
        reply.hang_up = true;
        return reply;
    }
};

// A POP3 server on a loopback port that plays a script and records every
// command line it receives. Past the script it answers QUIT with +OK and
// anything else with -ERR.
class ScriptedServer {
public:
    // The thread starts in the body, so m_listener, m_script, m_mutex and m_commands are all
    // constructed before Run touches them; m_thread is declared last for the same reason.
    explicit ScriptedServer(std::vector<Reply> script) : m_listener(true), m_script(std::move(script))
    {
        m_thread = std::thread([this] { Run(); });
    }
    // Blocks until Run returns, so the client must have quit, closed or been hung up on before the
    // server goes out of scope.
    ~ScriptedServer() { m_thread.join(); }

    uint16_t Port() const { return m_listener.port; }
    // Returns a copy taken under the lock, because the server thread appends to the list while the
    // test thread reads it.
    std::vector<std::string> Commands()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }

private:
    // Step 0 is the greeting, sent without reading anything; every later step first reads one
    // command line and then plays its reply.
    void Run()
    {
        // If accepting fails, nothing is recorded and the thread ends at once.
        const int connection = m_listener.AcceptOne();
        if (connection < 0)
            return;
        // The client's descriptor is looked up only so that Send can wait for the client to read
        // each piece; if it isn't found, the pieces are still sent.
        const int client = ClientDescriptor(connection);
        // The connection is wrapped only for line reading; replies are written straight to the raw
        // descriptor.
        zan::sock line_reader(connection);
        bool open = true;
        for (size_t step = 0; step < m_script.size() && open; ++step) {
            if (step > 0)
                open = ReadCommand(line_reader);
            const Reply& reply = m_script[step];
            // The command for this step is already recorded, so a hang-up shows up in Commands as
            // the last line received.
            if (reply.hang_up) {
                open = false;
                break;
            }
            // A failed read means the client is gone; nothing is written then.
            if (open)
                Send(connection, client, reply);
        }
        // Off script, QUIT is answered with +OK and ends the loop; any other line gets -ERR and
        // the loop goes on until the client closes.
        while (open && ReadCommand(line_reader)) {
            const bool quit = Commands().back() == "QUIT";
            zan_test::WriteAll(connection, quit ? "+OK bye\r\n" : "-ERR off script\r\n");
            if (quit)
                break;
        }
        // Closing the wrapped connection lets the client see the end of the stream.
        line_reader.Close();
    }

    // ReadLine is called with false, so a closed connection returns false instead of throwing, and
    // the line arrives without its line end.
    bool ReadCommand(zan::sock& reader)
    {
        zan::string line;
        if (!reader.ReadLine(line, false))
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(line);
        return true;
    }

    // With Whole, each piece takes one write; with Bytewise, each byte takes its own write. Every
    // write is followed by a wait until the client has read it, so its next receive sees only that
    // write.
    void Send(int connection, int client, const Reply& reply)
    {
        for (const std::string& piece : reply.pieces) {
            if (reply.delivery == Delivery::Whole) {
                zan_test::WriteAll(connection, piece);
                WaitTaken(client);
                continue;
            }
            for (char c : piece) {
                zan_test::WriteAll(connection, std::string(1, c));
                WaitTaken(client);
            }
        }
    }

    // The client end lives in this process: find it by its port, so that the
    // server can wait until the client has read each piece.
    static int ClientDescriptor(int connection)
    {
        // getpeername gives the client's own port. A scan of descriptors 3 through 4095 then finds
        // the socket in this process whose local port matches, skipping the server end.
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &length);
        for (int descriptor = 3; descriptor < 4096; ++descriptor)
            if (descriptor != connection && zan_test::LocalPort(descriptor) == ntohs(peer.sin_port))
                return descriptor;
        // Not found: WaitTaken then returns at once and the pieces may merge in the client's
        // receive.
        return -1;
    }

    // Yields until the client has taken what was sent; gives up after a
    // while (the client may have stopped reading), which only loses the
    // split, never the test.
    static void WaitTaken(int client)
    {
        if (client < 0)
            return;
        // The two-second limit keeps a client that stopped reading from hanging the server thread.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Pending reports bytes queued at the client but not yet read; the loop yields until that
        // count is zero.
        while (zan_test::Pending(client) > 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
    }

    zan_test::LoopbackPort m_listener;
    std::vector<Reply> m_script;
    // Guards m_commands between the server thread and the test thread.
    std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::thread m_thread;
};

// ---- the APOP line ----

TEST(Pop3Apop, RfcExampleDigest)
{
    // Checks the whole APOP line for the stamped greeting against the expected constant.
    EXPECT_EQ(pop3::APOPCommand(RfcGreeting, "mrose", "tanstaaf"), RfcApop);
}

// The stamp runs from the first '<' to the first '>' after it, and the text around it does not
// matter. For example "+OK <a<b> x" hashes like "<a<b>". A greeting with no '<', no '>' after the
// '<', or no text at all throws InvalidServerPromptException.
TEST(Pop3Apop, Stamp)
{
    struct {
        const char* greeting;
        bool valid;
        const char* same_as;  // a greeting whose stamp is the same
    } cases[] = {
        {"+OK <a@b> more > text", true, "<a@b>"},
        {"+OK <a<b> x", true, "<a<b>"},
        {"+OK ready", false, nullptr},
        {"+OK <unterminated", false, nullptr},
        {"+OK > only before <", false, nullptr},
        {"", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.greeting);
        if (c.valid)
            EXPECT_EQ(pop3::APOPCommand(c.greeting, "u", "p"), pop3::APOPCommand(c.same_as, "u", "p"));
        else
            EXPECT_THROW(pop3::APOPCommand(c.greeting, "u", "p"), zan::InvalidServerPromptException);
    }
}

// A CR or LF in the user name must throw a ProtocolException. A prompt error is caught first and
// counted as wrong, so the greeting can't be the reason the call failed.
TEST(Pop3Apop, LineBreakInUserName)
{
    for (const char* user : {"a\r\nDELE 1", "a\nb", "a\r"}) {
        try {
            pop3::APOPCommand(RfcGreeting, user, "p");
            ADD_FAILURE() << "no exception";
        } catch (const zan::InvalidServerPromptException&) {
            ADD_FAILURE() << "wrong exception";
        } catch (const zan::ProtocolException&) {
        }
    }
}

// ---- greeting and login ----

TEST(Pop3Login, GreetingAndLoginPaths)
{
    struct {
        const char* name;
        Reply greeting;
        bool apop;
        std::vector<std::string> commands;  // sent by Login
    } cases[] = {
        {"apop with a stamp", RfcGreeting, true, {RfcApop}},
        {"apop asked, no stamp", "+OK ready\r\n", true, {"USER mrose", "PASS tanstaaf"}},
        {"user and pass asked", RfcGreeting, false, {"USER mrose", "PASS tanstaaf"}},
        {"lower-case +ok", "+ok ready\r\n", false, {"USER mrose", "PASS tanstaaf"}},
        {"greeting in two segments", Reply(std::vector<std::string>{"+O", "K ready <1896.697170952@dbc.mtview.ca.us>\r\n"}), true, {RfcApop}},
        {"greeting byte by byte", Reply(std::vector<std::string>{std::string(RfcGreeting) + "\r\n"}, Delivery::Bytewise), true, {RfcApop}},
    };
    // Taken by reference because single-piece greetings are changed in place: CR LF is added when
    // the piece has no LF. The split and bytewise greetings already carry theirs.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.greeting.pieces.size() == 1 && c.greeting.pieces[0].find('\n') == std::string::npos)
            c.greeting.pieces[0] += "\r\n";
        std::vector<Reply> script{c.greeting};
        // One +OK per command Login is expected to send; for example, USER and PASS need two.
        for (size_t i = 0; i < c.commands.size(); ++i)
            script.push_back("+OK\r\n");
        ScriptedServer server(script);
        pop3 client;
        client.Connect("127.0.0.1", server.Port());
        EXPECT_EQ(client.GetState(), pop3::Authorization);
        // Greeting() keeps the status text without its line end.
        EXPECT_EQ(client.Greeting().find_first_of("\r\n"), std::string::npos);
        client.Login("mrose", "tanstaaf", c.apop);
        EXPECT_EQ(client.GetState(), pop3::Transaction);
        client.Quit();
        EXPECT_EQ(client.GetState(), pop3::Closed);
        std::vector<std::string> expected = c.commands;
        // QUIT falls past the script and gets +OK bye, which also ends the server thread.
        expected.push_back("QUIT");
        EXPECT_EQ(server.Commands(), expected);
    }
}

// A -ERR greeting makes Connect throw, leaves the state Closed and keeps the reply without its
// line end. The connection still lets Quit send QUIT.
TEST(Pop3Login, RefusedGreeting)
{
    ScriptedServer server({"-ERR go away\r\n"});
    pop3 client;
    EXPECT_THROW(client.Connect("127.0.0.1", server.Port()), zan::InvalidServerPromptException);
    EXPECT_EQ(client.GetState(), pop3::Closed);
    EXPECT_EQ(client.LastResponse(), "-ERR go away");
    client.Quit();
    EXPECT_EQ(server.Commands(), std::vector<std::string>{"QUIT"});
}

// A -ERR to USER, PASS or APOP throws InvalidLoginException and leaves the state Closed. The
// server records exactly one QUIT after the refused command, across the failed login and the later
// Quit.
TEST(Pop3Login, Refusals)
{
    struct {
        const char* name;
        std::vector<Reply> script;
        bool apop;
        std::vector<std::string> commands;
    } cases[] = {
        {"user refused", {"+OK ready\r\n", "-ERR who?\r\n"}, false, {"USER mrose", "QUIT"}},
        {"pass refused", {"+OK ready\r\n", "+OK\r\n", "-ERR no\r\n"}, false, {"USER mrose", "PASS tanstaaf", "QUIT"}},
        {"apop refused", {std::string(RfcGreeting) + "\r\n", "-ERR no\r\n"}, true, {RfcApop, "QUIT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        pop3 client;
        client.Connect("127.0.0.1", server.Port());
        EXPECT_THROW(client.Login("mrose", "tanstaaf", c.apop), zan::InvalidLoginException);
        EXPECT_EQ(client.GetState(), pop3::Closed);
        // Closed now: a second login is out of order and sends nothing.
        EXPECT_THROW(client.Login("mrose", "tanstaaf", c.apop), zan::ProtocolException);
        client.Quit();
        EXPECT_EQ(server.Commands(), c.commands);
    }
}

// A CR, LF or NUL in the user name or password must throw a ProtocolException before any line is
// sent; InvalidLoginException would mean the server was asked. The state stays Authorization, and
// only the final QUIT reaches the server.
TEST(Pop3Login, LineBreaksAndNulAreRefusedBeforeSending)
{
    using namespace std::string_literals;
    struct {
        std::string user;
        std::string password;
    } cases[] = {{"mrose\r\nDELE 1", "p"}, {"mrose", "p\nDELE 1"}, {"mrose", "p\r"}, {"a\rb", "p"},
                 {"mrose\0x"s, "p"}, {"mrose", "p\0x"s}};
    for (bool apop : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.user + "/" + c.password);
            ScriptedServer server({std::string(RfcGreeting) + "\r\n"});
            pop3 client;
            client.Connect("127.0.0.1", server.Port());
            try {
                client.Login(c.user, c.password, apop);
                ADD_FAILURE() << "no exception";
            } catch (const zan::InvalidLoginException&) {
                ADD_FAILURE() << "sent to the server";
            } catch (const zan::ProtocolException&) {
            }
            EXPECT_EQ(client.GetState(), pop3::Authorization);
            client.Quit();
            EXPECT_EQ(server.Commands(), std::vector<std::string>{"QUIT"});
        }
    }
}

// Connect takes only a numeric address. A closed port throws UnableToConnectException, and a host
// name throws SocketException with the address-parsing message, before any connection is tried.
TEST(Pop3Login, UnreachableOrBadHost)
{
    zan_test::LoopbackPort refusing(false);
    pop3 client;
    EXPECT_THROW(client.Connect("127.0.0.1", refusing.port), zan::UnableToConnectException);
    EXPECT_EQ(client.GetState(), pop3::Closed);
    try {
        client.Connect("localhost", refusing.port);
        ADD_FAILURE() << "no exception";
    } catch (const zan::SocketException& e) {
        EXPECT_EQ(e.Message(), "Invalid IP Address");
    }
}

// ---- transaction ----

// A server that logs in with USER and PASS, then plays `rest`.
std::vector<Reply> LoggedIn(std::vector<Reply> rest)
{
    // A greeting, then +OK for USER and +OK for PASS.
    std::vector<Reply> script{"+OK ready\r\n", "+OK\r\n", "+OK\r\n"};
    script.insert(script.end(), rest.begin(), rest.end());
    return script;
}

// The lines a login with user "u" and password "p" sends, followed by the test's own commands.
std::vector<std::string> LoginCommands(std::vector<std::string> rest)
{
    std::vector<std::string> commands{"USER u", "PASS p"};
    commands.insert(commands.end(), rest.begin(), rest.end());
    return commands;
}

// Each call out of order throws ProtocolException without sending. Stat and Login fail before
// Connect, a second Connect fails, and Stat, Retrieve and Delete fail before Login. The server
// therefore records only the final QUIT.
TEST(Pop3Transaction, OutOfOrderSendsNothing)
{
    ScriptedServer server({"+OK ready\r\n"});
    pop3 client;
    std::ostringstream out;
    EXPECT_THROW(client.Stat(), zan::ProtocolException);
    EXPECT_THROW(client.Login("u", "p", false), zan::ProtocolException);
    client.Connect("127.0.0.1", server.Port());
    EXPECT_THROW(client.Connect("127.0.0.1", server.Port()), zan::ProtocolException);
    EXPECT_THROW(client.Stat(), zan::ProtocolException);
    EXPECT_THROW(client.Retrieve(1, out), zan::ProtocolException);
    EXPECT_THROW(client.Delete(1), zan::ProtocolException);
    EXPECT_EQ(client.GetState(), pop3::Authorization);
    client.Quit();
    EXPECT_EQ(server.Commands(), std::vector<std::string>{"QUIT"});
}

// Stat returns the first number after "+OK", skipping blanks. A missing count, a word in its place
// ("+OK x 3") or a count past unsigned gives 0. In the split case, "+OK 1" and "2 400" are joined
// before parsing, so 12 results.
TEST(Pop3Transaction, StatCount)
{
    struct {
        Reply reply;
        unsigned count;
    } cases[] = {
        {"+OK 2 320\r\n", 2},
        {"+OK\r\n", 0},  // no count at all
        {"+OK \r\n", 0},
        {"+OK x 3\r\n", 0},
        {"+OK   17\r\n", 17},
        {"+OK 99999999999999999999 1\r\n", 0},
        {Reply(std::vector<std::string>{"+OK 1", "2 400\r\n"}), 12},
    };
    for (const auto& c : cases) {
        // Only the first piece names the case; the split case shows "+OK 1".
        SCOPED_TRACE(c.reply.pieces[0]);
        ScriptedServer server(LoggedIn({c.reply}));
        pop3 client;
        client.Connect("127.0.0.1", server.Port());
        client.Login("u", "p", false);
        EXPECT_EQ(client.Stat(), c.count);
        client.Quit();
        EXPECT_EQ(server.Commands(), LoginCommands({"STAT", "QUIT"}));
    }
}

// Delete returns true, and LastResponse keeps the CR LF here, unlike the trimmed replies seen
// after Connect, Stat and Retrieve.
TEST(Pop3Transaction, DeleteKeepsTheReplyUntrimmed)
{
    ScriptedServer server(LoggedIn({"+OK message 1 deleted\r\n"}));
    pop3 client;
    client.Connect("127.0.0.1", server.Port());
    client.Login("u", "p", false);
    EXPECT_TRUE(client.Delete(1));
    EXPECT_EQ(client.LastResponse(), "+OK message 1 deleted\r\n");
    client.Quit();
    EXPECT_EQ(server.Commands(), LoginCommands({"DELE 1", "QUIT"}));
}

// A -ERR to STAT, RETR or DELE throws InvalidServerResponseException, sends QUIT and leaves the
// state Closed. Retrieve writes nothing to the stream.
TEST(Pop3Transaction, RefusalsQuitAndThrow)
{
    struct {
        const char* command;
        std::string expected_line;
    } cases[] = {{"STAT", "STAT"}, {"RETR", "RETR 7"}, {"DELE", "DELE 7"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ScriptedServer server(LoggedIn({"-ERR no such message\r\n"}));
        pop3 client;
        client.Connect("127.0.0.1", server.Port());
        client.Login("u", "p", false);
        std::ostringstream out;
        const std::string command = c.command;
        if (command == "STAT") {
            EXPECT_THROW(client.Stat(), zan::InvalidServerResponseException);
        } else if (command == "RETR") {
            EXPECT_THROW(client.Retrieve(7, out), zan::InvalidServerResponseException);
        } else {
            EXPECT_THROW(client.Delete(7), zan::InvalidServerResponseException);
        }
        EXPECT_EQ(client.GetState(), pop3::Closed);
        EXPECT_TRUE(out.str().empty());
        // DELE's stored reply isn't checked, since Delete keeps it untrimmed.
        if (command != "DELE") {
            EXPECT_EQ(client.LastResponse(), "-ERR no such message");
        }
        EXPECT_EQ(server.Commands(), LoginCommands({c.expected_line, "QUIT"}));
    }
}

// The server hangs up after reading STAT. Stat throws ConnectionResetException, yet the state
// stays Transaction until Quit, which then closes without throwing.
TEST(Pop3Transaction, LostConnectionKeepsTheState)
{
    ScriptedServer server(LoggedIn({Reply::HangUp()}));
    pop3 client;
    client.Connect("127.0.0.1", server.Port());
    client.Login("u", "p", false);
    EXPECT_THROW(client.Stat(), zan::ConnectionResetException);
    EXPECT_EQ(client.GetState(), pop3::Transaction);
    client.Quit();  // nothing left to send to; must not throw
    EXPECT_EQ(client.GetState(), pop3::Closed);
}

// ---- retrieving a message ----

// Every golden reply, whole, split at each line end, and byte by byte.
TEST(Pop3Retrieve, GoldenMessages)
{
    const std::string dir = std::string(TEST_DATA_DIR) + "/pop3/";
    for (const char* name : {"stuffed", "line-ends", "empty"}) {
        const std::string in = zan_test::ReadFile(dir + name + ".in");
        const std::string expected = zan_test::ReadFile(dir + name + ".out");
        ASSERT_FALSE(in.empty()) << name;
        std::vector<std::string> at_line_ends;
        size_t start = 0;
        // Cuts after every CR and every LF, so a CR LF lands in two pieces: "a\r\nb" becomes
        // "a\r", "\n" and "b". The last piece may be empty.
        for (size_t i = 0; i < in.size(); ++i)
            if (in[i] == '\r' || in[i] == '\n') {
                at_line_ends.push_back(in.substr(start, i + 1 - start));
                start = i + 1;
            }
        at_line_ends.push_back(in.substr(start));
        // The same bytes three ways: one write, one piece per line end, and one byte per read.
        const Reply deliveries[] = {Reply(in), Reply(at_line_ends), Reply(std::vector<std::string>{in}, Delivery::Bytewise)};
        for (const Reply& delivery : deliveries) {
            SCOPED_TRACE(std::string(name) + " in " + std::to_string(delivery.pieces.size()) + " pieces"
                         + (delivery.delivery == Delivery::Bytewise ? ", bytewise" : ""));
            ScriptedServer server(LoggedIn({delivery}));
            pop3 client;
            client.Connect("127.0.0.1", server.Port());
            client.Login("u", "p", false);
            std::ostringstream out;
            client.Retrieve(3, out);
            EXPECT_EQ(out.str(), expected);
            // A finished retrieval leaves the client ready for the next command.
            EXPECT_EQ(client.GetState(), pop3::Transaction);
            client.Quit();
            EXPECT_EQ(server.Commands(), LoginCommands({"RETR 3", "QUIT"}));
        }
    }
}

TEST(Pop3Retrieve, CrLfCutBetweenReceives)
{
    // The CR ends the first 4096-byte receive, its LF starts the next.
    const std::string status = "+OK\r\n";
    // The line has ReceiveChunk minus 6 bytes, so the status, the line and the CR fill exactly one
    // receive; with 4096 that is 5 + 4090 + 1.
    const std::string line(zan::sock::ReceiveChunk - status.size() - 1, 'x');
    ScriptedServer server(LoggedIn({Reply(std::vector<std::string>{status + line + "\r", "\nnext\r\n.\r\n"})}));
    pop3 client;
    client.Connect("127.0.0.1", server.Port());
    client.Login("u", "p", false);
    std::ostringstream out;
    client.Retrieve(1, out);
    // Compares with == so that a failure prints a byte count, not the whole line. The status line
    // and the ".\r\n" terminator never reach the stream, and each line ends in LF only.
    EXPECT_TRUE(out.str() == line + "\nnext\n") << "got " << out.str().size() << " bytes";
    client.Quit();
}

// A reply's CR LF cut between two receives, the LF coming after a pause:
// the LF still belongs to that reply, also when it ends a message, so the
// next command reads its own reply. Each operation logs what it got.
TEST(Pop3Retrieve, LineEndCutAfterItsCr)
{
    const std::string status = "+OK\r\n";
    // Sized so that status + filler + "\r\n.\r" is exactly ReceiveChunk bytes; the terminator's
    // final LF then starts the next receive.
    const std::string filler(zan::sock::ReceiveChunk - status.size() - 4, 'x');
    struct {
        const char* name;
        std::vector<Reply> replies;  // after the login
        std::vector<std::string> commands;
        std::string log;
    } cases[] = {
        {"message end, then DELE",
         {Reply(std::vector<std::string>{"+OK\r\nhello\r\n.\r", "\n"}), "+OK deleted\r\n"},
         {"RETR 1", "DELE 1"},
         "hello\nDELE +OK deleted\r\n"},
        {"message end on the receive boundary, then STAT",
         {Reply(std::vector<std::string>{status + filler + "\r\n.\r", "\n"}), "+OK 2 320\r\n"},
         {"RETR 1", "STAT"},
         filler + "\nSTAT 2\n"},
        {"two cut message ends in a row",
         {Reply(std::vector<std::string>{"+OK\r\na\r\n.\r", "\n"}), Reply(std::vector<std::string>{"+OK\r\n..b\r\n.\r", "\n"}),
          "+OK 1 9\r\n"},
         {"RETR 1", "RETR 2", "STAT"},
         "a\n.b\nSTAT 1\n"},
        {"STAT reply, then DELE",
         {Reply(std::vector<std::string>{"+OK 2 320\r", "\n"}), "+OK\r\n"},
         {"STAT", "DELE 2"},
         "STAT 2\nDELE +OK\r\n"},
        {"message ended by a lone CR, then DELE",
         {"+OK\r\nhello\r.\r", "+OK\r\n"},
         {"RETR 1", "DELE 1"},
         "hello\nDELE +OK\r\n"},
    };
    // Guards the sizing above: 5 + filler + 4 must equal one receive.
    ASSERT_EQ(status.size() + filler.size() + 4, zan::sock::ReceiveChunk);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(LoggedIn(c.replies));
        pop3 client;
        client.Connect("127.0.0.1", server.Port());
        client.Login("u", "p", false);
        std::ostringstream log;
        // Any library exception fails the case with its message, and the loop stops.
        try {
            for (const std::string& command : c.commands) {
                if (command == "STAT") {
                    log << "STAT " << client.Stat() << "\n";
                } else if (command.starts_with("DELE")) {
                    // The number after "DELE "; the log gets the untrimmed reply after "DELE ".
                    client.Delete(std::stoul(command.substr(5)));
                    log << "DELE " << client.LastResponse();
                } else {
                    client.Retrieve(std::stoul(command.substr(5)), log);
                }
            }
        } catch (const zan::Exception& e) {
            ADD_FAILURE() << e.Message();
        }
        EXPECT_EQ(client.GetState(), pop3::Transaction);
        // Compares with == and prints at most 200 bytes, since the filler case is nearly a whole
        // receive long.
        EXPECT_TRUE(log.str() == c.log) << log.str().substr(0, 200);
        client.Quit();
        std::vector<std::string> expected = c.commands;
        expected.push_back("QUIT");
        EXPECT_EQ(server.Commands(), LoginCommands(expected));
    }
}

TEST(Pop3Retrieve, OverlongLineIsKeptWhole)
{
    // Longer than the piece limit: written in pieces, the stuffed dot removed
    // once, nothing else changed.
    std::string line = ".." + std::string(pop3::MaxMessageLine + 5000, 'a');
    // A dot deep in the line, at index MaxMessageLine, must survive. Only the line's leading pair
    // loses one dot, so the output is line.substr(1) plus LF.
    line[pop3::MaxMessageLine] = '.';
    ScriptedServer server(LoggedIn({"+OK\r\n" + line + "\r\n.\r\n"}));
    pop3 client;
    client.Connect("127.0.0.1", server.Port());
    client.Login("u", "p", false);
    std::ostringstream out;
    client.Retrieve(1, out);
    EXPECT_TRUE(out.str() == line.substr(1) + "\n");
    client.Quit();
}

} // namespace
