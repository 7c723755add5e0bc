#include "cgp/cli/cli.h"

#include "foundation/pop3.h"

#include <algorithm>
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

// Caller text must stay one line: a CR, LF or NUL would let it carry a
// second command, and every later reply would pair with the wrong one.
void CheckOneLine(const zan::string& text)
{
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != zan::string::npos)
        throw zan::ProtocolException(CLI::InvalidArgument, 0);
}

} // namespace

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

    zan::string greeting = ReadLine();
    switch (method) {
    case 0:
        SendLine("user " + user);
        ReadResponse(false);
        if (m_code != 300)
            RefuseLogin("Invalid username or password");
        SendLine("pass " + password);
        break;
    case 1:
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
    const std::optional<unsigned> bound = BoundBefore(m_deadline, 0);
    if (!bound) {
        Close();
        throw zan::TransferTimedOutException();
    }
    SetSendTimeout(*bound);
    Send(line, true, true);
    StartReplyClock();
}

zan::string CLI::ReadLine()
{
    for (;;) {
        size_t lf = m_received.find('\n', m_scanned);
        if (lf != zan::string::npos) {
            zan::string line = m_received.substr(0, lf + 1);
            m_received.erase(0, lf + 1);
            m_scanned = 0;
            return line;
        }
        m_scanned = m_received.size();
        // A per-receive time-out alone would let a peer that trickles one
        // byte at a time hold the session for ever: each receive gets what
        // is left of the reply's bound (or of the deadline, when earlier).
        const std::optional<long long> left = ReplyTimeLeft();
        zan::string chunk;
        try {
            if (m_received.size() > kMaxReplyLine) {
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
        m_received += chunk;
    }
}

void CLI::ReadResponse(bool throwOnError)
{
    zan::string text = ReadLine();
    size_t blank = text.find(' ');
    // A reply that cannot be read closes the session: the real reply may
    // still be on its way, and each later command would take the one
    // before its own.
    if (blank == 0) {
        CloseSession();
        throw zan::InvalidServerResponseException(Trim(text), 0);
    }

    // The code: leading white space skipped, then decimal digits up to the
    // first other character. A code that does not fit 16 bits is no code:
    // taken modulo 65536 it could pass as a success.
    size_t end = blank == zan::string::npos ? text.size() : blank;
    size_t i = 0;
    while (i < end && (text[i] == '\t' || text[i] == '\r' || text[i] == '\n' || text[i] == '\v' || text[i] == '\f'))
        ++i;
    unsigned long code = 0;
    for (; i < end && text[i] >= '0' && text[i] <= '9'; ++i) {
        code = code * 10 + static_cast<unsigned long>(text[i] - '0');
        if (code > 0xFFFF)
            break;
    }
    if (code > 0xFFFF)
        code = 0;
    m_code = static_cast<uint16_t>(code);
    if (m_code == 0) {
        CloseSession();
        throw UnreadableReplyException(text);
    }

    if (m_code == 200 || m_code == 201) {
        // A bare code carries no data (the digits are not data).
        m_inline = blank == zan::string::npos ? zan::string() : text.substr(blank + 1);
        m_text = "OK";
        return;
    }
    m_text = Trim(blank == zan::string::npos ? text : text.substr(blank + 1));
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
