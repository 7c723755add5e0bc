// A filter's verdict on one message: an answer code and optional text lines
// (the text travels to the server in double quotes for Postpone, Reject and
// AddHeader, and is ignored for Accept and Discard).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/string.h"

namespace cgp {

namespace Response {
enum ENUM : int32_t {
    Accept = 0,    // " OK": the queued message goes on unchanged
    Postpone = 1,  // " REJECTED " + text
    Reject = 2,    // " ERROR " + text
    Discard = 3,   // " DISCARD": the server drops the queued message
    AddHeader = 4, // " ADDHEADER " + text (the header lines to add)
};
} // namespace Response

// A value type; copy freely.
class HelperAnswer {
public:
    constexpr HelperAnswer(Response::ENUM code, std::vector<zan::string> lines = {})
        : m_code(code), m_lines(std::move(lines))
    {
    }

    Response::ENUM Code() const { return m_code; }
    const std::vector<zan::string>& Lines() const { return m_lines; }

private:
    Response::ENUM m_code;
    std::vector<zan::string> m_lines;
};

// The two answers of the footer filter. Constant-initialised, so usable from
// any static initialiser and from any thread.
inline constinit const HelperAnswer AcceptAnswer{Response::Accept};
inline constinit const HelperAnswer DiscardAnswer{Response::Discard};

} // namespace cgp
