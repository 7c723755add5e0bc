// When the filter leaves its CLI alone after a failure. An attempt on the
// CLI (start-up's, or one message's) that fails after making the queue wait
// (a connection or a reply that never comes, a connection held and then
// closed: whatever the reason), or whose login is refused (a server may
// lock the account after repeated refusals), is followed by a wait-out in
// which the CLI is not contacted: 30 s after the first, twice as long after
// each further one, at most 5 minutes. A session that works starts the
// schedule over. A failure that cost nothing (a connection refused at once:
// the CLI is not up yet) starts no wait-out, so a CLI that comes up is used
// by the next message.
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
    // A failed attempt that took longer than this starts a wait-out: a
    // refused connection or a local CLI's answer takes milliseconds, while
    // a CLI that holds each connection (a proxy whose back end is down)
    // would make every message pay its hold again.
    static constexpr std::chrono::seconds kCostlyFailure{2};

    // now: the clock; tests pass a fake one.
    explicit CLIBackoff(std::function<Clock::time_point()> now = &Clock::now);

    // True while a wait-out runs: the CLI is not to be contacted.
    bool Waiting() const;
    // An attempt on the CLI begins: its cost counts from now.
    void StartAttempt();
    // The attempt ended without a session: the next wait-out starts now
    // when it took longer than kCostlyFailure or when refused (a failure
    // for which StartsWaitOut is true); else nothing changes.
    void AttemptFailed(bool refused);
    // A failure that starts a wait-out: the next one starts now.
    void Failed();
    // A session that worked: no wait-out, and the next failure waits
    // kFirstWait.
    void Succeeded();

    // Whether a failure starts a wait-out whatever its attempt cost: a
    // refused login.
    static bool StartsWaitOut(const zan::Exception& failure);

private:
    std::function<Clock::time_point()> m_now;
    Clock::duration m_nextWait = kFirstWait;
    std::optional<Clock::time_point> m_until;
    Clock::time_point m_attemptStart;
};
