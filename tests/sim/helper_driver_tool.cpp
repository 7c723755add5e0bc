// A filter for the driver's tests: it discards every queued message after
// submitting a copy of it (envelope read from the queue file, a marker
// header added) through "Submitted/", and accepts a message whose queue file
// has no envelope. "die" as the message's first header line ends the
// process without a reply.
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

#include "cgp/filter/ext_filter.h"
#include "cgp/filter/pipe.h"
#include "foundation/fstream.h"
#include "foundation/logline.h"

namespace {

// The address between "<" and ">" of an envelope line.
zan::string Address(const std::string& line)
{
    const size_t open = line.find('<');
    const size_t close = line.rfind('>');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return "";
    return line.substr(open + 1, close - open - 1);
}

class CopyingFilter : public cgp::ExtFilter {
public:
    CopyingFilter() : cgp::ExtFilter(false) {}

    cgp::HelperAnswer ProcessMessage(uint32_t sequence, const zan::string& path) override
    {
        zan::ifstream in(path);
        if (!HasEnvelope(in))
            return cgp::AcceptAnswer;
        std::string return_path;
        std::set<zan::string> recipients;
        std::string line;
        while (zan::getline(in, line) && !line.empty()) {
            if (line[0] == 'P')
                return_path = Address(line);
            else if (line[0] == 'R')
                recipients.insert(Address(line));
        }
        std::ostringstream message;
        message << "X-Copied: yes\n" << in.rdbuf();
        if (message.str().find("\ndie\n") != std::string::npos)
            std::_Exit(3);
        zan::logline(sequence) << "copying to " << recipients.size() << " recipient(s)";
        if (!cgp::Pipe::Submit(return_path, recipients, message.str()))
            return cgp::AcceptAnswer;
        return cgp::DiscardAnswer;
    }
};

} // namespace

int main()
{
    CopyingFilter filter;
    filter.MainLoop();
    return 0;
}
