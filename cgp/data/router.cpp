#include "cgp/data/router.h"

#include "foundation/mutex.h"

namespace cgp {

namespace {

// Guards only the default domain, so that splitting never needs the
// router's own mutex (the server information splits under its own lock).
zan::MutexInterface& DefaultDomainMutex()
{
    static zan::MutexInterface* l_Mutex = new zan::MutexInterface;
    return *l_Mutex;
}

zan::string& DefaultDomainText()
{
    static zan::string* l_Domain = new zan::string;
    return *l_Domain;
}

} // namespace

zan::string Router::DefaultDomain()
{
    zan::ScopedLock lock(DefaultDomainMutex());
    return DefaultDomainText();
}

void Router::SetDefaultDomain(const std::string& domain)
{
    zan::ScopedLock lock(DefaultDomainMutex());
    DefaultDomainText() = domain;
}

Router::Address Router::SplitAddress(const std::string& address)
{
    size_t separator = address.find('@');
    if (separator == std::string::npos)
        separator = address.find('%');
    Address result;
    if (separator != std::string::npos) {
        result.first = address.substr(0, separator);
        result.second = address.substr(separator + 1);
    } else if (!address.empty()) {
        result.first = address;
        result.second = DefaultDomain();
    }
    result.first.lowerize();
    result.second.lowerize();
    return result;
}

} // namespace cgp
