// The exceptions of a CLI session's replies: an error reply, and a reply the
// session could not read.
#pragma once

#include "foundation/exception.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace cgp {

// The error reply of a CLI command: the server's explanation as message and
// its numeric reply code as code.
class CLIException : public zan::ProtocolException {
public:
    CLIException(const std::string& text, int code) noexcept : zan::ProtocolException(text, code) {}
};

// The most of an unreadable line that a message quotes: a line may be as
// long as a reply (megabytes), and it is logged for every message.
constexpr size_t kQuotedReplyBytes = 200;

// A line's length without its line end (LF, or CR LF).
size_t ReplyLineLength(std::string_view line);

// The text that stands for a line received: the line itself, line end
// included, when it is at most kQuotedReplyBytes long; else its first bytes
// up to that bound (no UTF-8 character cut in two), then "... [N bytes]"
// with the line's full length. start holds the line, or at least its first
// kQuotedReplyBytes bytes; length counts the line without its line end.
std::string QuotedReply(std::string_view start, size_t length);

// A line that is no reply, or no answer to the command sent: a code that is
// not three digits then a blank or the line's end, a greeting that is not
// 200, data of the wrong shape, or bytes that came unasked. The message is
// QuotedReply of the line and the code 0, as for any protocol error; a
// class of its own for callers that report it.
class UnreadableReplyException : public zan::ProtocolException {
public:
    // The whole line, line end included.
    explicit UnreadableReplyException(std::string_view line);
    // A line of which only the start was kept (see QuotedReply).
    UnreadableReplyException(std::string_view start, size_t length)
        : zan::ProtocolException(QuotedReply(start, length), 0)
    {
    }
};

// Whether a session's failure is a reply it could not read: a line without
// a code, or one that begins with a blank. Either closed the session.
inline bool IsUnreadableReply(const zan::Exception& failure)
{
    return dynamic_cast<const UnreadableReplyException*>(&failure) != nullptr
           || dynamic_cast<const zan::InvalidServerResponseException*>(&failure) != nullptr;
}

} // namespace cgp
