// zan::sock: a thin value over one IPv4 socket descriptor (client and server
// side, time-outs, line reading), the resolved host record and a set of
// sockets for a readiness wait.
//
// Descriptor 0 means "no socket". A sock is copied member by member and the
// copy names the same descriptor; destroying a sock never closes it: only
// Close (called by the owner, or by a failed wait, send or receive) does.
// Time-outs are in milliseconds, 0 meaning "block"; the owner sets them.
// Operations with a `throws` flag throw a zan::SocketException family member
// when it is true and answer false (or an empty result) when it is false.
// One sock is used by one thread at a time; the statics may be called from
// any thread.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "foundation/ptr.h"
#include "foundation/string.h"

struct hostent;

namespace zan {

class sock_set;

class sock {
public:
    // A resolved host: official name, sorted aliases and IPv4 addresses in
    // host byte order (first octet most significant; never empty).
    class host_entry {
    public:
        // Copies the platform's record. A missing record, address list,
        // first address or name throws zan::UnableToResolveAddressException.
        explicit host_entry(const hostent* record);

        // The first address as dotted text.
        string Address() const;
        // Every address as dotted text, in order.
        std::vector<string> Addresses() const;

        string name;
        std::set<string> aliases;
        std::vector<unsigned> addresses;
    };

    // Longest line ReadLine accepts; a peer that sends more without a line
    // end is dropped instead of growing our memory.
    static constexpr size_t MaxLineLength = 1024 * 1024;
    // Bytes taken by one Receive.
    static constexpr size_t ReceiveChunk = 4096;

    // No socket, time-outs 0, blocking.
    sock() = default;
    // Wraps an open descriptor (assumed blocking), time-outs 0.
    explicit sock(int descriptor, uint32_t tag = 0) : m_descriptor(descriptor), m_tag(tag) {}

    // Process-wide socket start-up; always true. Cleanup only clears the flag.
    static bool Init();
    static void Cleanup();

    // Closes what the object held and opens a new TCP (or UDP) socket.
    // Failure: descriptor 0; zan::SocketException when throws.
    bool Create(bool udp, bool throws);
    // Sets or clears O_NONBLOCK (no system call when the mode is already
    // set). Failure: zan::SocketException when throws; mode unchanged.
    bool SetNonBlocking(bool on, bool throws);
    // Back to blocking, clears the line buffer, closes the descriptor when it
    // is above 2 (standard streams are never closed) and sets it to 0.
    // Never fails; a second call does nothing.
    void Close();

    // The IPv4 address for a dotted quad and a port. A dotted quad is four
    // decimal numbers from 0 to 255 joined by dots, nothing else ("127.1",
    // "0x7f.0.0.1" and blanks are refused); a leading zero is decimal, so
    // "127.0.0.010" is 127.0.0.10. Other text gives address 0, or
    // zan::SocketException "Invalid IP Address" when throws.
    static sockaddr_in MakeAddress(const string& text, uint16_t port, bool throws);
    // A dotted quad (as above) as an address in network byte order; 0 (or
    // the exception above) for other text.
    static uint32_t ParseAddress(const string& text, bool throws);
    // Dotted text of an address in network byte order.
    static string AddressText(uint32_t network_order);
    // Dotted text of an address in host byte order ("127.0.0.1").
    static string DottedQuad(uint32_t host_order);
    // Whether a connect call's result means "in progress".
    static bool InProgress(int result);

    // Connects, waiting at most the connect time-out when one is set.
    // Failure (refused, unreachable, timed out): zan::UnableToConnectException
    // (zan::ConnectTimedOutException when the time ran out) when throws. The
    // socket is closed only when the wait failed.
    bool Connect(const sockaddr_in& address, bool throws);
    // Sends the text (and CR LF when asked) completely, within the send
    // time-out when one is set. An empty text sends nothing. Failure closes
    // the socket: zan::ConnectionResetException (zan::TransferTimedOutException
    // when the time ran out) when throws. Never raises SIGPIPE.
    bool Send(const string& text, bool add_crlf, bool throws);
    // Replaces out with the 1..ReceiveChunk bytes of one receive, waiting at
    // most the receive time-out when one is set. Peer closed, error or time
    // out close the socket: zan::ConnectionResetException (for the time-out
    // zan::TransferTimedOutException) when throws, else out is emptied.
    bool Receive(string& out, bool throws);
    // One line ended by "\n", without it and without one final "\r"; bytes
    // after it wait for the next call. Fails as Receive, and also (closing)
    // when a line (its final "\r" counted) grows past MaxLineLength; line
    // is then empty.
    bool ReadLine(string& line, bool throws);
    // Waits until the descriptor is writable (for_writing) or readable.
    // Time-out or error closes the socket and gives false.
    bool Wait(unsigned ms, bool for_writing);
    // True when nothing became readable within ms; never closes.
    bool IsIdle(unsigned ms);

    // Binds to every local address on the port and listens (backlog 5).
    // Failure: zan::PortAlreadyUsedException when throws; stays open.
    bool Listen(uint16_t port, bool throws);
    // Accepts one connection into client (closing what it held) and fills
    // peer. False on failure; throws nothing.
    bool Accept(sock& client, sockaddr_in& peer);
    // Accept, then gives the client the receive time-out and admits it only
    // when its first (up to 3) bytes are ASCII letters; the bytes stay
    // unread. A refused client is closed: false, or
    // zan::InvalidSSLCertificateOrKeyException when throws. A client that
    // fails the peek is closed and gives false.
    bool AcceptPlain(sock& client, sockaddr_in& peer, unsigned receive_timeout, bool throws);
    // Copies up to n next bytes without consuming them, waiting up to the
    // receive time-out for all n; with no receive time-out out is empty and
    // nothing is read. Failure closes: zan::ConnectionResetException when
    // throws.
    bool PeekExactly(string& out, uint8_t n, bool throws);

    // Reverse look-up of a dotted quad (read as MakeAddress reads it). Other
    // text: zan::UnableToResolveAddressException "Invalid IP address"; no
    // record: the same class with its own name.
    // Without throws, failures give an empty handle. Thread-safe.
    static ptr<host_entry> ResolveAddress(const string& text, bool throws);
    // Look-up of a host name; fails as ResolveAddress. Thread-safe.
    static ptr<host_entry> ResolveName(const string& name, bool throws);

    // Waits up to ms for any member to become readable. True when the time
    // ran out; otherwise false with each member's flag set. Members without
    // a descriptor are never readable. A failing wait throws
    // zan::SocketException.
    static bool SelectReadable(sock_set& set, unsigned ms);

    int Descriptor() const { return m_descriptor; }
    uint32_t Tag() const { return m_tag; }
    unsigned ConnectTimeout() const { return m_connect_timeout; }
    unsigned SendTimeout() const { return m_send_timeout; }
    unsigned ReceiveTimeout() const { return m_receive_timeout; }
    void SetConnectTimeout(unsigned ms) { m_connect_timeout = ms; }
    void SetSendTimeout(unsigned ms) { m_send_timeout = ms; }
    void SetReceiveTimeout(unsigned ms) { m_receive_timeout = ms; }

private:
    // Closes and throws (when throws) the given exception type; gives false.
    template <class E>
    bool Fail(bool throws);

    bool m_non_blocking = false;
    unsigned m_connect_timeout = 0;
    unsigned m_send_timeout = 0;
    unsigned m_receive_timeout = 0;
    int m_descriptor = 0;
    uint32_t m_tag = 0;
    string m_line_buffer;
};

// Copies of sockets with a readable flag each, for sock::SelectReadable.
class sock_set {
public:
    using member = std::pair<sock, bool>;

    explicit sock_set(const sock& one);
    sock_set(const sock& one, const sock& two);
    explicit sock_set(const std::vector<sock>& socks);

    // The member's flag / socket; an index at or past the size throws
    // std::out_of_range.
    bool Readable(uint8_t index) const { return m_members.at(index).second; }
    const sock& Socket(uint8_t index) const { return m_members.at(index).first; }

    size_t size() const { return m_members.size(); }
    std::vector<member>::iterator begin() { return m_members.begin(); }
    std::vector<member>::iterator end() { return m_members.end(); }
    std::vector<member>::const_iterator begin() const { return m_members.begin(); }
    std::vector<member>::const_iterator end() const { return m_members.end(); }

private:
    std::vector<member> m_members;
};

} // namespace zan
