#include "cgp/cli/cli.h"

#include "foundation/pop3.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>

namespace cgp {

namespace {

using Clock = std::chrono::steady_clock;

long long MillisecondsUntil(Clock::time_point end)
{
    return std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
}

// A wait's own bound (0: none) cut to the time left before the deadline;
// nullopt once the deadline has passed.
std::optional<unsigned> BoundBefore(const std::optional<Clock::time_point>& deadline, unsigned own)
{
    if (!deadline)
        return own;
    const long long left = MillisecondsUntil(*deadline);
    if (left <= 0)
        return std::nullopt;
    const auto bound = static_cast<unsigned>(std::min<long long>(left, UINT_MAX));
    return own == 0 ? bound : std::min(own, bound);
}

zan::string Trim(const zan::string& text)
{
    static const char* const blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == zan::string::npos)
        return zan::string();
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// How far the start of a line shows it to be a reply.
enum class ReplyStart { Reply, NoReply, Unknown };

// A reply begins with its code: three digits, then a blank or the line's
// end. A notice whose leading digits run on ("2026-12-12 ...") is none.
ReplyStart JudgeReplyStart(std::string_view text)
{
    for (size_t i = 0; i < 3; ++i) {
        if (i == text.size())
            return ReplyStart::Unknown;
        if (text[i] < '0' || text[i] > '9')
            return ReplyStart::NoReply;
    }
    const std::string_view rest = text.substr(3);
    if (rest.empty() || rest == "\r")
        return ReplyStart::Unknown;
    if (rest[0] == ' ' || rest == "\n" || rest == "\r\n")
        return ReplyStart::Reply;
    return ReplyStart::NoReply;
}

// Caller text must stay one line: a CR, LF or NUL would let it carry a
// second command, and every later reply would pair with the wrong one.
void CheckOneLine(const zan::string& text)
{
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != zan::string::npos)
        throw zan::ProtocolException(CLI::InvalidArgument, 0);
}

// A line that is only quoted, taken as its bytes come: as much of its start
// as QuotedReply uses (a short line with its line end), its last two bytes
// for its line end, and a count, so that a long line costs no memory.
class QuotedLine {
public:
    // Takes the bytes up to and including the line's LF.
    void Take(std::string_view bytes)
    {
        if (m_ended)
            return;
        const size_t lf = bytes.find('\n');
        m_ended = lf != std::string_view::npos;
        const std::string_view line = bytes.substr(0, m_ended ? lf + 1 : bytes.size());
        if (m_start.size() < kKept)
            m_start.append(line.substr(0, kKept - m_start.size()));
        m_tail.append(line.substr(line.size() - std::min<size_t>(line.size(), 2)));
        m_tail.erase(0, m_tail.size() - std::min<size_t>(m_tail.size(), 2));
        m_count += line.size();
    }
    bool Ended() const { return m_ended; }
    // Bytes taken, line end included.
    size_t Received() const { return m_count; }
    // The length without the line end, as ReplyLineLength counts it.
    size_t Length() const { return m_count - (m_tail.size() - ReplyLineLength(m_tail)); }
    const zan::string& Start() const { return m_start; }

private:
    static constexpr size_t kKept = kQuotedReplyBytes + 2;
    zan::string m_start;
    zan::string m_tail;
    size_t m_count = 0;
    bool m_ended = false;
};

} // namespace

size_t ReplyLineLength(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line.size();
}

std::string QuotedReply(std::string_view start, size_t length)
{
    if (length <= kQuotedReplyBytes)
        return std::string(start.substr(0, length + 2));
    size_t cut = std::min(kQuotedReplyBytes, start.size());
    // Back to the first byte of a character that the bound would cut.
    for (size_t back = 0; back < 3 && cut > 0 && cut < start.size()
                          && (static_cast<unsigned char>(start[cut]) & 0xC0) == 0x80;
         ++back)
        --cut;
    return std::string(start.substr(0, cut)) + "... [" + std::to_string(length) + " bytes]";
}

UnreadableReplyException::UnreadableReplyException(std::string_view line)
    : zan::ProtocolException(QuotedReply(line, ReplyLineLength(line)), 0)
{
}

CLI::DefaultSettings& CLI::Defaults()
{
    static DefaultSettings* defaults = new DefaultSettings;
    return *defaults;
}

CLI::CLI(const zan::string& host, uint16_t port, const zan::string& user, const zan::string& password,
         int method, CLITimeouts timeouts, std::optional<Clock::time_point> deadline)
    : m_timeouts(timeouts), m_deadline(deadline)
{
    Open(host, port, user, password, method);
}

CLI::CLI()
{
    const DefaultSettings& d = Defaults();
    Open(d.host, d.port, d.user, d.password, d.method);
}

CLI::~CLI()
{
    Quit();
}

void CLI::Open(const zan::string& host, uint16_t port, const zan::string& user,
               const zan::string& password, int method)
{
    // A throwing constructor leaves no object whose destructor could close
    // the socket, so every failure closes it here.
    try {
        Connect(host, port);
        Login(user, password, method);
    } catch (...) {
        Close();
        throw;
    }
}

void CLI::Connect(const zan::string& host, uint16_t port)
{
    Init();
    Create(false, false);
    sockaddr_in address = MakeAddress(host, port, true);
    m_received.clear();
    m_scanned = 0;
    const std::optional<unsigned> bound = BoundBefore(m_deadline, m_timeouts.connectMs);
    if (!bound) {
        Close();
        throw zan::ConnectTimedOutException();
    }
    SetConnectTimeout(*bound);
    zan::sock::Connect(address, true);
    StartReplyClock();
}

void CLI::StartReplyClock()
{
    if (m_timeouts.replyMs != 0)
        m_replyDeadline = Clock::now() + std::chrono::milliseconds(m_timeouts.replyMs);
}

std::optional<long long> CLI::ReplyTimeLeft() const
{
    std::optional<Clock::time_point> end;
    if (m_timeouts.replyMs != 0)
        end = m_replyDeadline;
    if (m_deadline && (!end || *m_deadline < *end))
        end = m_deadline;
    if (!end)
        return std::nullopt;
    return MillisecondsUntil(*end);
}

void CLI::Login(const zan::string& user, const zan::string& password, int method)
{
    // Refuse unsafe fields before the first line goes out: method 0 sends
    // the user name before the password.
    CheckOneLine(user);
    CheckOneLine(password);

    size_t length = 0;
    zan::string greeting = ReceiveLine(true, length);
    // A line before the greeting, taken for it, would leave the greeting to
    // answer the login.
    if (JudgeReplyStart(greeting) != ReplyStart::Reply || greeting.compare(0, 3, "200") != 0)
        throw UnreadableReplyException(greeting, length);
    switch (method) {
    case 0:
        SendLine("user " + user);
        ReadResponse(false);
        if (m_code != 300)
            RefuseLogin("Invalid username or password");
        SendLine("pass " + password);
        break;
    case 1:
        // More after the greeting: it was a line before the real one, whose
        // stamp is the one to answer.
        CheckInStep();
        SendLine(zan::pop3::APOPCommand(greeting, user, password));
        break;
    case 2:
        SendLine("AUTH WEBUSER " + user + " " + password);
        break;
    default:
        break;
    }
    ReadResponse(false);
    if (m_code != 200) {
        zan::string message = "Invalid username or password";
        if (!m_text.empty())
            message += " (" + m_text + ")";
        RefuseLogin(message);
    }
    // The reply to "inline" is not examined: a server without inline mode
    // still answers data on the next line, which ReadData reads.
    SendLine("inline");
    ReadResponse(false);
}

void CLI::RefuseLogin(const zan::string& message)
{
    // A success where none belongs, or a reply with more after it, was not
    // this step's answer: the session is out of step, not refused.
    if (m_code == 200 || m_code == 201) {
        const zan::string line = std::to_string(m_code) + " " + m_inline;
        CloseSession();
        throw UnreadableReplyException(line);
    }
    CheckInStep();
    uint16_t code = m_code;
    zan::string text = m_text;
    Quit();
    m_code = code;
    m_text = text;
    throw zan::InvalidLoginException(message, 0);
}

void CLI::SendLine(const zan::string& line)
{
    CheckOneLine(line);
    if (Descriptor() == 0)
        throw zan::ConnectionResetException();
    CheckInStep();
    const std::optional<unsigned> bound = BoundBefore(m_deadline, 0);
    if (!bound) {
        Close();
        throw zan::TransferTimedOutException();
    }
    SetSendTimeout(*bound);
    Send(line, true, true);
    StartReplyClock();
}

void CLI::CheckInStep()
{
    // Bytes that came unasked: the answer to this line would be read after
    // them, and each later command would take the one before its own.
    if (m_received.empty()) {
        char peeked = 0;
        if (::recv(Descriptor(), &peeked, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
            return;
    }
    size_t length = 0;
    const zan::string start = ReadUnaskedLine(length);
    CloseSession();
    throw UnreadableReplyException(start, length);
}

zan::string CLI::ReadUnaskedLine(size_t& length)
{
    QuotedLine line;
    line.Take(m_received);
    m_received.clear();
    m_scanned = 0;
    // Whatever stops the reading ends the line where it is: it is quoted as
    // unreadable, never turned into a time-out or a reset, and a peer that
    // goes quiet or trickles is not waited on for long.
    const Clock::time_point now = Clock::now();
    Clock::time_point end = now + std::chrono::milliseconds(kUnaskedLineWaitMs);
    if (m_timeouts.replyMs != 0)
        end = std::min(end, now + std::chrono::milliseconds(m_timeouts.replyMs));
    if (m_deadline)
        end = std::min(end, *m_deadline);
    char buffer[zan::sock::ReceiveChunk];
    while (!line.Ended() && line.Received() <= kMaxReplyLine) {
        const ssize_t n = ::recv(Descriptor(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            line.Take(std::string_view(buffer, static_cast<size_t>(n)));
            // A peer that keeps the socket full never lets a receive wait:
            // the bound in all is checked here too.
            if (Clock::now() >= end)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            break;
        const long long wait = std::min<long long>(kUnaskedLinePauseMs, MillisecondsUntil(end));
        if (wait <= 0)
            break;
        pollfd readable{Descriptor(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(wait));
        if (ready == 0 || (ready < 0 && errno != EINTR))
            break;
    }
    length = line.Length();
    return line.Start();
}

zan::string CLI::ReceiveChunk(size_t lineSoFar)
{
    // A per-receive time-out alone would let a peer that trickles one
    // byte at a time hold the session for ever: each receive gets what
    // is left of the reply's bound (or of the deadline, when earlier).
    const std::optional<long long> left = ReplyTimeLeft();
    zan::string chunk;
    try {
        if (lineSoFar > kMaxReplyLine) {
            Close();
            throw zan::ConnectionResetException();
        }
        if (left && *left <= 0) {
            Close();
            throw zan::TransferTimedOutException();
        }
        SetReceiveTimeout(left ? static_cast<unsigned>(std::min<long long>(*left, UINT_MAX)) : 0);
        Receive(chunk, true);
    } catch (...) {
        m_received.clear();
        m_scanned = 0;
        throw;
    }
    return chunk;
}

zan::string CLI::ReadLine()
{
    size_t length = 0;
    return ReceiveLine(false, length);
}

zan::string CLI::ReceiveLine(bool reply, size_t& length)
{
    for (;;) {
        size_t lf = m_received.find('\n', m_scanned);
        if (lf != zan::string::npos) {
            zan::string line = m_received.substr(0, lf + 1);
            m_received.erase(0, lf + 1);
            m_scanned = 0;
            length = ReplyLineLength(line);
            return line;
        }
        m_scanned = m_received.size();
        if (reply && m_received.size() > kQuotedReplyBytes && JudgeReplyStart(m_received) == ReplyStart::NoReply)
            return SkipToLineEnd(length);
        m_received += ReceiveChunk(m_received.size());
    }
}

zan::string CLI::SkipToLineEnd(size_t& length)
{
    // Only quoted, never used: the start is kept and the rest counted, so
    // that a long line costs no memory.
    const zan::string start = m_received.substr(0, kQuotedReplyBytes + 1);
    size_t count = m_received.size();
    bool endsInCR = !m_received.empty() && m_received.back() == '\r';
    m_received.clear();
    m_scanned = 0;
    for (;;) {
        const zan::string chunk = ReceiveChunk(count);
        const size_t lf = chunk.find('\n');
        if (lf == zan::string::npos) {
            count += chunk.size();
            endsInCR = chunk.back() == '\r';
            continue;
        }
        count += lf;
        if (lf > 0)
            endsInCR = chunk[lf - 1] == '\r';
        length = endsInCR ? count - 1 : count;
        m_received = chunk.substr(lf + 1);
        return start;
    }
}

void CLI::ReadResponse(bool throwOnError)
{
    size_t length = 0;
    zan::string text = ReceiveLine(true, length);
    // A reply that cannot be read closes the session: the real reply may
    // still be on its way, and each later command would take the one
    // before its own.
    if (!text.empty() && text[0] == ' ') {
        CloseSession();
        throw zan::InvalidServerResponseException(Trim(QuotedReply(text, length)), 0);
    }
    uint16_t code = 0;
    if (JudgeReplyStart(text) == ReplyStart::Reply)
        code = static_cast<uint16_t>((text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0'));
    m_code = code;
    if (m_code == 0) {
        CloseSession();
        throw UnreadableReplyException(text, length);
    }

    const bool blank = text.size() > 3 && text[3] == ' ';
    if (m_code == 200 || m_code == 201) {
        // A bare code carries no data (the digits are not data).
        m_inline = blank ? text.substr(4) : zan::string();
        m_text = "OK";
        return;
    }
    m_text = Trim(blank ? text.substr(4) : text);
    if (throwOnError)
        throw CLIException(m_text, m_code);
}

void CLI::Execute(const zan::string& line)
{
    SendLine(line);
    ReadResponse(true);
}

zan::string CLI::ReadData()
{
    if (m_code == 201)
        return m_inline;
    return ReadLine();
}

void CLI::SendCommand(const zan::string& line)
{
    Execute(line);
}

void CLI::Quit()
{
    if (Descriptor() != 0) {
        try {
            SendLine("Quit");
            ReadResponse(true);
        } catch (...) {
        }
    }
    CloseSession();
}

void CLI::CloseSession()
{
    Close();
    m_received.clear();
    m_scanned = 0;
}

bool CLI::TestLogin(const zan::string& user, const zan::string& password, int method,
                    zan::string& error, bool& connected)
{
    connected = true;
    error.clear();
    try {
        const DefaultSettings& d = Defaults();
        CLI session(d.host, d.port, user, password, method);
        session.Quit();
        return true;
    } catch (const zan::Exception& e) {
        connected = false;
        error = e.Message();
        return false;
    }
}

bool CLI::TestLogin(const zan::string& user, const zan::string& password, int method, zan::string& error)
{
    bool connected = false;
    return TestLogin(user, password, method, error, connected);
}

zan::string CLI::ErrorMessage()
{
    // A bare throw with nothing being handled would end the process.
    if (!std::current_exception())
        return "No error";
    try {
        throw;
    } catch (const zan::InvalidLoginException&) {
        return "Invalid username or password";
    } catch (const zan::ProtocolException& e) {
        return e.Message();
    } catch (const zan::UnableToConnectException&) {
        return "Unable to connect to server";
    } catch (const zan::ConnectionResetException&) {
        return "Connection with the server has reset";
    } catch (const zan::SocketException&) {
        return "Unhandled error";
    }
}

} // namespace cgp
