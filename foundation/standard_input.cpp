#include "foundation/standard_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iostream>

namespace zan {

namespace {

// Reads a descriptor, waiting while it is non-blocking and empty. It shows
// no get area: every character is handed out by underflow and uflow, and
// in_avail() stays 0, as with stdio's buffer under std::cin.
class WaitingInputBuffer : public std::streambuf {
public:
    explicit WaitingInputBuffer(int fd) : m_fd(fd) {}

protected:
    int_type underflow() override
    {
        return Fill() ? traits_type::to_int_type(m_data[m_next]) : traits_type::eof();
    }

    int_type uflow() override
    {
        return Fill() ? traits_type::to_int_type(m_data[m_next++]) : traits_type::eof();
    }

private:
    // True when a character is ready; false at the end of the input, or
    // after a read error, for good.
    bool Fill()
    {
        if (m_next < m_size)
            return true;
        while (!m_ended) {
            const ssize_t got = ::read(m_fd, m_data, sizeof m_data);
            if (got > 0) {
                m_next = 0;
                m_size = static_cast<size_t>(got);
                return true;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd ready{m_fd, POLLIN, 0};
                // An error or the writer's end shows in the next read.
                if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
                    m_ended = true;
            } else if (got == 0 || errno != EINTR) {
                m_ended = true;
            }
        }
        return false;
    }

    int m_fd;
    char m_data[4096];
    size_t m_next = 0;
    size_t m_size = 0;
    bool m_ended = false;
};

// The buffer std::cin started with: while it is in place, std::cin stands
// for descriptor 0.
std::streambuf* StartingInputBuffer()
{
    static std::streambuf* const l_Buffer = std::cin.rdbuf();
    return l_Buffer;
}

// Taken before main, before a test or harness can put its own buffer there.
[[maybe_unused]] std::streambuf* const g_StartingInputBuffer = StartingInputBuffer();

} // namespace

StandardInput::StandardInput()
{
    if (std::cin.rdbuf() != StartingInputBuffer())
        return;
    m_buffer = std::make_unique<WaitingInputBuffer>(STDIN_FILENO);
    const std::ios::iostate state = std::cin.rdstate();
    m_previous = std::cin.rdbuf(m_buffer.get());
    std::cin.clear(state);
}

StandardInput::~StandardInput()
{
    if (!m_buffer)
        return;
    const std::ios::iostate state = std::cin.rdstate();
    std::cin.rdbuf(m_previous);
    std::cin.clear(state);
}

} // namespace zan
