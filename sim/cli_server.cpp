/*
 * Runs a scripted line-protocol server on a local TCP port so tests can drive a client against it.
 * The constructor binds and listens, then an acceptor thread starts one worker thread per
 * connection; each worker runs a Session that greets, reads lines and answers them from the
 * config. Everything the threads share sits in State: open descriptors, the worker list, the
 * recorded bytes and the connection count under its mutex, plus two atomics shared by all
 * sessions. Config settings inject faults: silence, dropped or hung connections, stray lines, raw
 * byte writes and canned errors. The destructor stops the acceptor and then every worker by
 * shutting their sockets down.
 */
#include "sim/cli_server.h"

#include "cgp/data/dataset.h"
#include "foundation/exception.h"
#include "foundation/md5.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <set>
#include <thread>

namespace sim {

namespace {

// Requests are single command lines; anything longer is not a client.
constexpr size_t kMaxRequestLine = 1 << 20;

// ASCII only and locale-independent: bytes outside A-Z pass through unchanged.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Splits off the first blank-separated word; the rest loses its leading blanks.
std::string NextWord(std::string& rest)
{
    // Only spaces separate words, so tabs stay inside a word; for "  USER  bob x" it returns
    // "USER" and leaves rest as "bob x", and an all-blank rest gives an empty word.
    size_t start = rest.find_first_not_of(' ');
    if (start == std::string::npos) {
        rest.clear();
        return {};
    }
    size_t end = rest.find(' ', start);
    std::string word = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t next = end == std::string::npos ? std::string::npos : rest.find_first_not_of(' ', end);
    rest = next == std::string::npos ? std::string() : rest.substr(next);
    return word;
}

std::string DomainOf(const std::string& address)
{
    size_t at = address.find('@');
    return at == std::string::npos ? std::string() : Lower(address.substr(at + 1));
}

} // namespace

struct CLIServer::State {
    struct Worker {
        std::thread thread;
        // Set by the worker when Serve returns, so Accept can join the thread without blocking and
        // then erase it.
        std::atomic<bool> done{false};
    };

    CLIServerConfig config;
    int listen_fd = -1;
    uint16_t port = 0;
    std::thread acceptor;

    mutable std::mutex mutex;  // guards everything below
    bool stopping = false;
    std::set<int> open_fds;
    std::list<Worker> workers;
    // One entry per connection, indexed by accept order, and only filled when config.record is on.
    std::vector<std::string> received;
    size_t connections = 0;
    // exchange(true) lets the first session to reach a stray point send the stray line; every
    // other session skips it.
    std::atomic<bool> stray_sent{false};
    // Counts handled lines over all connections, so stray_every spreads across sessions.
    std::atomic<unsigned> answers{0};

    void Accept();
    void Serve(int fd, size_t index);
    void Record(size_t index, const char* bytes, size_t size)
    {
        if (!config.record)
            return;
        std::lock_guard lock(mutex);
        // Locked because workers append concurrently while Received may be copying the vector.
        received[index].append(bytes, size);
    }
};

namespace {

// One client: its line reader and the protocol state of its session.
class Session {
public:
    Session(CLIServer::State& state, int fd, size_t index, std::string stamp)
        : m_state(state), m_config(state.config), m_fd(fd), m_index(index), m_stamp(std::move(stamp))
    {
    }

    void Run()
    {
        // A holding session never sends a greeting and answers nothing.
        if (m_config.hold_ms != 0) {
            Hold();
            return;
        }
        std::string greeting = "200 " + m_config.main_domain + " simulated CLI ready";
        if (m_config.greeting_stamp)
            greeting += " " + m_stamp;
        std::string stray;
        // stray_before set to "greeting" puts the stray line ahead of everything; all parts then
        // go out in a single Send.
        if (Lower(m_config.stray_before) == "greeting" && !m_state.stray_sent.exchange(true))
            stray = m_config.stray_line + "\r\n";
        if (!Send(stray + m_config.before_greeting + greeting + "\r\n" + m_config.after_greeting))
            return;
        std::string line;
        // Ends when the client closes, a read fails, a line grows too long, or Handle asks to
        // close.
        while (ReadLine(line) && Handle(line)) {
        }
    }

private:
    bool Send(const std::string& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a closed peer into an error return rather than SIGPIPE; partial
            // sends loop until every byte is out.
            ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }

    bool Reply(const std::string& line) { return Send(line + "\r\n"); }

    // Says nothing for hold_ms, reading (and recording) what the client
    // sends; ends early when the client closes or the server stops.
    void Hold()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_config.hold_ms);
        for (;;) {
            // Rounding up keeps the hold from ending up to a millisecond early, which truncation
            // to 0 would cause.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return;
            pollfd waiting{m_fd, POLLIN, 0};
            const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return;
            if (ready == 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            m_state.Record(m_index, chunk, static_cast<size_t>(n));
        }
    }

    bool DataReply(const std::string& data)
    {
        // After an honoured INLINE the data shares the status line ("201 data"); otherwise it
        // follows a separate "200 OK" line.
        if (m_inline)
            return Reply("201 " + data);
        return Send("200 OK\r\n" + data + "\r\n");
    }

    bool ReadLine(std::string& line)
    {
        for (;;) {
            // Only LF ends a line, and one CR before it is dropped; bytes after the LF stay
            // buffered for the next call, and a partial line is lost when the peer closes.
            size_t lf = m_buffer.find('\n');
            if (lf != std::string::npos) {
                line = m_buffer.substr(0, lf);
                m_buffer.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return true;
            }
            // Over kMaxRequestLine bytes with no LF closes the connection.
            if (m_buffer.size() > kMaxRequestLine)
                return false;
            char chunk[4096];
            ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            // Bytes are recorded as they arrive, before any line splitting, so Received shows the
            // raw stream.
            m_state.Record(m_index, chunk, static_cast<size_t>(n));
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    const CLIServerConfig::Account* FindAccount(const std::string& name) const
    {
        auto found = m_config.accounts.find(name);
        if (found == m_config.accounts.end())
            found = m_config.accounts.find(Lower(name));
        if (found == m_config.accounts.end() && DomainOf(name) == Lower(m_config.main_domain))
            found = m_config.accounts.find(Lower(name.substr(0, name.find('@'))));
        return found == m_config.accounts.end() ? nullptr : &found->second;
    }

    bool Login(const std::string& name, bool accepted)
    {
        // refuse_logins refuses even a correct password.
        if (!accepted || m_config.refuse_logins)
            return Reply("515 Incorrect user name or password");
        m_logged_in = true;
        return Reply("200 " + name + " logged in");
    }

    // Answers one request line; false when the connection is to be closed.
    bool Handle(const std::string& line)
    {
        // Checks run in a fixed order: drop, hang, stray lines, raw writes, canned errors, then
        // the built-in commands. A raw or error entry therefore overrides even QUIT.
        std::string rest = line;
        std::string word = Lower(NextWord(rest));
        if (!m_config.drop_on.empty() && word == Lower(m_config.drop_on))
            return false;
        if (!m_config.hang_on.empty() && word == Lower(m_config.hang_on))
            m_hanging = true;
        // Once hanging, every later line is still read and recorded but never answered.
        if (m_hanging)
            return true;
        if (!m_config.stray_before.empty() && word == Lower(m_config.stray_before)
            && !m_state.stray_sent.exchange(true) && !Reply(m_config.stray_line))
            return false;
        // With stray_every 3, the stray line precedes the third, sixth and later counted lines,
        // counted across all connections.
        if (m_config.stray_every != 0 && ++m_state.answers % m_config.stray_every == 0 && !Reply(m_config.stray_line))
            return false;
        for (const auto& [key, raw] : m_config.raw) {
            if (Lower(key) != word)
                continue;
            // The first matching raw key wins; its writes go out repeat times, each after
            // pause_ms, and close decides whether the connection ends.
            for (unsigned i = 0; i < raw.repeat; ++i)
                for (const std::string& bytes : raw.writes) {
                    if (raw.pause_ms != 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(raw.pause_ms));
                    if (!Send(bytes))
                        return false;
                }
            return !raw.close;
        }
        for (const auto& [key, reply] : m_config.errors)
            if (Lower(key) == word)
                return Reply(reply);

        if (word == "quit") {
            // The reply's result is ignored because the connection closes anyway.
            Reply("200 goodbye");
            return false;
        }
        if (word == "user") {
            std::string name = NextWord(rest);
            const auto* account = FindAccount(name);
            // USER only checks that the account exists; the password is checked later against the
            // remembered name.
            if (!account || m_config.refuse_logins)
                return Reply("512 Unknown user name");
            m_pending_user = name;
            return Reply("300 Enter password");
        }
        if (word == "pass") {
            const auto* account = FindAccount(m_pending_user);
            // The password is the whole rest of the line, inner spaces included. Without an
            // earlier USER, the lookup uses an empty name.
            bool accepted = account && account->password == rest;
            return Login(m_pending_user, accepted);
        }
        if (word == "apop") {
            std::string name = NextWord(rest);
            std::string digest = NextWord(rest);
            const auto* account = FindAccount(name);
            bool accepted = false;
            // The expected digest is the hex MD5 of the stamp followed by the password, compared
            // with the client's digest lowercased. It needs greeting_stamp, since otherwise the
            // client never saw the stamp.
            if (account && m_config.greeting_stamp) {
                zan::md5 md5;
                md5.Update(m_stamp + account->password);
                accepted = zan::md5::ToHex(md5.Final()) == Lower(digest);
            }
            return Login(name, accepted);
        }
        if (word == "auth") {
            if (Lower(NextWord(rest)) != "webuser")
                return Reply("500 Unknown authentication method");
            std::string name = NextWord(rest);
            const auto* account = FindAccount(name);
            return Login(name, account && account->password == rest);
        }
        if (word == "inline") {
            // With honour_inline off, INLINE still gets "200 OK" but replies keep the two-line
            // form.
            m_inline = m_config.honour_inline;
            return Reply("200 OK");
        }
        // Every command below this point needs a successful login.
        if (!m_logged_in)
            return Reply("520 Login first");
        if (word == "maindomainname")
            return DataReply(cgp::DataSet::Quote(m_config.main_domain));
        if (word == "route") {
            std::string address = NextWord(rest);
            if (address.empty())
                return Reply("500 Address expected");
            auto route = m_config.routes.find(address);
            if (route == m_config.routes.end())
                route = m_config.routes.find(Lower(address));
            // An address with no route entry routes to itself. It is LOCAL when its domain matches
            // any configured domain case-insensitively.
            std::string routed = route == m_config.routes.end() ? address : route->second;
            bool local = false;
            for (const std::string& domain : m_config.domains)
                local = local || Lower(domain) == DomainOf(routed);
            return DataReply(std::string("(") + (local ? "LOCAL" : "SMTP") + "," + cgp::DataSet::Quote(routed) + ")");
        }
        if (word == "getaccounteffectivesettings") {
            const auto* account = FindAccount(NextWord(rest));
            if (!account)
                return Reply("512 Unknown account");
            return DataReply(account->settings);
        }
        // default_reply goes out byte for byte, with no CRLF added.
        if (!m_config.default_reply.empty())
            return Send(m_config.default_reply);
        return Reply("500 Unknown command");
    }

    CLIServer::State& m_state;
    const CLIServerConfig& m_config;
    int m_fd;
    size_t m_index;
    std::string m_stamp;
    std::string m_buffer;
    std::string m_pending_user;
    bool m_logged_in = false;
    bool m_inline = false;
    bool m_hanging = false;
};

} // namespace

void CLIServer::State::Accept()
{
    for (;;) {
        int fd = ::accept(listen_fd, nullptr, nullptr);
        // The lock is taken before stopping is checked, so no descriptor can be added after the
        // destructor has shut the open ones down.
        std::unique_lock lock(mutex);
        if (stopping) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (fd < 0) {
            // Out of descriptors or a client gone before accept: pause
            // rather than spin.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Reap the threads of connections that have ended.
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->done) {
                it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
        // Each write leaves at once, so that tests that split a reply over
        // two writes see two segments, without waiting for an ACK.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        open_fds.insert(fd);
        size_t index = connections++;
        // The received slot is created under the same lock that hands out index, so Record never
        // indexes past the vector.
        if (config.record)
            received.emplace_back();
        Worker& worker = workers.emplace_back();
        // std::list keeps the worker's address stable while other entries are added or erased;
        // this entry is erased only after done is set.
        worker.thread = std::thread([this, fd, index, &worker] {
            // Without recording every session passes index 0, which Record then ignores.
            Serve(fd, config.record ? index : 0);
            worker.done = true;
        });
    }
}

void CLIServer::State::Serve(int fd, size_t index)
{
    static std::atomic<unsigned long> counter{0};
    std::string stamp = config.stamp;
    if (stamp.empty())
        stamp = "<" + std::to_string(::getpid()) + "." + std::to_string(++counter) + "@" + config.main_domain + ">";
    Session(*this, fd, index, stamp).Run();
    std::lock_guard lock(mutex);
    open_fds.erase(fd);
    ::close(fd);
}

CLIServer::CLIServer(CLIServerConfig config, uint16_t port) : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.config = std::move(config);
    s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.listen_fd < 0)
        throw zan::SocketException();
    int one = 1;
    ::setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // listen_address is in host byte order. A port of 0 lets the kernel choose, and getsockname
    // reads back the port actually bound.
    address.sin_addr.s_addr = htonl(s.config.listen_address);
    socklen_t length = sizeof address;
    if (::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(s.listen_fd, 16) != 0
        || ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(s.listen_fd);
        // Any failure of bind, listen or getsockname raises this one exception.
        throw zan::PortAlreadyUsedException();
    }
    s.port = ntohs(address.sin_port);
    // The acceptor starts only once the socket is listening and the port is known.
    s.acceptor = std::thread([&s] { s.Accept(); });
}

CLIServer::~CLIServer()
{
    State& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        // Shutting down under the lock means no descriptor is added afterwards; workers blocked in
        // recv or poll then see the close and return.
        s.stopping = true;
        // Shutting a socket down wakes the thread blocked on it.
        ::shutdown(s.listen_fd, SHUT_RDWR);
        for (int fd : s.open_fds)
            ::shutdown(fd, SHUT_RDWR);
    }
    // The acceptor is joined first, so the worker list no longer changes while the workers are
    // joined.
    s.acceptor.join();
    ::close(s.listen_fd);
    for (auto& worker : s.workers)
        worker.thread.join();
}

uint16_t CLIServer::Port() const
{
    return m_state->port;
}

std::vector<std::string> CLIServer::Received() const
{
    std::lock_guard lock(m_state->mutex);
    // Returns a copy, taken under the lock, since workers may still be appending.
    return m_state->received;
}

size_t CLIServer::Connections() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->connections;
}

} // namespace sim
