#include "foundation/pop3.h"

#include <charconv>

#include "foundation/exception.h"
#include "foundation/md5.h"

namespace zan {

namespace {

void TrimRight(string& text)
{
    const size_t end = text.find_last_not_of(" \t\r\n");
    text.erase(end == string::npos ? 0 : end + 1);
}

bool HasLineBreak(const string& text)
{
    return text.find_first_of("\r\n") != string::npos;
}

// A line break would end our command and start one of the caller's; a NUL
// would cut the argument short at the server.
bool BreaksCommand(const string& text)
{
    return HasLineBreak(text) || text.find('\0') != string::npos;
}

// Splits the reply stream into lines (CR LF, lone CR or lone LF each end
// one, also when a CR LF pair is cut between two chunks), drops the status
// line, removes the stuffed dot and stops at the line "." alone. Lines
// longer than the piece limit are written in pieces, unchanged.
class MessageWriter {
public:
    explicit MessageWriter(std::ostream& out) : m_out(out) {}

    // Takes one chunk; true once the terminating line has been seen.
    // What follows that line in the chunk is dropped.
    bool Take(const string& chunk)
    {
        size_t position = 0;
        while (position < chunk.size()) {
            if (m_skip_lf) {
                m_skip_lf = false;
                if (chunk[position] == '\n') {
                    ++position;
                    continue;
                }
            }
            const size_t end = chunk.find_first_of("\r\n", position);
            m_line.append(chunk, position, end == string::npos ? string::npos : end - position);
            if (end == string::npos) {
                if (m_line.size() >= pop3::MaxMessageLine)
                    WritePiece();
                return false;
            }
            m_skip_lf = chunk[end] == '\r';
            position = end + 1;
            if (EndLine()) {
                m_skip_lf = m_skip_lf && position == chunk.size();
                return true;
            }
        }
        return false;
    }

    // Whether the terminating line ended the last chunk with a CR, whose LF
    // may still come and is no reply of its own.
    bool LineFeedOwed() const { return m_skip_lf; }

private:
    // Writes what is held of an overlong line; its start has been judged.
    void WritePiece()
    {
        if (!m_status_line) {
            if (!m_in_piece && m_line[0] == '.')
                m_line.erase(0, 1);
            m_out.write(m_line.data(), static_cast<std::streamsize>(m_line.size()));
        }
        m_in_piece = true;
        m_line.clear();
    }

    bool EndLine()
    {
        const bool continued = m_in_piece;
        m_in_piece = false;
        if (m_status_line) {
            m_status_line = false;
            m_line.clear();
            return false;
        }
        if (!continued && !m_line.empty() && m_line[0] == '.') {
            if (m_line.size() == 1)
                return true;
            m_line.erase(0, 1);
        }
        m_line += '\n';
        m_out.write(m_line.data(), static_cast<std::streamsize>(m_line.size()));
        m_line.clear();
        return false;
    }

    std::ostream& m_out;
    string m_line;
    bool m_status_line = true;
    bool m_skip_lf = false;
    bool m_in_piece = false;
};

} // namespace

pop3::~pop3()
{
    m_connection.Close();
}

void pop3::Require(State state) const
{
    if (m_state != state)
        throw ProtocolException();
}

void pop3::SendCommand(const string& line)
{
    m_connection.Send(line, true, true);
}

bool pop3::ReadResponse(string& out, bool trim)
{
    // A status line may come in several segments: read up to its line end.
    m_connection.Receive(out, true);
    if (m_line_feed_owed) {
        m_line_feed_owed = false;
        if (out.starts_with('\n'))
            out.erase(0, 1);
    }
    string chunk;
    while (out.find('\n') == string::npos && out.size() <= MaxStatusLine) {
        m_connection.Receive(chunk, true);
        out += chunk;
    }
    const bool complete = out.find('\n') != string::npos;
    if (trim)
        TrimRight(out);
    if (complete && out.size() >= 3 && out.istarts("+OK"))
        return true;
    Quit();
    return false;
}

void pop3::Connect(const string& host, uint16_t port)
{
    Require(Closed);
    const sockaddr_in address = sock::MakeAddress(host, port, true);
    m_connection.Create(false, false);
    m_connection.Connect(address, true);
    m_line_feed_owed = false;
    if (!ReadResponse(m_last_response, true))
        throw InvalidServerPromptException();
    m_greeting = m_last_response;
    m_state = Authorization;
}

string pop3::APOPCommand(const string& greeting, const string& user, const string& password)
{
    if (HasLineBreak(user))
        throw ProtocolException();
    const size_t open = greeting.find('<');
    if (open == string::npos)
        throw InvalidServerPromptException();
    const size_t close = greeting.find('>', open);
    if (close == string::npos)
        throw InvalidServerPromptException();
    md5 digest;
    digest.Update(greeting.substr(open, close - open + 1) + password);
    return "APOP " + user + " " + md5::ToHex(digest.Final());
}

void pop3::Login(const string& user, const string& password, bool apop)
{
    Require(Authorization);
    if (BreaksCommand(user) || BreaksCommand(password))
        throw ProtocolException();
    string line;
    if (apop) {
        try {
            line = APOPCommand(m_greeting, user, password);
        } catch (const Exception&) {
            line.clear();
        }
    }
    if (line.empty()) {
        SendCommand("USER " + user);
        if (!ReadResponse(m_last_response, true))
            throw InvalidLoginException();
        line = "PASS " + password;
    }
    SendCommand(line);
    if (!ReadResponse(m_last_response, true))
        throw InvalidLoginException();
    m_state = Transaction;
}

unsigned pop3::Stat()
{
    Require(Transaction);
    SendCommand("STAT");
    if (!ReadResponse(m_last_response, true))
        throw InvalidServerResponseException();
    // "+OK count size": the count, or 0 when the reply names none.
    if (m_last_response.size() <= 4)
        return 0;
    const size_t start = m_last_response.find_first_not_of(" \t\r\n\v\f", 4);
    if (start == string::npos)
        return 0;
    unsigned count = 0;
    const char* end = m_last_response.data() + m_last_response.size();
    if (std::from_chars(m_last_response.data() + start, end, count).ec != std::errc())
        return 0;
    return count;
}

bool pop3::Delete(unsigned n)
{
    Require(Transaction);
    SendCommand("DELE " + std::to_string(n));
    if (!ReadResponse(m_last_response, false))
        throw InvalidServerResponseException();
    return true;
}

void pop3::Retrieve(unsigned n, std::ostream& out)
{
    Require(Transaction);
    SendCommand("RETR " + std::to_string(n));
    string chunk;
    if (!ReadResponse(chunk, false)) {
        TrimRight(chunk);
        m_last_response = chunk;
        throw InvalidServerResponseException();
    }
    MessageWriter writer(out);
    while (!writer.Take(chunk))
        m_connection.Receive(chunk, true);
    m_line_feed_owed = writer.LineFeedOwed();
}

void pop3::Quit()
{
    if (m_connection.Descriptor() != 0) {
        m_connection.Send("QUIT", true, false);
        string scratch;
        m_connection.Receive(scratch, false);
        m_connection.Close();
    }
    m_state = Closed;
}

} // namespace zan
