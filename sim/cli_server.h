// A simulated mail-server CLI on a loopback TCP port: enough of the
// server's command-line interface for the CLI client and the footer filter
// to be tested and demonstrated without the real server.
//
// Protocol (lines end in CR LF; the command word is matched without case):
//   greeting  "200 <main domain> simulated CLI ready <stamp>"
//   logins    "user NAME" -> 300, then "pass PASSWORD" -> 200;
//             "APOP NAME DIGEST" (MD5 hex of stamp + password) -> 200;
//             "AUTH WEBUSER NAME PASSWORD" -> 200; refusals are 5xx.
//   "inline"  -> 200; later data replies come as "201 DATA" on one line.
//             Before it (or with honour_inline off) a data reply is
//             "200 OK" followed by the data on a line of its own.
//   "MainDomainName"                     -> the main domain, a string
//   "Route ADDRESS [mail]"               -> (LOCAL|SMTP, routed address)
//   "getAccountEffectiveSettings NAME"   -> the account's settings dictionary
//   "Quit"                               -> 200, then the server closes
//   anything else                        -> 500 "Unknown command", or the
//                                           configured default reply
// Commands other than the logins, "inline" and "Quit" need a login first.
//
// Data file (data-set text, one dictionary; every key optional):
//   {
//     MainDomainName = example.test;          the greeting's and the answer's
//     Domains = (example.test, other.test);   routes into these are LOCAL
//     Stamp = "<1.2@example.test>";           fixed greeting stamp
//     NoStamp = YES;                          greeting without a stamp
//     RefuseLogins = YES;                     every login is refused
//     HonourInline = NO;                      keep two-line data replies
//     DropOn = Route;                         close, unanswered, on this word
//     HangOn = MainDomainName;                from this word on, answer nothing
//     StrayBefore = Route;                    "* notice" before the first answer
//     HoldMs = 3000;                          hold each connection silently, close
//     Errors = { Route = "512 route failure"; };  fixed reply for a word
//     Accounts = {
//       postmaster = { Password = secret; };
//       "alice@example.test" = { Password = x; Settings = { RealName = "A"; }; };
//     };
//     Routes = { "sales@example.test" = "alice@example.test"; };
//   }
// An address without a route answers as itself. An account is found by its
// exact name, and a name in the main domain also by its user part.
//
// In a test:   sim::CLIServer server(config);   // free loopback port
//              cgp::CLI cli("127.0.0.1", server.Port(), "postmaster", "pw", 0);
// By hand:     sim_cli --data sim/data/cli_server.data [--port 1106]
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct CLIServerConfig {
    struct Account {
        std::string password;
        std::string settings = "{}";   // data-set text of the effective settings
    };
    // What a test wants sent instead of the normal answer to one command word.
    struct RawReply {
        std::vector<std::string> writes;  // each is one send call
        unsigned repeat = 1;              // the writes are sent this many times
        bool close = false;               // close the connection afterwards
        unsigned pause_ms = 0;            // wait before each write (a slow peer)
    };

    std::string main_domain = "example.test";
    std::vector<std::string> domains = {"example.test"};
    std::map<std::string, Account> accounts;   // by login or account name
    std::map<std::string, std::string> routes; // address -> routed address
    std::string stamp;                 // empty: a fresh stamp per connection
    bool greeting_stamp = true;
    std::string before_greeting;       // raw bytes sent right before each greeting
    std::string after_greeting;        // raw bytes sent right after the greeting
    bool refuse_logins = false;
    bool honour_inline = true;
    std::string drop_on;               // command word (any case) that drops
    // Command word (any case) from which on the connection reads on but
    // answers nothing: a server that hangs.
    std::string hang_on;
    // Command word (any case), or "greeting", whose first answer on this
    // server, over all connections, follows stray_line: a line that is no
    // answer, before the real one.
    std::string stray_before;
    std::string stray_line = "* notice";
    // Not 0: stray_line also comes before every stray_every-th answer of
    // this server, counted over all connections and commands.
    unsigned stray_every = 0;
    // Milliseconds each connection is held, accepted but without a word
    // (no greeting), before it is closed: a proxy whose back end is down.
    unsigned hold_ms = 0;
    std::map<std::string, std::string> errors;  // word -> "CODE TEXT" reply
    std::map<std::string, RawReply> raw;        // word -> raw bytes (tests)
    // Raw bytes answering every command the server does not know, in place
    // of "500 Unknown command": lets a test script the reply to any command.
    std::string default_reply;
    bool record = true;                // keep what each connection sent
    // The address listened on, in host byte order: any of 127/8 is local,
    // so a test can tell which of two addresses a client reached.
    uint32_t listen_address = INADDR_LOOPBACK;
};

// Reads a data file in the format above; nullopt when the file is missing,
// does not parse, is not a dictionary or cannot be held in memory (logged
// as a parse that runs out of memory is). Unknown keys are ignored.
std::optional<CLIServerConfig> LoadCLIServerConfig(const std::string& path);

// Listens on config.listen_address (127.0.0.1) and serves every connection
// on a thread of its own until destroyed. Thread-safe; the configuration is
// fixed at construction.
class CLIServer {
public:
    // Port 0 picks a free ephemeral port. Throws zan::PortAlreadyUsedException
    // when the port cannot be bound.
    explicit CLIServer(CLIServerConfig config, uint16_t port = 0);
    // Closes the listener and every connection and joins their threads.
    ~CLIServer();
    CLIServer(const CLIServer&) = delete;
    CLIServer& operator=(const CLIServer&) = delete;

    uint16_t Port() const;
    // The bytes each connection has sent so far, in order of connection
    // (empty unless config.record).
    std::vector<std::string> Received() const;
    // Connections accepted so far.
    size_t Connections() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace sim
