// One log line on standard output: "* ", "[number] " when number is not 0,
// "name: " when named, then the text; every inner LF starts a new physical
// line with the same prefix (a CR is written visibly, as zan::outline does). A named line whose
// text equals the previous text under that name is only counted; the next
// different text first writes "* name: (Last message repeated N times)".
// Use as a temporary:  zan::logline(seq) << "text";   Any thread may log.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/outline.h"
#include "foundation/string.h"

namespace zan {

// Guards the per-name repeat history. Taken before OutputMutex(). Never
// destroyed.
MutexInterface& LogMutex();

class logline : public ostream_base {
public:
    logline() = default;
    explicit logline(uint32_t number) : m_number(number) {}
    explicit logline(const zan::string& name) : m_name(name) {}
    explicit logline(const char* name) : m_name(name) {}
    logline(uint32_t number, const zan::string& name) : m_name(name), m_number(number) {}
    ~logline() override;

private:
    zan::string m_name;
    uint32_t m_number = 0;
};

// Formats a log line's text with its prefix, as ~logline writes it (without
// the final line end). Exposed for tests and for callers that build lines.
std::string FormatLogLine(uint32_t number, const std::string& name, std::string text);

} // namespace zan
