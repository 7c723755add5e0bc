// The simulated CLI server, spoken to with plain lines: what the client and
// the filter rely on it for, its modes, its data file and its program.
#include "sim/cli_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// A blocking line client over a loopback connection.
class Client {
public:
    explicit Client(uint16_t port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { close(m_fd); }

    // The next line without its CR LF; "<closed>" when the server closed.
    std::string Line()
    {
        // Hands out buffered lines before reading again, so several lines arriving in one recv
        // come back one per call. On a recv of 0 or less, any partial line left in the buffer is
        // never returned.
        for (;;) {
            size_t lf = m_buffer.find("\r\n");
            if (lf != std::string::npos) {
                std::string line = m_buffer.substr(0, lf);
                m_buffer.erase(0, lf + 2);
                return line;
            }
            char chunk[4096];
            ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                return "<closed>";
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    void Send(const std::string& line)
    {
        std::string bytes = line + "\r\n";
        // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE; the result
        // is ignored, and a failure shows up in the next Line.
        send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Reads one reply line only; two-line replies need another Line.
    std::string Ask(const std::string& line)
    {
        Send(line);
        return Line();
    }

    bool connected = false;

private:
    int m_fd = -1;
    std::string m_buffer;
};

// Two domains, with example.test as the main one in the replies. One account is keyed by its bare
// user name and one by its full address, plus one route. The stamp appears in the greeting.
sim::CLIServerConfig Config()
{
    sim::CLIServerConfig config;
    config.stamp = "<1896.697170952@dbc.mtview.ca.us>";
    config.domains = {"example.test", "branch.example.test"};
    // Each account pairs a password with a settings text, which getAccountEffectiveSettings
    // returns word for word.
    config.accounts["mrose"] = {"tanstaaf", "{RealName = \"Marshall Rose\";}"};
    config.accounts["alice@example.test"] = {"alice", "{Title = Boss;}"};
    config.routes["sales@example.test"] = "alice@example.test";
    return config;
}

TEST(SimCLIServer, GreetsLogsInAndAnswersTheFilterCommands)
{
    sim::CLIServer server(Config());
    Client c(server.Port());
    ASSERT_TRUE(c.connected);
    EXPECT_EQ(c.Line(), "200 example.test simulated CLI ready <1896.697170952@dbc.mtview.ca.us>");
    // Every command before login gets 520, even a valid one.
    EXPECT_EQ(c.Ask("MainDomainName"), "520 Login first");
    EXPECT_EQ(c.Ask("user nobody"), "512 Unknown user name");
    EXPECT_EQ(c.Ask("user mrose"), "300 Enter password");
    EXPECT_EQ(c.Ask("pass tanstaaf"), "200 mrose logged in");

    // Before "inline" a data reply takes two lines; after it, one.
    EXPECT_EQ(c.Ask("MainDomainName"), "200 OK");
    EXPECT_EQ(c.Line(), "example.test");
    EXPECT_EQ(c.Ask("inline"), "200 OK");
    // Command words are matched without regard to case.
    EXPECT_EQ(c.Ask("maindomainname"), "201 example.test");

    EXPECT_EQ(c.Ask("Route sales@example.test"), "201 (LOCAL,\"alice@example.test\")");
    // An address in either listed domain is LOCAL even without an account, and anything else goes
    // SMTP; a trailing "mail" word is accepted.
    EXPECT_EQ(c.Ask("Route bob@branch.example.test mail"), "201 (LOCAL,\"bob@branch.example.test\")");
    EXPECT_EQ(c.Ask("Route x@elsewhere.test mail"), "201 (SMTP,\"x@elsewhere.test\")");
    EXPECT_EQ(c.Ask("Route"), "500 Address expected");
    EXPECT_EQ(c.Ask("getAccountEffectiveSettings alice@example.test"), "201 {Title = Boss;}");
    // An account of the main domain is also found by its user part.
    EXPECT_EQ(c.Ask("getAccountEffectiveSettings mrose@example.test"), "201 {RealName = \"Marshall Rose\";}");
    EXPECT_EQ(c.Ask("getAccountEffectiveSettings nobody@example.test"), "512 Unknown account");
    EXPECT_EQ(c.Ask("Shutdown"), "500 Unknown command");
    EXPECT_EQ(c.Ask("Quit"), "200 goodbye");
    EXPECT_EQ(c.Line(), "<closed>");
    // Received keeps, per connection, the raw bytes the server read, so the first entry starts
    // with the first command sent.
    EXPECT_EQ(server.Received()[0].substr(0, 12), "MainDomainNa");
}

TEST(SimCLIServer, VerifiesEachLoginMethod)
{
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"APOP mrose c4c9334bac560ecc979e58001b3e22fb", "200 mrose logged in"},
        {"APOP mrose C4C9334BAC560ECC979E58001B3E22FB", "200 mrose logged in"},
        {"APOP mrose 00000000000000000000000000000000", "515 Incorrect user name or password"},
        {"AUTH WEBUSER mrose tanstaaf", "200 mrose logged in"},
        {"AUTH WEBUSER mrose tanstaa", "515 Incorrect user name or password"},
        {"AUTH PLAIN mrose tanstaaf", "500 Unknown authentication method"},
        {"pass tanstaaf", "515 Incorrect user name or password"},  // no user yet
    };
    // A fresh connection for each case keeps one login from carrying over into the next; the
    // greeting line is discarded.
    sim::CLIServer server(Config());
    for (const Case& k : cases) {
        Client c(server.Port());
        c.Line();
        EXPECT_EQ(c.Ask(k.line), k.reply) << k.line;
    }
}

TEST(SimCLIServer, ModesRefuseDropAndAnswerErrors)
{
    sim::CLIServerConfig config = Config();
    // No stamp in the greeting; errors forces a fixed reply for one command, and drop_on closes
    // the connection when its command arrives.
    config.greeting_stamp = false;
    config.errors["getAccountEffectiveSettings"] = "512 simulated failure";
    config.drop_on = "route";
    {
        sim::CLIServer server(config);
        Client c(server.Port());
        EXPECT_EQ(c.Line(), "200 example.test simulated CLI ready");
        EXPECT_EQ(c.Ask("AUTH WEBUSER mrose tanstaaf"), "200 mrose logged in");
        EXPECT_EQ(c.Ask("getAccountEffectiveSettings mrose"), "512 simulated failure");
        // drop_on was set as "route", so the match ignores case.
        EXPECT_EQ(c.Ask("Route a@b"), "<closed>");
    }
    // Added on top of the drop and error modes still set.
    config.hang_on = "MainDomainName";
    {
        // From the word on, nothing is answered, not even "Quit".
        auto server = std::make_unique<sim::CLIServer>(config);
        Client c(server->Port());
        c.Line();
        EXPECT_EQ(c.Ask("AUTH WEBUSER mrose tanstaaf"), "200 mrose logged in");
        c.Send("maindomainname");
        c.Send("Quit");
        const std::string sent = "AUTH WEBUSER mrose tanstaaf\r\nmaindomainname\r\nQuit\r\n";
        // Nothing comes back to wait on, so this polls for up to 1000 × 10 ms, 10 s, until all
        // three lines have been recorded.
        for (int i = 0; i < 1000 && server->Received().at(0) != sent; ++i)
            usleep(10000);
        EXPECT_EQ(server->Received().at(0), sent);
        // Destroying the server closes the hung connection.
        server.reset();
        EXPECT_EQ(c.Line(), "<closed>");
    }
    config.hang_on.clear();
    // With refuse_logins, the known user is reported unknown and the right password is rejected.
    config.refuse_logins = true;
    sim::CLIServer server(config);
    Client c(server.Port());
    c.Line();
    EXPECT_EQ(c.Ask("user mrose"), "512 Unknown user name");
    EXPECT_EQ(c.Ask("AUTH WEBUSER mrose tanstaaf"), "515 Incorrect user name or password");
}

TEST(SimCLIServer, ModesSendOneStrayLineAndHoldConnectionsSilently)
{
    sim::CLIServerConfig config = Config();
    // The server sends one "* notice" line before its reply to the first command matching the
    // word, in any case.
    config.stray_before = "Route";
    {
        // Once for the server, before the first answer to the word.
        sim::CLIServer server(config);
        for (const bool first : {true, false}) {
            Client c(server.Port());
            c.Line();
            EXPECT_EQ(c.Ask("AUTH WEBUSER mrose tanstaaf"), "200 mrose logged in");
            EXPECT_EQ(c.Ask("inline"), "200 OK");
            EXPECT_EQ(c.Ask("MainDomainName"), "201 example.test");
            if (first)
                EXPECT_EQ(c.Ask("route a@b"), "* notice");
            else
                c.Send("route a@b");
            EXPECT_EQ(c.Line(), "201 (SMTP,\"a@b\")");
            EXPECT_EQ(c.Ask("Route a@b"), "201 (SMTP,\"a@b\")");
        }
    }
    config.stray_before.clear();
    // The server reads but sends nothing, not even a greeting, and closes after 200 ms.
    config.hold_ms = 200;
    {
        // Nothing at all, then closed; what the client says is heard.
        sim::CLIServer server(config);
        Client c(server.Port());
        c.Send("hello");
        EXPECT_EQ(c.Line(), "<closed>");
        EXPECT_EQ(server.Received().at(0), "hello\r\n");
    }
    // A server that stops ends its holds.
    config.hold_ms = 600000;
    auto server = std::make_unique<sim::CLIServer>(config);
    Client c(server->Port());
    // Reset long before the 600000 ms hold ends; the immediate close shows the hold does not
    // outlive the server.
    server.reset();
    EXPECT_EQ(c.Line(), "<closed>");
}

TEST(SimCLIServer, StopsWhileClientsAreConnectedAndIdle)
{
    auto server = std::make_unique<sim::CLIServer>(Config());
    Client idle(server->Port());
    // The second client never reads its greeting, which must not keep the server from stopping.
    Client other(server->Port());
    EXPECT_EQ(idle.Line().substr(0, 4), "200 ");
    server.reset();  // must not wait for the clients
    EXPECT_EQ(idle.Line(), "<closed>");
}

TEST(SimCLIServer, LoadsItsDataFile)
{
    // TEST_DATA_DIR is a string literal, joined to the path at compile time.
    auto config = sim::LoadCLIServerConfig(TEST_DATA_DIR "/../../sim/data/cli_server.data");
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->main_domain, "example.test");
    EXPECT_EQ(config->domains.size(), 2u);
    EXPECT_EQ(config->accounts.at("postmaster").password, "postmaster");
    EXPECT_NE(config->accounts.at("alice@example.test").settings.find("RealName = \"Alice Example\";"), std::string::npos);
    EXPECT_EQ(config->routes.at("sales@example.test"), "alice@example.test");
    EXPECT_TRUE(config->greeting_stamp);
    EXPECT_FALSE(config->refuse_logins);

    // A file that cannot be opened gives no config at all.
    EXPECT_FALSE(sim::LoadCLIServerConfig(TEST_DATA_DIR "/no/such/file").has_value());

    auto modes = sim::LoadCLIServerConfig(TEST_DATA_DIR "/cli/modes.data");
    ASSERT_TRUE(modes.has_value());
    EXPECT_EQ(modes->main_domain, "modes.test");
    EXPECT_EQ(modes->domains, std::vector<std::string>{"example.test"});  // the default stays
    EXPECT_EQ(modes->stamp, "<7.8@modes.test>");
    EXPECT_FALSE(modes->greeting_stamp);
    EXPECT_TRUE(modes->refuse_logins);
    EXPECT_FALSE(modes->honour_inline);
    EXPECT_EQ(modes->drop_on, "Route");
    EXPECT_EQ(modes->hang_on, "MainDomainName");
    EXPECT_EQ(modes->stray_before, "Route");
    EXPECT_EQ(modes->hold_ms, 3000u);
    EXPECT_EQ(modes->errors.at("getAccountEffectiveSettings"), "512 simulated failure");
    // A password with a space in it loads whole.
    EXPECT_EQ(modes->accounts.at("postmaster").password, "p w");
    EXPECT_EQ(modes->accounts.at("postmaster").settings, "{}");
}

TEST(SimCLIServer, TheProgramServesUntilTerminated)
{
    // Port 0 lets the system pick a port; the program prints the one it got on its first output
    // line.
    std::string command = std::string(TEST_BINARY_DIR "/sim/sim_cli --port 0 --data ")
                          + TEST_DATA_DIR "/../../sim/data/cli_server.data";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child points stdout at the pipe. "exec" replaces the shell with the program, so pid
    // names the program itself and SIGTERM reaches it. _exit(127) ends a child whose execl failed
    // without running the test process's exit handlers.
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // Stops the program however the test ends.
    struct Stop {
        // Zero once the test has waited itself, so the destructor neither signals nor waits a
        // second time.
        pid_t pid;
        ~Stop()
        {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    } stop{pid};
    FILE* output = fdopen(out[0], "r");
    char line[256] = {};
    // Blocks until the program prints its listening line, so the port is ready before the connect.
    ASSERT_NE(fgets(line, sizeof line, output), nullptr);
    unsigned port = 0;
    ASSERT_EQ(sscanf(line, "sim_cli: listening on 127.0.0.1:%u", &port), 1) << line;
    {
        Client c(static_cast<uint16_t>(port));
        EXPECT_EQ(c.Line().substr(0, 4), "200 ");
        EXPECT_EQ(c.Ask("AUTH WEBUSER alice@example.test alice"), "200 alice@example.test logged in");
        EXPECT_EQ(c.Ask("inline"), "200 OK");
        EXPECT_EQ(c.Ask("Route sales@example.test"), "201 (LOCAL,\"alice@example.test\")");
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    stop.pid = 0;
    fclose(output);
    // The program ends on SIGTERM by exiting with 0, not by dying of the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
