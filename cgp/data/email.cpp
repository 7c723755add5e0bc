/*
 * Writes the referenced user and domain, joined by '@', to a stream.
 */
#include "cgp/data/email.h"

namespace cgp {

std::ostream& EMail::operator()(std::ostream& out) const
{
    return out << user << '@' << domain;
}

} // namespace cgp
