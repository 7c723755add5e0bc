/*
 * Tests zan::sock over local socket pairs and loopback TCP ports. It covers line reading with its
 * line-end rules and length cap, receive and send with time-outs and a vanished peer, closing,
 * strict dotted-quad parsing, connecting, listening and accepting, waits, readable sets and name
 * resolution. Many failures are tried through both the throwing and the false-returning form of a
 * call, and each check leaves Descriptor() at 0. Writers that would block without a reader run on
 * their own threads, which are joined before their pair goes out of scope.
 */
#include "foundation/sock.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/exception.h"
#include "tests/foundation/loopback.h"

using zan::sock;
using zan_test::FeedBytewise;
using zan_test::LoopbackPort;
using zan_test::ReadAvailable;
using zan_test::SocketPair;
using zan_test::WriteAll;

namespace {

// A zan::sock over one end of a socket pair; the raw other end is `peer`.
struct SockOverPair : ::testing::Test {
    // Declared first because local and peer are initialized from it, in member order.
    SocketPair pair;
    // Release hands end 0 to local, and local's Close in the destructor is what closes it.
    sock local{pair.Release(0)};
    int peer = pair.ends[1];
    ~SockOverPair() override { local.Close(); }
};

// F_GETFD fails with -1 on a descriptor that isn't open.
bool IsOpen(int descriptor)
{
    return fcntl(descriptor, F_GETFD) != -1;
}

// ---- line reading ----

struct LineCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

// An LF ends a line and one CR just before it is dropped. Every other CR and any NUL stays data,
// so "ab\r\r\n" reads back as "ab\r".
const LineCase line_cases[] = {
    {"crlf and lf", "ab\r\ncd\n", {"ab", "cd"}},
    {"only one final cr goes", "ab\r\r\n", {"ab\r"}},
    {"lone lf is an empty line", "\n", {""}},
    {"inner cr is data", "a\rb\n", {"a\rb"}},
    {"nul bytes are data", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    {"empty lines", "\r\n\r\nx\n", {"", "", "x"}},
};

TEST_F(SockOverPair, ReadLineWholeInput)
{
    // All cases share one socket; each case's lines are read back before the next case is written,
    // so the cases never run together.
    for (const LineCase& c : line_cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAll(peer, c.bytes));
        for (const std::string& expected : c.lines) {
            zan::string line;
            ASSERT_TRUE(local.ReadLine(line, true));
            EXPECT_EQ(line, expected);
        }
    }
}

TEST(SockReadLine, OneByteAtATime)
{
    for (const LineCase& c : line_cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        const int reader = pair.ends[0];
        sock local(pair.Release(0));
        std::atomic<bool> done{false};
        // FeedBytewise also gets the reader's descriptor, and done tells it to stop; the read loop
        // ends after the expected count or at the first failed read.
        std::thread writer(FeedBytewise, pair.ends[1], reader, c.bytes, std::cref(done));
        std::vector<std::string> got;
        zan::string line;
        for (size_t i = 0; i < c.lines.size() && local.ReadLine(line, false); ++i)
            got.push_back(line);
        done = true;
        writer.join();
        EXPECT_EQ(got, c.lines);
        local.Close();
    }
}

TEST_F(SockOverPair, ReadLineKeepsTheRestForTheNextCall)
{
    // The "tw" left after the first line stays buffered and is joined with "o\r\n" on the next
    // call.
    ASSERT_TRUE(WriteAll(peer, "one\ntw"));
    zan::string line;
    ASSERT_TRUE(local.ReadLine(line, true));
    EXPECT_EQ(line, "one");
    ASSERT_TRUE(WriteAll(peer, "o\r\n"));
    ASSERT_TRUE(local.ReadLine(line, true));
    EXPECT_EQ(line, "two");
}

TEST_F(SockOverPair, ReadLineCrLfAcrossReceiveChunks)
{
    // The CR is the last byte of the first 4096-byte receive.
    const std::string first(sock::ReceiveChunk - 1, 'x');
    // The first ReceiveChunk minus 1 x's plus the CR fill one receive; the LF must still end that
    // line and not count as an empty line.
    ASSERT_TRUE(WriteAll(peer, first + "\r\nnext\n"));
    zan::string line;
    ASSERT_TRUE(local.ReadLine(line, true));
    EXPECT_EQ(line, first);
    ASSERT_TRUE(local.ReadLine(line, true));
    EXPECT_EQ(line, "next");
}

TEST(SockReadLine, LineCap)
{
    struct {
        size_t length;
        bool accepted;
    } cases[] = {{sock::MaxLineLength, true}, {sock::MaxLineLength + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        SocketPair pair;
        sock local(pair.Release(0));
        const int peer = pair.ends[1];
        // The writer may be cut off when the reader gives up.
        std::thread writer([&] { WriteAll(peer, std::string(c.length, 'a') + "\n"); });
        zan::string line;
        if (c.accepted) {
            ASSERT_TRUE(local.ReadLine(line, true));
            EXPECT_EQ(line.size(), c.length);
        } else {
            EXPECT_THROW(local.ReadLine(line, true), zan::ConnectionResetException);
            EXPECT_TRUE(line.empty());
            EXPECT_EQ(local.Descriptor(), 0);
        }
        // Closing the peer frees a writer still blocked after the reader gave up.
        pair.ClosePeer();
        writer.join();
        local.Close();
    }
}

// ---- receive ----

TEST_F(SockOverPair, ReceiveTakesOneChunkWithNulBytes)
{
    // One 'z' among NUL bytes shows that the first Receive returns exactly one chunk, NULs
    // included, replacing "old"; the second returns the last 10 bytes.
    std::string bytes(sock::ReceiveChunk + 10, '\0');
    bytes[1] = 'z';
    ASSERT_TRUE(WriteAll(peer, bytes));
    zan::string out = "old";
    ASSERT_TRUE(local.Receive(out, true));
    EXPECT_EQ(out, bytes.substr(0, sock::ReceiveChunk));
    ASSERT_TRUE(local.Receive(out, true));
    EXPECT_EQ(out, bytes.substr(sock::ReceiveChunk));
}

// A closed peer, or a time-out on a silent one, makes Receive return false with the output cleared
// or throw ConnectionResetException. Either way the descriptor is closed and Descriptor() reads 0.
TEST(SockReceive, PeerClosedOrSilentClosesTheSocket)
{
    struct {
        const char* name;
        bool close_peer;
        unsigned timeout;
        bool throws;
    } cases[] = {
        {"peer closed, result", true, 0, false},
        {"peer closed, exception", true, 0, true},
        {"peer closed, with time-out", true, 5000, false},
        {"silent peer, time-out", false, 30, false},
        {"silent peer, time-out, exception", false, 30, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        const int raw = pair.ends[0];
        sock local(pair.Release(0));
        local.SetReceiveTimeout(c.timeout);
        if (c.close_peer)
            pair.ClosePeer();
        zan::string out = "old";
        if (c.throws) {
            // A time-out is a reset of its own class, so callers can tell it.
            try {
                local.Receive(out, true);
                ADD_FAILURE() << "received";
            } catch (const zan::ConnectionResetException& e) {
                // The time-out class is expected exactly when the peer stayed open.
                EXPECT_EQ(dynamic_cast<const zan::TransferTimedOutException*>(&e) != nullptr, !c.close_peer);
            }
        } else {
            EXPECT_FALSE(local.Receive(out, false));
            EXPECT_TRUE(out.empty());
        }
        EXPECT_EQ(local.Descriptor(), 0);
        EXPECT_FALSE(IsOpen(raw));
    }
}

TEST_F(SockOverPair, ReceiveWithTimeoutGetsDataThatComes)
{
    // The 10-second limit only bounds the wait; the late write must still be received.
    local.SetReceiveTimeout(10000);
    std::thread writer([&] { WriteAll(peer, "late"); });
    zan::string out;
    EXPECT_TRUE(local.Receive(out, true));
    EXPECT_EQ(out, "late");
    writer.join();
}

TEST(SockReceive, ClosedSocketNeverReadsStandardInput)
{
    // A default sock must fail at once rather than read descriptor 0.
    sock none;
    zan::string out;
    EXPECT_FALSE(none.Receive(out, false));
    EXPECT_THROW(none.Receive(out, true), zan::ConnectionResetException);
}

// A descriptor number past the old fixed select set size still waits
// correctly.
TEST(SockReceive, HighDescriptorNumber)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const int target = 1500;
    // Below the target, the soft limit is raised to at most 2048 and read back; if it is still too
    // low, the test is skipped.
    if (limit.rlim_cur <= static_cast<rlim_t>(target)) {
        rlimit raised = limit;
        raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2048);
        setrlimit(RLIMIT_NOFILE, &raised);
        getrlimit(RLIMIT_NOFILE, &raised);
        if (raised.rlim_cur <= static_cast<rlim_t>(target))
            GTEST_SKIP() << "descriptor limit too low";
    }
    SocketPair pair;
    // F_DUPFD returns the lowest free descriptor at or above 1500; the sock owns that duplicate,
    // while the pair keeps its own ends.
    const int high = fcntl(pair.ends[0], F_DUPFD, target);
    ASSERT_GE(high, target);
    sock local(high);
    // Both time-outs are set, so the read and the send go through the waiting path with the high
    // descriptor.
    local.SetReceiveTimeout(10000);
    local.SetSendTimeout(10000);
    ASSERT_TRUE(WriteAll(pair.ends[1], "hello\n"));
    zan::string line;
    EXPECT_TRUE(local.ReadLine(line, true));
    EXPECT_EQ(line, "hello");
    EXPECT_TRUE(local.Send("back", false, true));
    EXPECT_EQ(ReadAvailable(pair.ends[1]), "back");
    local.Close();
}

// ---- send ----

TEST_F(SockOverPair, SendEmptyTextAndLineEnd)
{
    // Empty text without a line end sends no bytes; with one, it sends just CR LF.
    EXPECT_TRUE(local.Send("", false, true));
    EXPECT_EQ(zan_test::Pending(peer), 0);
    EXPECT_TRUE(local.Send("", true, true));
    EXPECT_EQ(ReadAvailable(peer), "\r\n");
    EXPECT_TRUE(local.Send("QUIT", true, true));
    EXPECT_EQ(ReadAvailable(peer), "QUIT\r\n");
}

TEST(SockSend, ClosedPeerFailsWithoutKillingTheProcess)
{
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws);
        SocketPair pair;
        sock local(pair.Release(0));
        // Sends to a closed peer fail, by a false result or a ConnectionResetException, and close
        // the socket.
        pair.ClosePeer();
        // Without protection this raises SIGPIPE and ends the test run.
        if (throws)
            EXPECT_THROW(local.Send("data", true, true), zan::ConnectionResetException);
        else
            EXPECT_FALSE(local.Send("data", true, false));
        EXPECT_EQ(local.Descriptor(), 0);
    }
}

TEST(SockSend, ClosedPeerOverTcp)
{
    LoopbackPort listener(true);
    sock client;
    ASSERT_TRUE(client.Create(false, true));
    ASSERT_TRUE(client.Connect(zan_test::Loopback(listener.port), true));
    // The server side is closed without reading. Early sends may still be taken locally, so up to
    // 1000 sends of 1 KiB are tried until one fails.
    close(listener.AcceptOne());
    // The first sends may still be accepted locally; one fails once the
    // reset is back.
    bool failed = false;
    for (int i = 0; i < 1000 && !failed; ++i)
        failed = !client.Send(std::string(1024, 'x'), false, false);
    EXPECT_TRUE(failed);
    EXPECT_EQ(client.Descriptor(), 0);
}

TEST(SockSend, LargeTextGoesOutCompletely)
{
    for (unsigned timeout : {0u, 20000u}) {
        SCOPED_TRACE(timeout);
        SocketPair pair;
        sock local(pair.Release(0));
        local.SetSendTimeout(timeout);
        // 3 MiB plus 7 bytes, far more than one write moves, so Send must loop over partial
        // writes; it is tried both with and without a send time-out.
        std::string text(3 * 1024 * 1024 + 7, '\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>(i * 31 + i / 4096);
        std::string received;
        const int peer = pair.ends[1];
        std::thread reader([&] {
            char buffer[65536];
            // Reads until the text plus CR LF has arrived, or the stream ends.
            while (received.size() < text.size() + 2) {
                const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                received.append(buffer, static_cast<size_t>(n));
            }
        });
        EXPECT_TRUE(local.Send(text, true, true));
        reader.join();
        // Compares with == so that a failure doesn't print megabytes.
        EXPECT_TRUE(received == text + "\r\n");
        local.Close();
    }
}

TEST(SockSend, TimeoutWhenThePeerNeverReads)
{
    SocketPair pair;
    sock local(pair.Release(0));
    // Nobody reads the peer, so within 50 ms the buffers fill and Send throws
    // TransferTimedOutException and closes the socket.
    local.SetSendTimeout(50);
    // Far more than the socket buffers hold.
    EXPECT_THROW(local.Send(std::string(32 * 1024 * 1024, 'x'), false, true), zan::TransferTimedOutException);
    EXPECT_EQ(local.Descriptor(), 0);
}

// ---- close ----

TEST(SockClose, StandardStreamsAreNeverClosed)
{
    for (int descriptor : {0, 1, 2}) {
        SCOPED_TRACE(descriptor);
        const bool was_open = IsOpen(descriptor);
        // A sock over 0, 1 or 2 resets to 0 on Close, but the stream stays exactly as open as it
        // was.
        sock s(descriptor);
        s.Close();
        EXPECT_EQ(s.Descriptor(), 0);
        EXPECT_EQ(IsOpen(descriptor), was_open);
    }
}

TEST(SockClose, ClosesOnceAndCopiesShareTheDescriptor)
{
    SocketPair pair;
    const int raw = pair.ends[0];
    sock local(pair.Release(0));
    // A copy holds the same descriptor number; closing through one closes the real descriptor, and
    // a second Close changes nothing.
    sock copy = local;
    EXPECT_EQ(copy.Descriptor(), raw);
    local.Close();
    EXPECT_EQ(local.Descriptor(), 0);
    EXPECT_FALSE(IsOpen(raw));
    local.Close();
    EXPECT_EQ(local.Descriptor(), 0);
}

// ---- addresses ----

TEST(SockAddress, ParseAndPrint)
{
    struct {
        std::string text;
        bool valid;
        uint32_t host_order;
    } cases[] = {
        {"127.0.0.1", true, 0x7F000001}, {"10.1.2.3", true, 0x0A010203}, {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        // A leading zero is decimal, never octal: the host written is reached.
        {"127.0.0.010", true, 0x7F00000A}, {"192.168.001.010", true, 0xC0A8010A},
        {"000.000.000.000", true, 0},
        {"localhost", false, 0}, {"", false, 0}, {"1.2.3.4.5", false, 0}, {"256.1.1.1", false, 0},
        {"1.2.3.256", false, 0},
        // The C library's other forms: short, hex, octal past 3 digits.
        {"127.1", false, 0}, {"1.2.3", false, 0}, {"2130706433", false, 0}, {"0x7f.0.0.1", false, 0},
        {"0x7F000001", false, 0}, {"1.2.3.0004", false, 0}, {"0127.0.0.1", false, 0},
        // Empty parts, signs, blanks, and what a C reader stops at.
        {"1..2.3", false, 0}, {".1.2.3", false, 0}, {"127.0.0.1.", false, 0}, {"127.0.0.", false, 0},
        {"+1.2.3.4", false, 0}, {"1.-2.3.4", false, 0}, {" 127.0.0.1", false, 0}, {"127.0.0.1 ", false, 0},
        {"127.0. 0.1", false, 0}, {"127.0.0.1\n", false, 0}, {"127.0.0.1 x", false, 0},
        {std::string("127.0.0.1\0x", 11), false, 0}, {"\xD9\xA1.2.3.4", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // MakeAddress always fills the family and port; invalid text gives address 0. ParseAddress
        // returns the address in network order.
        const sockaddr_in address = sock::MakeAddress(c.text, 106, false);
        EXPECT_EQ(address.sin_family, AF_INET);
        EXPECT_EQ(ntohs(address.sin_port), 106);
        EXPECT_EQ(ntohl(address.sin_addr.s_addr), c.host_order);
        EXPECT_EQ(ntohl(sock::ParseAddress(c.text, false)), c.host_order);
        if (c.valid) {
            EXPECT_NO_THROW(sock::MakeAddress(c.text, 1, true));
            // AddressText takes a network-order address and DottedQuad a host-order one; both must
            // print the same text.
            EXPECT_EQ(sock::AddressText(address.sin_addr.s_addr), sock::DottedQuad(c.host_order));
        } else {
            try {
                sock::MakeAddress(c.text, 1, true);
                ADD_FAILURE() << "no exception";
            } catch (const zan::SocketException& e) {
                EXPECT_EQ(e.Message(), "Invalid IP Address");
                // The throwing forms use SocketException with code 0 and the same message for
                // every kind of bad text.
                EXPECT_EQ(e.Code(), 0);
            }
            EXPECT_THROW(sock::ParseAddress(c.text, true), zan::SocketException);
        }
    }
    EXPECT_EQ(sock::DottedQuad(0x7F000001), "127.0.0.1");
    EXPECT_EQ(sock::DottedQuad(0), "0.0.0.0");
    // Host-order 0xFFFEFD0A prints byte by byte from the top: FF, FE, FD and 0A become
    // 255.254.253.10.
    EXPECT_EQ(sock::DottedQuad(0xFFFEFD0A), "255.254.253.10");
}

// ---- connect ----

TEST(SockConnect, ListeningAndClosedPorts)
{
    LoopbackPort listening(true);
    LoopbackPort refusing(false);
    // Each round tries both connect paths, without and with a connect time-out.
    for (unsigned timeout : {0u, 10000u}) {
        SCOPED_TRACE(timeout);
        sock client;
        client.SetConnectTimeout(timeout);
        ASSERT_TRUE(client.Create(false, true));
        EXPECT_TRUE(client.Connect(zan_test::Loopback(listening.port), true));
        const int server_side = listening.AcceptOne();
        EXPECT_TRUE(client.Send("hi", false, true));
        char got[2];
        // MSG_WAITALL blocks until both sent bytes are in.
        EXPECT_EQ(recv(server_side, got, 2, MSG_WAITALL), 2);
        close(server_side);
        client.Close();

        // A fresh socket for each attempt at the refusing port; the non-throwing form returns
        // false and the throwing one raises UnableToConnectException.
        ASSERT_TRUE(client.Create(false, true));
        EXPECT_FALSE(client.Connect(zan_test::Loopback(refusing.port), false));
        ASSERT_TRUE(client.Create(false, true));
        EXPECT_THROW(client.Connect(zan_test::Loopback(refusing.port), true), zan::UnableToConnectException);
        client.Close();
    }
}

TEST(SockConnect, WithoutSocket)
{
    sock client;
    // Connect without Create fails in both forms.
    EXPECT_FALSE(client.Connect(sock::MakeAddress("127.0.0.1", 1, true), false));
    EXPECT_THROW(client.Connect(sock::MakeAddress("127.0.0.1", 1, true), true), zan::UnableToConnectException);
}

// ---- server side ----

TEST(SockServer, ListenAcceptAndTalk)
{
    sock server;
    ASSERT_TRUE(server.Create(false, true));
    // Port 0 lets the system pick a free port, which LocalPort reads back.
    ASSERT_TRUE(server.Listen(0, true));
    const uint16_t port = zan_test::LocalPort(server.Descriptor());

    sock client;
    ASSERT_TRUE(client.Create(false, true));
    ASSERT_TRUE(client.Connect(zan_test::Loopback(port), true));

    sock accepted;
    sockaddr_in peer{};
    ASSERT_TRUE(server.Accept(accepted, peer));
    EXPECT_GT(accepted.Descriptor(), 2);
    EXPECT_EQ(sock::AddressText(peer.sin_addr.s_addr), "127.0.0.1");
    // The peer port Accept reports is the client's own local port.
    EXPECT_EQ(ntohs(peer.sin_port), zan_test::LocalPort(client.Descriptor()));

    ASSERT_TRUE(client.Send("hello", true, true));
    zan::string line;
    ASSERT_TRUE(accepted.ReadLine(line, true));
    EXPECT_EQ(line, "hello");
    ASSERT_TRUE(accepted.Send("+OK", true, true));
    ASSERT_TRUE(client.ReadLine(line, true));
    EXPECT_EQ(line, "+OK");

    // The port is taken now.
    sock second;
    ASSERT_TRUE(second.Create(false, true));
    EXPECT_FALSE(second.Listen(port, false));
    // A second listener on a port already taken fails and throws PortAlreadyUsedException in the
    // throwing form.
    EXPECT_THROW(second.Listen(port, true), zan::PortAlreadyUsedException);

    second.Close();
    accepted.Close();
    client.Close();
    server.Close();
}

TEST(SockServer, AcceptPlain)
{
    // With a time-out, AcceptPlain looks at the client's first bytes. "HeLo x\r\n" is admitted,
    // while "\x16\x03\x01\x02" and "ab1" are refused; with time-out 0 nothing is checked. A client
    // gone before its first byte is refused with false even in the throwing form.
    struct {
        const char* name;
        std::string first_bytes;  // sent by the client before the check
        bool close_client;
        unsigned timeout;
        bool admitted;
    } cases[] = {
        {"word", "HeLo x\r\n", false, 10000, true},
        {"tls hello", "\x16\x03\x01\x02", false, 10000, false},
        {"digit", "ab1", false, 10000, false},
        {"no check without time-out", "\x16\x03\x01", false, 0, true},
        {"client gone before a byte", "", true, 10000, false},
    };
    sock server;
    ASSERT_TRUE(server.Create(false, true));
    ASSERT_TRUE(server.Listen(0, true));
    const uint16_t port = zan_test::LocalPort(server.Descriptor());
    for (const auto& c : cases) {
        for (bool throws : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (throws ? ", throws" : ""));
            sock client;
            ASSERT_TRUE(client.Create(false, true));
            ASSERT_TRUE(client.Connect(zan_test::Loopback(port), true));
            if (!c.first_bytes.empty()) {
                ASSERT_TRUE(client.Send(c.first_bytes, false, true));
            }
            if (c.close_client)
                client.Close();

            sock accepted;
            sockaddr_in peer{};
            bool result = false;
            // Only a refusal with the client still connected throws, as
            // InvalidSSLCertificateOrKeyException; every other case compares the returned flag.
            if (throws && !c.admitted && !c.close_client) {
                EXPECT_THROW(server.AcceptPlain(accepted, peer, c.timeout, true),
                             zan::InvalidSSLCertificateOrKeyException);
            } else {
                result = server.AcceptPlain(accepted, peer, c.timeout, throws);
                EXPECT_EQ(result, c.admitted);
            }
            if (c.admitted) {
                // An admitted socket keeps the check's time-out as its receive time-out.
                EXPECT_EQ(accepted.ReceiveTimeout(), c.timeout);
                zan::string out;
                ASSERT_TRUE(accepted.Receive(out, true));
                // The checked bytes are still there for the protocol.
                EXPECT_EQ(out, c.first_bytes);
            } else {
                EXPECT_EQ(accepted.Descriptor(), 0);
            }
            accepted.Close();
            client.Close();
        }
    }
    server.Close();
}

TEST_F(SockOverPair, PeekExactly)
{
    zan::string out = "old";
    // Without a receive time-out, PeekExactly returns true with the output cleared and reads
    // nothing.
    EXPECT_TRUE(local.PeekExactly(out, 3, true));  // no time-out: no look
    EXPECT_TRUE(out.empty());

    local.SetReceiveTimeout(10000);
    ASSERT_TRUE(WriteAll(peer, "abcdef"));
    EXPECT_TRUE(local.PeekExactly(out, 3, true));
    EXPECT_EQ(out, "abc");
    // The peeked bytes aren't consumed: Receive still gets all six.
    EXPECT_TRUE(local.Receive(out, true));
    EXPECT_EQ(out, "abcdef");

    // Fewer bytes than asked when the time runs out.
    local.SetReceiveTimeout(120);
    ASSERT_TRUE(WriteAll(peer, "x"));
    // When time runs out, the bytes that did come are returned, and the result is still true.
    EXPECT_TRUE(local.PeekExactly(out, 3, true));
    EXPECT_EQ(out, "x");
}

// ---- waits ----

TEST_F(SockOverPair, WaitAndIsIdle)
{
    // IsIdle holds while nothing is waiting; once a byte arrives, IsIdle(10000) reports false.
    EXPECT_TRUE(local.IsIdle(10));
    EXPECT_TRUE(local.Wait(10000, true));
    ASSERT_TRUE(WriteAll(peer, "x"));
    EXPECT_FALSE(local.IsIdle(10000));
    EXPECT_TRUE(local.Wait(10000, false));
    zan::string out;
    ASSERT_TRUE(local.Receive(out, true));
    // A wait that runs out closes.
    EXPECT_FALSE(local.Wait(10, false));
    EXPECT_EQ(local.Descriptor(), 0);
}

TEST(SockSet, SelectReadable)
{
    SocketPair a, b;
    sock first(a.Release(0)), second(b.Release(0));
    sock none;
    // The set may hold a closed sock; indexes follow the vector, so none sits at 1.
    zan::sock_set set(std::vector<sock>{first, none, second});

    // SelectReadable returns true when nothing became readable in time and false once something
    // did; Readable then tells which entry.
    EXPECT_TRUE(sock::SelectReadable(set, 10));
    ASSERT_TRUE(WriteAll(b.ends[1], "x"));
    EXPECT_FALSE(sock::SelectReadable(set, 10000));
    EXPECT_FALSE(set.Readable(0));
    EXPECT_FALSE(set.Readable(1));
    EXPECT_TRUE(set.Readable(2));
    EXPECT_EQ(set.Socket(2).Descriptor(), second.Descriptor());
    // An index past the set throws std::out_of_range in both Readable and Socket.
    EXPECT_THROW(set.Readable(3), std::out_of_range);
    EXPECT_THROW(set.Socket(3), std::out_of_range);

    zan::sock_set two(first, second);
    EXPECT_EQ(two.size(), 2u);
    EXPECT_THROW(two.Readable(2), std::out_of_range);
    first.Close();
    second.Close();
}

// ---- name resolution ----

TEST(SockResolve, HostRecordConversion)
{
    char name[] = "mail.example.test";
    char alias_b[] = "b", alias_a[] = "a";
    char* aliases[] = {alias_b, alias_a, alias_b, nullptr};
    // Bytes are in network order, so 127, 9, 8, 7 read back as 0x7F090807.
    unsigned char first[] = {127, 0, 0, 1}, second[] = {127, 9, 8, 7};
    char* addresses[] = {reinterpret_cast<char*>(first), reinterpret_cast<char*>(second), nullptr};
    hostent record{};
    record.h_name = name;
    record.h_aliases = aliases;
    record.h_addrtype = AF_INET;
    record.h_length = 4;
    record.h_addr_list = addresses;

    // Aliases go into a set, so the duplicate "b" collapses and the order is sorted. Addresses
    // keep their record order in host order; Address() prints the first one.
    sock::host_entry entry(&record);
    EXPECT_EQ(entry.name, "mail.example.test");
    EXPECT_EQ(entry.aliases, (std::set<zan::string>{"a", "b"}));
    EXPECT_EQ(entry.addresses, (std::vector<unsigned>{0x7F000001, 0x7F090807}));
    EXPECT_EQ(entry.Address(), "127.0.0.1");
    EXPECT_EQ(entry.Addresses(), (std::vector<zan::string>{"127.0.0.1", "127.9.8.7"}));

    record.h_aliases = nullptr;
    EXPECT_TRUE(sock::host_entry(&record).aliases.empty());

    char* no_addresses[] = {nullptr};
    // Copies of the valid record, each broken in one field: no address list, an empty list, no
    // name, or a non-IPv4 type; each of them, and a null record, throws.
    hostent broken[4] = {record, record, record, record};
    broken[0].h_addr_list = nullptr;
    broken[1].h_addr_list = no_addresses;
    broken[2].h_name = nullptr;
    broken[3].h_addrtype = AF_INET6;
    for (const hostent& bad : broken)
        EXPECT_THROW(sock::host_entry{&bad}, zan::UnableToResolveAddressException);
    EXPECT_THROW(sock::host_entry{nullptr}, zan::UnableToResolveAddressException);
}

TEST(SockResolve, LoopbackNamesAndBadText)
{
    // Assumes the test host maps localhost to 127.0.0.1.
    const ptr<sock::host_entry> by_name = sock::ResolveName("localhost", false);
    ASSERT_FALSE(by_name.null());
    EXPECT_EQ(by_name->Address(), "127.0.0.1");

    const ptr<sock::host_entry> by_address = sock::ResolveAddress("127.0.0.1", false);
    ASSERT_FALSE(by_address.null());
    EXPECT_FALSE(by_address->name.empty());

    // Read as MakeAddress reads it: the short form of 127.0.0.1 is no address.
    for (const char* text : {"no address", "127.1", "0x7f.0.0.1", " 127.0.0.1"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(sock::ResolveAddress(text, false).null());
        try {
            sock::ResolveAddress(text, true);
            ADD_FAILURE() << "no exception";
        } catch (const zan::UnableToResolveAddressException& e) {
            // The message here is "Invalid IP address", which differs in case from the one
            // MakeAddress uses.
            EXPECT_EQ(e.Message(), "Invalid IP address");
        }
    }
}

TEST(SockResolve, ConcurrentLookUps)
{
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const ptr<sock::host_entry> entry = sock::ResolveName("localhost", false);
                if (!entry.null() && entry->Address() == "127.0.0.1")
                    ++found;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    // Four threads of 50 look-ups each make 200; every look-up must succeed with the loopback
    // address.
    EXPECT_EQ(found.load(), 200);
}

TEST(SockCreate, OpensAndReplaces)
{
    EXPECT_TRUE(sock::Init());
    sock s;
    ASSERT_TRUE(s.Create(false, true));
    const int first = s.Descriptor();
    EXPECT_GT(first, 2);
    // A second Create may reuse the same descriptor number; otherwise the first descriptor must
    // have been closed, which the next check allows.
    ASSERT_TRUE(s.Create(true, true));
    EXPECT_FALSE(IsOpen(first) && s.Descriptor() != first);
    s.Close();
}

} // namespace
