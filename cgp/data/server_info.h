// The system's read-only view of the mail server's own files. The server's
// base directory is the working directory.
#pragma once

#include "foundation/string.h"

namespace cgp {

class ServerInfo {
public:
    // The lower-cased "DomainName" of "Settings/Main.settings", read on the
    // first call only (a missing file or key gives an empty name for the
    // rest of the run). Takes no lock: make the first call before a second
    // thread starts; later calls only read.
    static const zan::string& GetMainDomainName();
};

} // namespace cgp
