// The process's standard input for a line protocol. While a
// zan::StandardInput lives, std::cin reads descriptor 0 itself: a read that
// finds a non-blocking descriptor empty waits (poll) for more, an
// interrupted read is tried again, and only the end of the input (a read of
// no bytes) or another read error ends it. Through stdio instead, the first
// EAGAIN or EINTR would read as the end of the input.
//
// The bytes read ahead are kept out of std::cin's sight, as stdio keeps
// them, so zan::getline looks past a line end on standard input as it did
// (never), and a CR LF still reads as a line and an empty line.
//
// It is put in place only when std::cin still holds the buffer it started
// with: a buffer that a test or harness put there is read as it is. Make it
// before anything reads standard input (what stdio read ahead would be
// skipped). The starting buffer and std::cin's state are put back at
// destruction; what was read ahead and not taken is then dropped. One at a
// time, on the thread that reads std::cin.
#pragma once

#include <memory>
#include <streambuf>

#include "foundation/noncopyable.h"

namespace zan {

class StandardInput : private noncopyable {
public:
    StandardInput();
    ~StandardInput();

private:
    std::unique_ptr<std::streambuf> m_buffer; // null when not in place
    std::streambuf* m_previous = nullptr;
};

} // namespace zan
