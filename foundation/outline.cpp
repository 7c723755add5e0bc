#include "foundation/outline.h"

#include <algorithm>
#include <iostream>

namespace zan {

std::string ostream_func::ToString() const
{
    std::ostringstream out;
    (*this)(out);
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

} // namespace

void WriteOutputLine(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (std::find_if(text.begin(), text.end(), IsHiddenControl) != text.end())
        text = ShowControlBytes(text);
    text.push_back('\n');
    ScopedLock lock(OutputMutex());
    std::cout << text;
    std::cout.flush();
}

outline::~outline()
{
    try {
        WriteOutputLine(Text());
    } catch (...) {
        // A destructor reports nothing; a failed write leaves cout's state.
    }
}

} // namespace zan
