// zan::pop3: a small POP3 client (RFC 1939) over one zan::sock without
// time-outs, so every step blocks until the server answers or the connection
// fails. Also builds the APOP login line, which the CLI login sends too.
//
// Every refusal quits (QUIT, close, state 0) and then throws; connection
// failures are the socket's exceptions, passed on with the state unchanged
// and the connection closed. One object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <ostream>

#include "foundation/noncopyable.h"
#include "foundation/sock.h"
#include "foundation/string.h"

namespace zan {

class pop3 : private noncopyable {
public:
    enum State : uint32_t { Closed = 0, Authorization = 1, Transaction = 2 };

    // A status line longer than this is not one: the reply counts as a
    // refusal (RFC 1939 allows 512 bytes).
    static constexpr size_t MaxStatusLine = 64 * 1024;
    // Longest piece of a message line held at once; longer lines are written
    // in pieces, unchanged.
    static constexpr size_t MaxMessageLine = 1024 * 1024;

    pop3() = default;
    // Closes a connection still open, without QUIT: nothing is committed.
    ~pop3();

    // Connects to dotted IPv4 text and port and reads the greeting.
    // Throws zan::ProtocolException outside state Closed, the socket's
    // exceptions, or zan::InvalidServerPromptException for a refusing
    // greeting. State Authorization on success.
    void Connect(const string& host, uint16_t port);
    // Logs in with APOP when asked and the greeting carries a stamp, else
    // with USER and PASS. Throws zan::ProtocolException outside state
    // Authorization or for a CR, LF or NUL in user or password (nothing is
    // sent then), zan::InvalidLoginException on refusal. State Transaction.
    void Login(const string& user, const string& password, bool apop);
    // The message count of the maildrop (0 when the reply names none).
    // Throws zan::InvalidServerResponseException on refusal.
    unsigned Stat();
    // Writes message n to out, dot-unstuffed, with "\n" line ends, without
    // the status and terminating lines. Throws as Stat.
    void Retrieve(unsigned n, std::ostream& out);
    // Marks message n deleted; true. Throws as Stat.
    bool Delete(unsigned n);
    // Sends QUIT and closes when a connection is open; state Closed. Never
    // throws.
    void Quit();

    // Reads one status reply (up to its line end) into out, right-trimmed of
    // blanks, TABs, CRs and LFs when trim; the LF of a message end whose CR
    // came alone is skipped first. True when it begins with "+OK" in any
    // case; otherwise quits and answers false. Connection failures throw.
    bool ReadResponse(string& out, bool trim);

    // "APOP " + user + " " + the lower-case hex MD5 of the greeting's stamp
    // (its first "<" to the next ">") followed by the password. Throws
    // zan::InvalidServerPromptException without a stamp and
    // zan::ProtocolException for a CR or LF in the user name.
    static string APOPCommand(const string& greeting, const string& user, const string& password);

    State GetState() const { return m_state; }
    // The greeting as received, right-trimmed.
    const string& Greeting() const { return m_greeting; }
    // The last status reply read (trimmed or not, as the operation read it).
    const string& LastResponse() const { return m_last_response; }

private:
    void Require(State state) const;
    void SendCommand(const string& line);

    string m_greeting;
    sock m_connection;
    State m_state = Closed;
    string m_last_response;
    // The last message ended with the CR of a CR LF whose LF had not come
    // yet: the next reply starts with it.
    bool m_line_feed_owed = false;
};

} // namespace zan
