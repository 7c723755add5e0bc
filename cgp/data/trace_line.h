// Unnamed log lines built from parts, for the router and the server
// information: LogLine always, TraceLine only while its switch is on.
#pragma once

#include "foundation/logline.h"

namespace cgp {

template <class... Parts>
void LogLine(const Parts&... parts)
{
    zan::logline line;
    (line << ... << parts);
}

template <class... Parts>
void TraceLine(bool verbose, const Parts&... parts)
{
    if (verbose)
        LogLine(parts...);
}

} // namespace cgp
