#include "foundation/outline.h"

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

void WriteOutputLine(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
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
