// The CLI client's reply reading over any bytes a server may send: a
// loopback peer plays the server, sends a greeting and the login replies
// (or, for odd first bytes, only the input from the start, so the login is
// fuzzed too), then the input, a line at a time, and closes. The client runs the filter's
// commands until the replies run out. Nothing but the zan::Exception family
// may escape, and every reply read has a code and a trimmed text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "cgp/cli/cli.h"
#include "foundation/exception.h"

namespace {

// The listening socket of the pretend server and its port.
struct Listener {
    int descriptor = -1;
    uint16_t port = 0;
};

const Listener& TheListener()
{
    static const Listener* listener = [] {
        auto* l = new Listener;
        l->descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (l->descriptor < 0 || bind(l->descriptor, reinterpret_cast<sockaddr*>(&address), length) != 0
            || listen(l->descriptor, 4) != 0
            || getsockname(l->descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        l->port = ntohs(address.sin_port);
        return l;
    }();
    return *listener;
}

// Accepts one client and plays the input to it a line at a time: the first
// at once, then one for each line the client sends, or the next when the
// client has sent nothing for a moment (it waits for a data line). Sent all
// at once, every line after the greeting would be bytes that came unasked,
// and the client would stop there. Then closes the sending side and reads
// until the client has gone.
void Serve(const std::string& replies)
{
    const int client = accept(TheListener().descriptor, nullptr, nullptr);
    if (client < 0)
        std::abort();
    size_t next = 0;
    const auto sendLine = [&] {
        const size_t lf = replies.find('\n', next);
        const size_t end = lf == std::string::npos ? replies.size() : lf + 1;
        while (next < end) {
            const ssize_t n = send(client, replies.data() + next, end - next, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            next += static_cast<size_t>(n);
        }
        return true;
    };
    bool open = sendLine();
    while (open && next < replies.size()) {
        pollfd readable{client, POLLIN, 0};
        if (poll(&readable, 1, 2) <= 0) {
            open = sendLine();
            continue;
        }
        char buffer[4096];
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n && open; ++i)
            if (buffer[i] == '\n')
                open = sendLine();
    }
    shutdown(client, SHUT_WR);
    char buffer[4096];
    while (recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    close(client);
}

void CheckReply(const cgp::CLI& cli)
{
    const uint16_t code = cli.ReplyCode();
    const zan::string& text = cli.ReplyText();
    if (code == 0)
        std::abort();
    if ((code == 200 || code == 201) && text != "OK")
        std::abort();
    if (!text.empty() && (std::string(" \t\r\n").find(text.front()) != std::string::npos
                          || std::string(" \t\r\n").find(text.back()) != std::string::npos))
        std::abort();
}

void RunSession(uint16_t port)
{
    try {
        cgp::CLI cli("127.0.0.1", port, "user", "secret", 1, {.replyMs = 10000});
        // Each command takes at least one line, so the replies run out.
        for (unsigned step = 0;; ++step) {
            try {
                switch (step % 4) {
                case 0:
                    cli.MainDomainName();
                    break;
                case 1:
                    cli.Route("someone@example.com", true);
                    break;
                case 2:
                    cli.getAccountEffectiveSettings("someone@example.com");
                    break;
                case 3:
                    cli.ReadResponse(false);
                    cli.ReadData();
                    break;
                }
                CheckReply(cli);
            } catch (const cgp::CLIException& e) {
                if (e.Code() == 0 || e.Code() != cli.ReplyCode())
                    std::abort();
                CheckReply(cli);
            }
        }
    } catch (const zan::Exception&) {
        // The replies ran out or broke the protocol: the session is over.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string replies = input;
    if (size == 0 || (data[0] & 1) == 0)
        replies = "200 CommuniGate Pro CLI ready <1234.5678@example.com>\r\n200 OK\r\n200 OK\r\n" + input;
    std::thread server(Serve, replies);
    RunSession(TheListener().port);
    server.join();
    return 0;
}
