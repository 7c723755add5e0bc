// Test fixtures for socket code: a connected socket pair, a listener on a
// loopback port, and a writer that hands bytes over one read at a time.
// Nothing here reaches an address outside 127.0.0.0/8.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace zan_test {

// Two connected stream sockets; both are closed at the end unless released.
struct SocketPair {
    int ends[2] = {-1, -1};
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM, 0, ends); }
    ~SocketPair()
    {
        for (int end : ends)
            if (end >= 0)
                close(end);
    }
    // Hands end i over to a zan::sock, which then closes it.
    int Release(int i)
    {
        const int end = ends[i];
        ends[i] = -1;
        return end;
    }
    void ClosePeer()
    {
        close(ends[1]);
        ends[1] = -1;
    }
};

inline bool WriteAll(int descriptor, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(descriptor, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

inline std::string ReadAvailable(int descriptor)
{
    std::string got;
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return got;
        got.append(buffer, static_cast<size_t>(n));
    }
}

inline int Pending(int descriptor)
{
    int n = 0;
    if (ioctl(descriptor, FIONREAD, &n) != 0)
        return 0;
    return n;
}

// Writes bytes one at a time into `to`, each only after the reader on
// `reader` has taken the previous one, so every receive sees one byte.
// Stops waiting once `done` is set (the reader needs no more).
inline void FeedBytewise(int to, int reader, const std::string& bytes, const std::atomic<bool>& done)
{
    for (char c : bytes) {
        if (!WriteAll(to, std::string(1, c)))
            return;
        while (Pending(reader) > 0 && !done.load())
            std::this_thread::yield();
    }
}

inline sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline uint16_t LocalPort(int descriptor)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A TCP socket bound to 127.0.0.1 on a free port; listening when asked.
// Bound but not listening, it is a port that refuses connections.
struct LoopbackPort {
    int descriptor = -1;
    uint16_t port = 0;
    explicit LoopbackPort(bool listening)
    {
        descriptor = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = Loopback(0);
        bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (listening)
            listen(descriptor, 8);
        port = LocalPort(descriptor);
    }
    ~LoopbackPort()
    {
        if (descriptor >= 0)
            close(descriptor);
    }
    int AcceptOne() { return accept(descriptor, nullptr, nullptr); }
};

} // namespace zan_test
