// The exceptions of a CLI session's replies: an error reply, and a reply the
// session could not read.
#pragma once

#include "foundation/exception.h"

namespace cgp {

// The error reply of a CLI command: the server's explanation as message and
// its numeric reply code as code.
class CLIException : public zan::ProtocolException {
public:
    CLIException(const std::string& text, int code) noexcept : zan::ProtocolException(text, code) {}
};

// A line that is no reply (its code cannot be read): the message is the
// text received, line end included, and the code 0, as for any protocol
// error, but a class of its own for callers that report it.
class UnreadableReplyException : public zan::ProtocolException {
public:
    explicit UnreadableReplyException(const std::string& text) noexcept : zan::ProtocolException(text, 0) {}
};

// Whether a session's failure is a reply it could not read: a line without
// a code, or one that begins with a blank. Either closed the session.
inline bool IsUnreadableReply(const zan::Exception& failure)
{
    return dynamic_cast<const UnreadableReplyException*>(&failure) != nullptr
           || dynamic_cast<const zan::InvalidServerResponseException*>(&failure) != nullptr;
}

} // namespace cgp
