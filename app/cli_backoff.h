// When the filter leaves its CLI alone after a failure. A CLI that makes
// each message wait (a connection or a reply that never comes) or that
// refuses the stored password (a server may lock the account after repeated
// refusals) is not contacted for a while: 30 s after the first such
// failure, twice as long after each further one, at most 5 minutes. A
// session that works starts the schedule over. A failure that cost nothing
// (a connection refused at once: the CLI is not up yet) starts no wait-out,
// so a CLI that comes up is used by the next message.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "foundation/exception.h"

class CLIBackoff {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kFirstWait{30};
    static constexpr std::chrono::seconds kLongestWait{300};

    // now: the clock; tests pass a fake one.
    explicit CLIBackoff(std::function<Clock::time_point()> now = &Clock::now);

    // True while a wait-out runs: the CLI is not to be contacted.
    bool Waiting() const;
    // A failure that starts a wait-out (see StartsWaitOut): the next one
    // starts now.
    void Failed();
    // A session that worked: no wait-out, and the next failure waits
    // kFirstWait.
    void Succeeded();

    // Whether a failure of the CLI session starts a wait-out: a time-out of
    // the connection or of a reply, or a refused login.
    static bool StartsWaitOut(const zan::Exception& failure);

private:
    std::function<Clock::time_point()> m_now;
    Clock::duration m_nextWait = kFirstWait;
    std::optional<Clock::time_point> m_until;
};
