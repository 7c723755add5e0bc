// The emulation of the server's router: a group of static functions over
// process-wide tables (no instances). This part splits addresses and keeps
// the default domain that addresses without one get.
#pragma once

#include <string>
#include <utility>

#include "foundation/string.h"

namespace cgp {

class Router {
public:
    Router() = delete;

    // {user, domain}, both lower case.
    using Address = std::pair<zan::string, zan::string>;

    // Splits at the first "@", else at the first "%" (a later "@" stays in
    // the domain). Without either, the whole text is the user and the
    // domain is DefaultDomain(); the empty text gives two empty parts.
    // Both parts go through the lower-case table. Takes no lock of the
    // router's; safe on any thread.
    static Address SplitAddress(const std::string& address);

    // The domain of addresses that name none; empty until the router table
    // is loaded. Safe to read while another thread sets it.
    static zan::string DefaultDomain();
    // Set by the router loader.
    static void SetDefaultDomain(const std::string& domain);
};

} // namespace cgp
