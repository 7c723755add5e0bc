#include "foundation/string.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <limits>
#include <strings.h>

namespace zan {

string string::ToLower(size_type pos) const
{
    string copy(*this);
    copy.lowerize(pos);
    return copy;
}

string& string::lowerize(size_type pos)
{
    for (size_type i = pos; i < size(); ++i)
        (*this)[i] = LowerCase((*this)[i]);
    return *this;
}

bool string::iequals(std::string_view other) const
{
    if (size() != other.size())
        return false;
    for (size_type i = 0; i < size(); ++i)
        if (LowerCase((*this)[i]) != LowerCase(other[i]))
            return false;
    return true;
}

bool string::istarts(std::string_view prefix, size_type pos) const
{
    if (pos > size() || prefix.size() > size() - pos)
        return false;
    // strncasecmp stops at a NUL byte; compare byte by byte so embedded NULs
    // count, folding A..Z only as the C locale does.
    for (size_type i = 0; i < prefix.size(); ++i) {
        unsigned char a = static_cast<unsigned char>((*this)[pos + i]);
        unsigned char b = static_cast<unsigned char>(prefix[i]);
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a + ('a' - 'A'));
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b + ('a' - 'A'));
        if (a != b)
            return false;
    }
    return true;
}

bool string::replace_all(std::string_view from, std::string_view to)
{
    if (from.empty())
        return false;
    bool replaced = false;
    size_type at = find(from.data(), 0, from.size());
    if (at == npos)
        return false;
    // Build the result in one pass instead of shifting the tail per match.
    std::string result;
    result.reserve(size());
    size_type last = 0;
    while (at != npos) {
        result.append(*this, last, at - last);
        result.append(to);
        last = at + from.size();
        replaced = true;
        at = find(from.data(), last, from.size());
    }
    result.append(*this, last, npos);
    std::string::operator=(std::move(result));
    return replaced;
}

std::vector<string> string::split(std::string_view separators, size_t maximum) const
{
    std::vector<string> pieces;
    const std::string_view text(*this);
    size_type position = 0;
    for (;;) {
        size_type end;
        if (maximum > 0 && pieces.size() + 1 >= maximum) {
            pieces.emplace_back(text.substr(position));
            return pieces;
        }
        end = text.find_first_of(separators, position);
        if (end != position || text.empty()) {
            // A separator right at the position only happens at the very start.
            if (end == npos)
                end = text.size();
            pieces.emplace_back(text.substr(position, end - position));
        }
        if (end == npos || end >= text.size())
            return pieces;
        position = text.find_first_not_of(separators, end);
        if (position == npos)
            return pieces;
    }
}

uint32_t KeyHash(std::string_view key)
{
    uint32_t h = 0;
    for (char c : key) {
        if (c == '\0')
            break;
        h = 5 * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return h;
}

namespace {

// Standard input's stream buffer (stdio's, or zan::StandardInput's) keeps
// what it read ahead out of sight: in_avail() finds nothing buffered there.
bool IsStandardInput(const std::istream& in)
{
    return in.rdbuf() == std::cin.rdbuf();
}

// The get area of any stream buffer. Pointers to the protected members,
// formed in a derived class, may be applied to every std::streambuf; no
// cast is involved.
struct GetArea : std::streambuf {
    static const char* Next(std::streambuf& buffer) { return (buffer.*&GetArea::gptr)(); }
    static const char* End(std::streambuf& buffer) { return (buffer.*&GetArea::egptr)(); }
    static const char* Begin(std::streambuf& buffer) { return (buffer.*&GetArea::eback)(); }
    static void Back(std::streambuf& buffer, int count) { (buffer.*&GetArea::gbump)(-count); }
    static void Skip(std::streambuf& buffer, size_t count)
    {
        constexpr size_t step = std::numeric_limits<int>::max();
        for (; count > step; count -= step)
            (buffer.*&GetArea::gbump)(static_cast<int>(step));
        (buffer.*&GetArea::gbump)(static_cast<int>(count));
    }
};

// The first LF or CR in [from, to), or to.
const char* FindLineEnd(const char* from, const char* to)
{
    const size_t size = static_cast<size_t>(to - from);
    const void* lf = std::memchr(from, '\n', size);
    const char* limit = lf ? static_cast<const char*>(lf) : to;
    const void* cr = std::memchr(from, '\r', static_cast<size_t>(limit - from));
    return cr ? static_cast<const char*>(cr) : limit;
}

// Reads at most max characters of a line; ended tells whether the line
// ended (line end or end of input). A continued read goes on with a line
// whose first characters an earlier read took, so the end of input right
// away ends that line rather than failing.
std::istream& ReadLine(std::istream& in, std::string& line, std::streamoff& taken, size_t max,
                       bool continued, bool& ended)
{
    ended = true;
    std::istream::sentry guard(in, true);
    if (!guard) {
        in.setstate(std::ios::failbit);
        return in;
    }
    using traits = std::char_traits<char>;
    std::streambuf* buffer = in.rdbuf();
    std::ios::iostate state = std::ios::goodbit;
    line.clear();
    bool took_any = continued;
    try {
        int c = buffer->sgetc();
        if (traits::eq_int_type(c, traits::eof())) {
            in.setstate(continued ? std::ios::eofbit : (std::ios::eofbit | std::ios::failbit));
            return in;
        }
        for (;;) {
            if (traits::eq_int_type(c, traits::eof())) {
                state |= std::ios::eofbit;
                break;
            }
            const char ch = traits::to_char_type(c);
            if (ch == '\n' || ch == '\r') {
                buffer->sbumpc();
                ++taken;
                took_any = true;
                if (IsStandardInput(in) && buffer->in_avail() <= 0)
                    break;
                const int next = buffer->sgetc();
                if (!traits::eq_int_type(next, traits::eof())) {
                    const char second = traits::to_char_type(next);
                    if ((ch == '\n' && second == '\r') || (ch == '\r' && second == '\n')) {
                        buffer->sbumpc();
                        ++taken;
                    }
                }
                break;
            }
            if (line.size() >= max) {
                if (max == line.max_size())
                    state |= std::ios::failbit;
                else
                    ended = false;
                break;
            }
            // Take the whole run of ordinary characters the buffer already
            // holds: the same characters sbumpc() would hand out one by one.
            const char* next = GetArea::Next(*buffer);
            const char* end = GetArea::End(*buffer);
            if (next != nullptr && next < end && *next == ch) {
                const size_t run = std::min(static_cast<size_t>(FindLineEnd(next, end) - next),
                                            max - line.size());
                line.append(next, run);
                took_any = true;
                GetArea::Skip(*buffer, run);
                taken += static_cast<std::streamoff>(run);
            } else {
                line.push_back(ch);
                took_any = true;
                buffer->sbumpc();
                ++taken;
            }
            c = buffer->sgetc();
        }
    } catch (...) {
        // The buffer's own exception is what the caller asked for, not the
        // ios_base::failure that setstate throws on the way.
        const std::exception_ptr original = std::current_exception();
        try {
            in.setstate(took_any ? std::ios::badbit : (std::ios::badbit | std::ios::failbit));
        } catch (const std::ios_base::failure&) {
            std::rethrow_exception(original);
        }
        return in;
    }
    if (state != std::ios::goodbit)
        in.setstate(state);
    return in;
}

} // namespace

std::string_view BufferedInput(std::istream& in)
{
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr)
        return {};
    const char* next = GetArea::Next(*buffer);
    const char* end = GetArea::End(*buffer);
    if (next == nullptr || next >= end)
        return {};
    return {next, static_cast<size_t>(end - next)};
}

void SkipBufferedInput(std::istream& in, size_t count)
{
    GetArea::Skip(*in.rdbuf(), count);
}

bool UngetBufferedInput(std::istream& in, size_t count)
{
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr)
        return false;
    const char* next = GetArea::Next(*buffer);
    if (next == nullptr || static_cast<size_t>(next - GetArea::Begin(*buffer)) < count
        || count > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;
    GetArea::Back(*buffer, static_cast<int>(count));
    return true;
}

std::istream& getline(std::istream& in, std::string& line)
{
    std::streamoff taken = 0;
    return getline(in, line, taken);
}

std::istream& getline(std::istream& in, std::string& line, std::streamoff& taken)
{
    bool ended = false;
    return ReadLine(in, line, taken, line.max_size(), false, ended);
}

bool getline_piece(std::istream& in, std::string& piece, size_t max, bool continued, std::streamoff& taken)
{
    assert(max > 0);
    bool ended = false;
    ReadLine(in, piece, taken, max, continued, ended);
    return ended;
}

std::istream& getline(std::istream& in, std::string& line, size_t limit, bool& over)
{
    std::streamoff taken = 0;
    over = false;
    if (getline_piece(in, line, limit, false, taken) || !in)
        return in;
    // The rest of an over-long line is read in pieces and dropped.
    over = true;
    std::string rest;
    while (!getline_piece(in, rest, limit, true, taken) && in) {
    }
    return in;
}

} // namespace zan
