#include "foundation/outline.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <new>

namespace zan {

std::string ostream_func::ToString() const
{
    std::ostringstream out;
    (*this)(out);
    // A string stream fails only when its buffer cannot grow: half a text
    // must not pass for the whole.
    if (out.bad())
        throw std::bad_alloc();
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const ostream_func& object)
{
    return object(out);
}

MutexInterface& OutputMutex()
{
    static MutexInterface* l_Mutex = new MutexInterface;
    return *l_Mutex;
}

namespace {

// The reader ends a line at CR or LF and a C reader at NUL: a control byte
// from outside must not end a line early, nor start a line it never wrote.
bool IsHiddenControl(char c)
{
    return static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n';
}

// Each CR as the two characters "\r", every other hidden control byte as "?".
std::string ShowControlBytes(const std::string& text)
{
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        if (c == '\r')
            shown += "\\r";
        else if (IsHiddenControl(c))
            shown += '?';
        else
            shown += c;
    }
    return shown;
}

std::atomic<int>& FailedOutputError()
{
    static std::atomic<int> l_Error{0};
    return l_Error;
}

// The buffer std::cout started with: while it is in place, std::cout stands
// for descriptor 1.
std::streambuf* StartingOutputBuffer()
{
    static std::streambuf* const l_Buffer = std::cout.rdbuf();
    return l_Buffer;
}

// Taken before main, before a test or harness can put its own buffer there.
[[maybe_unused]] std::streambuf* const g_StartingOutputBuffer = StartingOutputBuffer();

// Writes all of data to fd: waits while a non-blocking pipe is full, goes
// on after a short or interrupted write. 0, or the error number that ended
// it.
int WriteWhole(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<size_t>(written);
        } else if (written == 0) {
            return EIO;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd room{fd, POLLOUT, 0};
            // An error or a gone reader shows in the next write.
            if (::poll(&room, 1, -1) < 0 && errno != EINTR)
                return errno;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

} // namespace

void WriteOutputLine(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (std::find_if(text.begin(), text.end(), IsHiddenControl) != text.end())
        text = ShowControlBytes(text);
    text.push_back('\n');
    ScopedLock lock(OutputMutex());
    if (std::cout.rdbuf() != StartingOutputBuffer()) {
        std::cout << text;
        std::cout.flush();
        return;
    }
    if (OutputFailed())
        return;
    // Whatever was printed to std::cout on its own goes first, as it did
    // when every line went through it.
    std::cout.flush();
    if (const int error = WriteWhole(STDOUT_FILENO, text.data(), text.size()))
        FailedOutputError().store(error);
}

int OutputError()
{
    return FailedOutputError().load();
}

bool OutputFailed()
{
    return OutputError() != 0;
}

outline::~outline()
{
    try {
        WriteOutputLine(Text());
    } catch (...) {
        // A destructor reports nothing; a failed output shows in
        // OutputFailed().
    }
}

} // namespace zan
