// The error reply of a CLI command: the server's explanation as message and
// its numeric reply code as code.
#pragma once

#include "foundation/exception.h"

namespace cgp {

class CLIException : public zan::ProtocolException {
public:
    CLIException(const std::string& text, int code) noexcept : zan::ProtocolException(text, code) {}
};

} // namespace cgp
