// Sets the process's time zone (TZ) for one scope and puts the previous one
// back when the scope ends, so later tests in the binary see the zone they
// started with.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <string>

namespace zan_test {

class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = ::getenv("TZ")) {
            m_had_zone = true;
            m_saved = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope()
    {
        if (m_had_zone)
            ::setenv("TZ", m_saved.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    bool m_had_zone = false;
    std::string m_saved;
};

// Zones with daylight saving by rule (no zone database needed): one north,
// summer from the last Sunday of March to the last of October, and one
// south, summer from the first Sunday of October to the first of April.
constexpr const char* kNorthZone = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kSouthZone = "AEST-10AEDT,M10.1.0,M4.1.0/3";

} // namespace zan_test
