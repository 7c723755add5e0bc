/*
 * Carries out the IPv4 socket operations of sock over POSIX calls. A sock gets its descriptor from
 * Create or Accept, then moves bytes with Connect, Send, Receive, ReadLine and PeekExactly, and
 * finally gives it up with Close. Send, Receive, Connect and PeekExactly first set O_NONBLOCK to
 * match their time-out; m_non_blocking caches that mode so a repeated setting costs no system
 * call. Every timed wait goes through PollUntil against a steady_clock deadline, and failures go
 * through Fail, which closes before throwing. Name and address look-ups use the reentrant
 * gethostby*_r calls through Resolve, which grows its buffer as needed.
 */
#include "foundation/sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "foundation/exception.h"

namespace zan {

namespace {

using Clock = std::chrono::steady_clock;

// A host record larger than this is not a host record.
constexpr size_t MaxResolverBuffer = 1024 * 1024;
// Step between two peeks while waiting for more bytes.
constexpr auto PeekStep = std::chrono::milliseconds(50);
constexpr int ListenBacklog = 5;
// How many bytes AcceptPlain peeks at and requires to be letters.
constexpr int PlainTextBytes = 3;

// A function-local static, so the flag exists before any other static can call Init. It is atomic
// because Init may run on any thread; only Init and Cleanup touch it.
std::atomic<bool>& Initialised()
{
    static std::atomic<bool> l_Flag{false};
    return l_Flag;
}

// Failed covers a descriptor of 0 or below, POLLNVAL, and any poll error other than EINTR.
enum class PollResult { Ready, TimedOut, Failed };

// Milliseconds left until deadline, as poll wants them.
int Remaining(Clock::time_point deadline)
{
    // duration_cast truncates, so a deadline 1500.7 ms away gives 1500 and 0.9 ms gives 0;
    // PollUntil loops on that remainder. The clamp matters because an unsigned millisecond
    // time-out can exceed INT_MAX.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Waits for events on one descriptor until deadline (forever without one),
// resuming after signals with the time that is left.
PollResult PollUntil(int descriptor, short events, const Clock::time_point* deadline)
{
    // Descriptor 0 means "no socket" to sock, so it is refused along with negative values.
    if (descriptor <= 0)
        return PollResult::Failed;
    for (;;) {
        // The entry and the timeout are rebuilt on every pass, so a retry after EINTR waits only
        // for the time still left.
        pollfd entry{descriptor, events, 0};
        const int timeout = deadline ? Remaining(*deadline) : -1;
        const int result = poll(&entry, 1, timeout);
        if (result > 0)
            return (entry.revents & POLLNVAL) ? PollResult::Failed : PollResult::Ready;
        if (result == 0) {
            // poll works in whole milliseconds; go on until the deadline has
            // really passed.
            if (deadline && Clock::now() < *deadline)
                continue;
            return PollResult::TimedOut;
        }
        // errno is read only when poll returned a negative result.
        if (errno != EINTR)
            return PollResult::Failed;
    }
}

// An ms of 0 yields a deadline of now, so a poll against it returns at once.
Clock::time_point DeadlineAfter(unsigned ms)
{
    return Clock::now() + std::chrono::milliseconds(ms);
}

// Descriptors 0..2 mean "none" or a standard stream to this class; a new
// socket that got one of them is moved above them so that it can be closed.
int AboveStandardStreams(int descriptor)
{
    if (descriptor < 0 || descriptor > 2)
        return descriptor;
    // F_DUPFD takes the lowest free descriptor from 3 upward. The low descriptor is closed in
    // every case, and a failed dup gives -1, which callers treat as failure.
    const int moved = fcntl(descriptor, F_DUPFD, 3);
    close(descriptor);
    return moved;
}

// Reading SO_ERROR also clears it. When getsockopt itself fails, errno is returned, so that
// failure is non-zero too.
int PendingError(int descriptor)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

// Four decimal numbers from 0 to 255 joined by dots, and nothing else: no
// short forms, octal or hex, signs or blanks. A leading zero is decimal
// ("010" is 10, as written): read as octal, a padded address would reach
// another host.
std::optional<in_addr> ReadDottedQuad(std::string_view text)
{
    // The three-digit limit refuses "0255" and also keeps number from growing without bound on a
    // long run of digits.
    constexpr size_t kMostDigits = 3;
    uint32_t host_order = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at == text.size() || text[at] != '.')
                return std::nullopt;
            ++at;
        }
        unsigned number = 0;
        size_t digits = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            if (++digits > kMostDigits)
                return std::nullopt;
            number = number * 10 + static_cast<unsigned>(text[at] - '0');
        }
        // No digits at all catches empty parts, as in "1..2.3", ".1.2.3" or "1.2.3.".
        if (digits == 0 || number > 255)
            return std::nullopt;
        host_order = (host_order << 8) | number;
    }
    // Anything left after the fourth part, such as a trailing blank, refuses the whole text.
    if (at != text.size())
        return std::nullopt;
    in_addr address{};
    address.s_addr = htonl(host_order);
    return address;
}

template <class Lookup>
ptr<sock::host_entry> Resolve(Lookup lookup, bool throws)
{
    // The buffer starts at 1024 bytes and doubles on each ERANGE: 1024, 2048, up to 1 MiB. Once it
    // reaches MaxResolverBuffer, a further ERANGE falls through as a failure.
    std::vector<char> buffer(1024);
    for (;;) {
        hostent record{};
        hostent* result = nullptr;
        int h_error = 0;
        const int status = lookup(&record, buffer.data(), buffer.size(), &result, &h_error);
        if (status == ERANGE && buffer.size() < MaxResolverBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        try {
            // The host_entry constructor is the only validity check. A non-zero status, or status
            // 0 with a null result (no record), both reach its null test and throw, which becomes
            // an empty handle unless throws.
            return ptr<sock::host_entry>(new sock::host_entry(status == 0 ? result : nullptr));
        } catch (const UnableToResolveAddressException&) {
            if (throws)
                throw;
            return ptr<sock::host_entry>();
        }
    }
}

} // namespace

// ---- host_entry ----

sock::host_entry::host_entry(const hostent* record)
{
    // Only AF_INET records with addresses of at least 4 bytes pass, so the 4-byte copy below stays
    // inside each entry.
    if (record == nullptr || record->h_addr_list == nullptr || record->h_addr_list[0] == nullptr
        || record->h_name == nullptr || record->h_addrtype != AF_INET || record->h_length < 4)
        throw UnableToResolveAddressException();
    name = record->h_name;
    for (char** entry = record->h_addr_list; *entry != nullptr; ++entry) {
        uint32_t network_order;
        // memcpy is used because an address entry need not be aligned for uint32_t.
        std::memcpy(&network_order, *entry, sizeof network_order);
        // Stored in host order: the bytes 127,0,0,1 give 0x7F000001.
        addresses.push_back(ntohl(network_order));
    }
    if (record->h_aliases != nullptr)
        for (char** alias = record->h_aliases; *alias != nullptr; ++alias)
            aliases.insert(*alias);
}

string sock::host_entry::Address() const
{
    // front() always has an element, because the constructor refuses a record without a first
    // address.
    return DottedQuad(addresses.front());
}

std::vector<string> sock::host_entry::Addresses() const
{
    std::vector<string> texts;
    texts.reserve(addresses.size());
    for (unsigned address : addresses)
        texts.push_back(DottedQuad(address));
    return texts;
}

// ---- set-up ----

bool sock::Init()
{
    // Nothing to start on this platform; the flag only records the call.
    Initialised().store(true);
    return true;
}

void sock::Cleanup()
{
    // Clears the flag only; no open socket is touched.
    Initialised().store(false);
}

// Closing comes before the throw, so the exception never leaves an open descriptor behind. A false
// result lets callers write return Fail<...>(throws).
template <class E>
bool sock::Fail(bool throws)
{
    Close();
    if (throws)
        throw E();
    return false;
}

bool sock::Create(bool udp, bool throws)
{
    Init();
    // Close resets the mode to blocking and empties the line buffer, so a reused sock starts fresh
    // and does not keep its old descriptor.
    Close();
    const int descriptor = udp ? socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP) : socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    m_descriptor = AboveStandardStreams(descriptor);
    // Catches both a failed socket() call and a failed move above the standard streams, since
    // either gives -1.
    if (m_descriptor <= 0) {
        // A failed socket() leaves "no socket", never -1: callers take any
        // non-zero descriptor for an open connection.
        m_descriptor = 0;
        if (throws)
            throw SocketException();
        return false;
    }
    return true;
}

bool sock::SetNonBlocking(bool on, bool throws)
{
    // Comparing against the cached mode skips fcntl. A fresh socket is blocking, which matches the
    // false left by Close.
    if (on == m_non_blocking)
        return true;
    // Descriptor 0 is "none" here, never standard input.
    bool done = false;
    if (m_descriptor > 0) {
        // F_GETFL keeps the other status flags, so only O_NONBLOCK changes.
        const int flags = fcntl(m_descriptor, F_GETFL);
        if (flags >= 0 && fcntl(m_descriptor, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0)
            done = true;
    }
    if (done) {
        m_non_blocking = on;
        return true;
    }
    // When the change fails, m_non_blocking keeps its old value.
    if (throws)
        throw SocketException();
    return false;
}

void sock::Close()
{
    SetNonBlocking(false, false);
    // The call above fails when there is no descriptor, so the flag is forced here. The next
    // socket, which starts blocking, then matches it.
    m_non_blocking = false;
    m_line_buffer.clear();
    // Gives back memory that a long partial line may have taken, up to MaxLineLength.
    m_line_buffer.shrink_to_fit();
    if (m_descriptor > 2)
        close(m_descriptor);
    m_descriptor = 0;
}

// ---- addresses ----

sockaddr_in sock::MakeAddress(const string& text, uint16_t port, bool throws)
{
    // Zero-initialised, so sin_zero is all zero bytes.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = ParseAddress(text, throws);
    return address;
}

uint32_t sock::ParseAddress(const string& text, bool throws)
{
    const std::optional<in_addr> parsed = ReadDottedQuad(text);
    if (!parsed) {
        if (throws)
            throw SocketException(std::string("Invalid IP Address"));
        return 0;
    }
    return parsed->s_addr;
}

string sock::AddressText(uint32_t network_order)
{
    return DottedQuad(ntohl(network_order));
}

string sock::DottedQuad(uint32_t host_order)
{
    std::ostringstream text;
    text << (host_order >> 24) << '.' << ((host_order >> 16) & 0xFF) << '.' << ((host_order >> 8) & 0xFF) << '.'
         << (host_order & 0xFF);
    return text.str();
}

bool sock::InProgress(int result)
{
    return result < 0 && errno == EINPROGRESS;
}

// ---- client side ----

bool sock::Connect(const sockaddr_in& address, bool throws)
{
    // Bytes buffered from an earlier connection must not show up as the start of this one.
    m_line_buffer.clear();
    // Non-blocking only with a connect time-out, so that connect returns EINPROGRESS and poll
    // bounds the wait.
    if (!SetNonBlocking(m_connect_timeout != 0, throws))
        return false;
    auto fail = [&] {
        if (throws)
            throw UnableToConnectException();
        return false;
    };
    if (m_descriptor <= 0)
        return fail();

    const int result = connect(m_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (result == 0)
        return true;
    if (m_connect_timeout == 0) {
        // An interrupted blocking connect goes on in the background: wait for
        // it like a timed one.
        if (errno != EINTR || PollUntil(m_descriptor, POLLOUT, nullptr) != PollResult::Ready
            || PendingError(m_descriptor) != 0)
            return fail();
        return true;
    }
    // EINTR is accepted here as well, because the connect goes on in the background just as an
    // in-progress one does.
    if (!InProgress(result) && errno != EINTR)
        return fail();
    const Clock::time_point deadline = DeadlineAfter(m_connect_timeout);
    const PollResult waited = PollUntil(m_descriptor, POLLOUT, &deadline);
    if (waited != PollResult::Ready) {
        // Close runs here before fail(), so a failed or timed-out wait leaves no descriptor. A
        // time-out with throws raises ConnectTimedOutException; every other case takes the generic
        // path.
        Close();
        if (waited == PollResult::TimedOut && throws)
            throw ConnectTimedOutException();
        return fail();
    }
    // Writable also means "failed": the outcome is the pending error.
    if (PendingError(m_descriptor) != 0)
        return fail();
    // Leaves the mode that the first send or receive will want; each of them sets its own mode
    // again in any case.
    return SetNonBlocking(m_send_timeout != 0 || m_receive_timeout != 0, throws);
}

bool sock::Send(const string& text, bool add_crlf, bool throws)
{
    // Copied so that CR LF can be appended without changing the caller's text.
    string copy = text;
    if (add_crlf)
        copy += "\r\n";
    // Tested before any mode change, so an empty send succeeds even without a descriptor.
    if (copy.empty())
        return true;
    if (!SetNonBlocking(m_send_timeout != 0, throws))
        return false;
    if (m_descriptor <= 0)
        return Fail<ConnectionResetException>(throws);

    // One deadline covers the whole text: with 1000 ms, a send that took 700 ms leaves 300 ms for
    // the rest.
    const Clock::time_point deadline = DeadlineAfter(m_send_timeout);
    size_t sent = 0;
    while (sent < copy.size()) {
        // MSG_NOSIGNAL: a peer that has gone away is an error, not SIGPIPE.
        const ssize_t result = send(m_descriptor, copy.data() + sent, copy.size() - sent, MSG_NOSIGNAL);
        if (result > 0) {
            // A partial send advances the offset. For 10 bytes with 6 sent, the next call sends
            // the remaining 4 from offset 6.
            sent += static_cast<size_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR)
            continue;
        // EAGAIN is waited out only when a send time-out is set; a poll failure falls through to
        // the reset below.
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && m_send_timeout != 0) {
            const PollResult waited = PollUntil(m_descriptor, POLLOUT, &deadline);
            if (waited == PollResult::Ready)
                continue;
            if (waited == PollResult::TimedOut)
                return Fail<TransferTimedOutException>(throws);
        }
        return Fail<ConnectionResetException>(throws);
    }
    return true;
}

bool sock::Receive(string& out, bool throws)
{
    if (!SetNonBlocking(m_receive_timeout != 0, throws))
        return false;
    auto fail = [&] {
        if (!throws)
            out.clear();
        return Fail<ConnectionResetException>(throws);
    };
    if (m_descriptor <= 0)
        return fail();

    // The deadline covers the whole call, including any retries after EINTR or a spurious wake-up.
    const Clock::time_point deadline = DeadlineAfter(m_receive_timeout);
    char buffer[ReceiveChunk];
    for (;;) {
        // With no time-out the socket is blocking, so recv itself waits.
        if (m_receive_timeout != 0) {
            const PollResult waited = PollUntil(m_descriptor, POLLIN, &deadline);
            if (waited == PollResult::TimedOut) {
                if (!throws)
                    out.clear();
                return Fail<TransferTimedOutException>(throws);
            }
            if (waited != PollResult::Ready)
                return fail();
        }
        const ssize_t result = recv(m_descriptor, buffer, sizeof buffer, 0);
        if (result > 0) {
            out.assign(buffer, static_cast<size_t>(result));
            return true;
        }
        // A result of 0 means the peer closed and goes to fail(). EAGAIN after a Ready poll loops
        // back to poll with the time left.
        if (result < 0 && (errno == EINTR || (m_receive_timeout != 0 && (errno == EAGAIN || errno == EWOULDBLOCK))))
            continue;
        return fail();
    }
}

bool sock::ReadLine(string& line, bool throws)
{
    line.clear();
    for (;;) {
        // When no '\n' is found, end is npos and append takes the whole buffer.
        const size_t end = m_line_buffer.find('\n');
        line.append(m_line_buffer, 0, end);
        // The check runs after each append, on the line built so far. With 4096-byte chunks and no
        // '\n', 256 chunks reach exactly 1 MiB, and the 257th exceeds it and drops the peer.
        if (line.size() > MaxLineLength) {
            line.clear();
            return Fail<ConnectionResetException>(throws);
        }
        if (end != string::npos) {
            // Removes the line and its '\n'; the bytes after it stay for the next call.
            m_line_buffer.erase(0, end + 1);
            break;
        }
        m_line_buffer.clear();
        if (!Receive(m_line_buffer, throws)) {
            // A failed Receive has already closed the socket, which also emptied the line buffer,
            // so the partial line is dropped.
            line.clear();
            return false;
        }
    }
    // Only one final '\r' goes: "a\r\r\n" gives "a\r".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

bool sock::Wait(unsigned ms, bool for_writing)
{
    const Clock::time_point deadline = DeadlineAfter(ms);
    // Wait leaves the blocking mode alone. With no descriptor the poll fails, and Close does
    // nothing more.
    if (PollUntil(m_descriptor, for_writing ? POLLOUT : POLLIN, &deadline) == PollResult::Ready)
        return true;
    Close();
    return false;
}

bool sock::IsIdle(unsigned ms)
{
    const Clock::time_point deadline = DeadlineAfter(ms);
    // Readable, a poll failure and the case with no descriptor all give false; only a true
    // time-out gives true.
    return PollUntil(m_descriptor, POLLIN, &deadline) == PollResult::TimedOut;
}

// ---- server side ----

bool sock::Listen(uint16_t port, bool throws)
{
    // The listening socket is left blocking so that accept waits for a client.
    if (!SetNonBlocking(false, throws))
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const int reuse = 1;
    if (m_descriptor > 0)
        setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    m_line_buffer.clear();
    // A failed bind and a failed listen are both reported as PortAlreadyUsedException, and the
    // descriptor stays open.
    if (m_descriptor > 0 && bind(m_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && listen(m_descriptor, ListenBacklog) == 0)
        return true;
    if (throws)
        throw PortAlreadyUsedException();
    return false;
}

bool sock::Accept(sock& client, sockaddr_in& peer)
{
    if (!SetNonBlocking(false, false))
        return false;
    // peer and length are reset before each accept. On failure peer holds only the AF_INET family.
    peer = sockaddr_in{};
    peer.sin_family = AF_INET;
    socklen_t length = sizeof peer;
    // The client is closed first, so even a failed accept leaves it empty.
    client.Close();
    if (m_descriptor <= 0)
        return false;
    int descriptor;
    do
        descriptor = accept(m_descriptor, reinterpret_cast<sockaddr*>(&peer), &length);
    while (descriptor < 0 && errno == EINTR);
    // Passes -1 through unchanged, and the check below rejects it.
    descriptor = AboveStandardStreams(descriptor);
    if (descriptor <= 0)
        return false;
    client.m_descriptor = descriptor;
    return true;
}

bool sock::AcceptPlain(sock& client, sockaddr_in& peer, unsigned receive_timeout, bool throws)
{
    if (!Accept(client, peer))
        return false;
    // The client's connect and send time-outs are set to 0, so sends to it block.
    client.m_connect_timeout = 0;
    client.m_send_timeout = 0;
    client.m_receive_timeout = receive_timeout;
    string first;
    // A failed peek has closed the client already.
    if (!client.PeekExactly(first, PlainTextBytes, false))
        return false;
    for (char c : first) {
        // Compared after LowerCase, so "GET" and "get" both pass and any byte outside a..z once
        // folded refuses the client.
        const char folded = LowerCase(c);
        if (folded < 'a' || folded > 'z') {
            // Refused clients are closed either way; the exception would
            // otherwise leave the caller holding an open descriptor.
            client.Close();
            if (throws)
                throw InvalidSSLCertificateOrKeyException();
            return false;
        }
    }
    return true;
}

bool sock::PeekExactly(string& out, uint8_t n, bool throws)
{
    if (!SetNonBlocking(m_receive_timeout != 0, throws))
        return false;
    out.clear();
    // The mode has been set by now even when nothing is read.
    if (m_receive_timeout == 0 || n == 0)
        return true;
    if (m_descriptor <= 0)
        return Fail<ConnectionResetException>(throws);

    const Clock::time_point deadline = DeadlineAfter(m_receive_timeout);
    // n is a uint8_t, so it is at most UINT8_MAX and recv of n bytes always fits this buffer.
    char buffer[UINT8_MAX];
    ssize_t got = 0;
    do {
        if (PollUntil(m_descriptor, POLLIN, &deadline) != PollResult::Ready)
            return Fail<ConnectionResetException>(throws);
        // MSG_PEEK leaves the bytes queued, so each pass reads from the start again; got is the
        // total seen, not an increment.
        got = recv(m_descriptor, buffer, n, MSG_PEEK);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            got = 0;
        else if (got <= 0)
            return Fail<ConnectionResetException>(throws);
        if (got >= n)
            break;
        // Part of the bytes are there: look again a little later.
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            break;
        // Sleeps at most 50 ms or the time left: with 120 ms left and 1 of 3 bytes present, it
        // sleeps 50, 50, then 20.
        std::this_thread::sleep_for(std::min<Clock::duration>(left, PeekStep));
    } while (Clock::now() < deadline);
    // Reaching the deadline still returns true, with however many bytes were seen, possibly none
    // after an EAGAIN.
    out.assign(buffer, static_cast<size_t>(got));
    return true;
}

// ---- resolution ----

ptr<sock::host_entry> sock::ResolveAddress(const string& text, bool throws)
{
    const std::optional<in_addr> parsed = ReadDottedQuad(text);
    if (!parsed) {
        if (throws)
            throw UnableToResolveAddressException(std::string("Invalid IP address"));
        return ptr<host_entry>();
    }
    const in_addr address = *parsed;
    return Resolve(
        [&](hostent* record, char* buffer, size_t size, hostent** result, int* h_error) {
            // address is already in network order, as ReadDottedQuad returns it.
            return gethostbyaddr_r(&address, sizeof address, AF_INET, record, buffer, size, result, h_error);
        },
        throws);
}

ptr<sock::host_entry> sock::ResolveName(const string& name, bool throws)
{
    return Resolve(
        [&](hostent* record, char* buffer, size_t size, hostent** result, int* h_error) {
            // name is captured by reference, so c_str stays valid for every retry of the look-up.
            return gethostbyname_r(name.c_str(), record, buffer, size, result, h_error);
        },
        throws);
}

// ---- socket sets ----

bool sock::SelectReadable(sock_set& set, unsigned ms)
{
    // entries matches the set's members by index; the second loop relies on walking the set in the
    // same order.
    std::vector<pollfd> entries;
    entries.reserve(set.size());
    for (auto& member : set) {
        // Flags are cleared first, so a time-out or a thrown error leaves every flag false.
        member.second = false;
        // A member without a socket is left out (poll skips negative ones).
        const int descriptor = member.first.Descriptor();
        // poll ignores a negative descriptor and leaves its revents at 0, so that member is never
        // readable.
        entries.push_back(pollfd{descriptor > 0 ? descriptor : -1, POLLIN, 0});
    }
    const Clock::time_point deadline = DeadlineAfter(ms);
    for (;;) {
        const int result = poll(entries.data(), entries.size(), Remaining(deadline));
        // A zero result with time still left comes from millisecond truncation, so the wait goes
        // on.
        if (result == 0) {
            if (Clock::now() < deadline)
                continue;
            return true;
        }
        if (result > 0)
            break;
        if (errno != EINTR)
            throw SocketException();
    }
    size_t index = 0;
    for (auto& member : set) {
        // Errors and hang-ups count as readable: the next receive reports them.
        member.second = entries[index].revents != 0;
        ++index;
    }
    return false;
}

// Members are copies, so the readable flags live only in the set, never in the caller's socks.
sock_set::sock_set(const sock& one) : m_members{{one, false}} {}

sock_set::sock_set(const sock& one, const sock& two) : m_members{{one, false}, {two, false}} {}

sock_set::sock_set(const std::vector<sock>& socks)
{
    m_members.reserve(socks.size());
    for (const sock& member : socks)
        m_members.emplace_back(member, false);
}

} // namespace zan
