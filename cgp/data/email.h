// Prints an address pair as user@domain, for log lines.
#pragma once

#include <ostream>
#include <string>

#include "foundation/outline.h"

namespace cgp {

class EMail : public zan::ostream_func {
public:
    // Keeps references: both strings must outlive the object.
    EMail(const std::string& user, const std::string& domain) : user(user), domain(domain) {}
    // Writes user "@" domain.
    std::ostream& operator()(std::ostream& out) const override;

    const std::string& user;
    const std::string& domain;
};

} // namespace cgp
