// Whole lines on standard output: the helper protocol's replies and, through
// zan::logline, the log. Each zan::outline is written once, when destroyed,
// whole and at once under OutputMutex(), so lines of different threads never
// mix and every line reaches the reader at once; CR and the other control
// bytes are written visibly, so that no text from outside can end a line
// early or forge one. Use as a temporary:
// zan::outline() << seq << " OK";
//
// A line is written whole even to a non-blocking pipe that is full: the
// writer waits until the reader makes room. When standard output is closed
// or fails otherwise, it has failed for good: OutputFailed() says so, and
// later lines are dropped.
#pragma once

#include <ostream>
#include <sstream>
#include <string>

#include "foundation/mutex.h"

namespace zan {

// An object that prints itself into a stream.
class ostream_func {
public:
    virtual std::ostream& operator()(std::ostream& out) const = 0;
    virtual ~ostream_func() = default;
    // The printed text; throws std::bad_alloc, never part of it, when
    // memory runs out.
    virtual std::string ToString() const;
};

std::ostream& operator<<(std::ostream& out, const ostream_func& object);

// An output stream that collects its text in its own string buffer.
class ostream_base : public std::ostream {
public:
    ostream_base() : std::ostream(nullptr), m_buffer(std::ios::out) { rdbuf(&m_buffer); }
    ~ostream_base() override = default;
    ostream_base(const ostream_base&) = delete;
    ostream_base& operator=(const ostream_base&) = delete;

    std::string Text() const { return m_buffer.str(); }

private:
    std::stringbuf m_buffer;
};

// Serialises every write of a whole line to standard output. Never destroyed.
MutexInterface& OutputMutex();

// Writes a finished line: trailing LFs are removed, each CR is written as
// the two characters "\r" and every other byte below 0x20 but TAB and LF as
// "?" (inner LFs stay), one LF is appended, and the whole line is written
// under OutputMutex(). While std::cout holds the buffer it started with, the
// line goes straight to descriptor 1 (after a flush of std::cout), waiting
// while a pipe is full and retrying interrupted writes; a failure there marks
// the output failed. A buffer put in std::cout's place (a test capturing the
// output) gets the line in one insertion and a flush, and never marks it.
// Any thread.
void WriteOutputLine(std::string text);

// The error number of the write that failed standard output for good (EPIPE
// when the reader is gone, EBADF when it is closed...), 0 while it works.
// Once set it stays: no later line is written. Any thread.
int OutputError();
// OutputError() != 0: no reply can reach the reader any more.
bool OutputFailed();

class outline : public ostream_base {
public:
    outline() = default;
    ~outline() override;
};

} // namespace zan
