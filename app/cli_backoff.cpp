/*
 * Tracks when the CLI may be contacted again: StartAttempt marks an attempt's start, AttemptFailed
 * or Failed set the wait-out's end and double the next wait, and Succeeded clears both.
 */
#include "app/cli_backoff.h"

#include <algorithm>
#include <utility>

CLIBackoff::CLIBackoff(std::function<Clock::time_point()> now) : m_now(std::move(now)), m_attemptStart(m_now()) {}

bool CLIBackoff::Waiting() const
{
    return m_until && m_now() < *m_until;
}

void CLIBackoff::StartAttempt()
{
    m_attemptStart = m_now();
}

void CLIBackoff::AttemptFailed(bool refused)
{
    if (refused || m_now() - m_attemptStart > kCostlyFailure)
        Failed();
}

void CLIBackoff::Failed()
{
    m_until = m_now() + m_nextWait;
    // Successive waits run 30, 60, 120, 240, then 300 s, since 480 is capped at kLongestWait.
    m_nextWait = std::min<Clock::duration>(m_nextWait * 2, kLongestWait);
}

void CLIBackoff::Succeeded()
{
    m_until.reset();
    m_nextWait = kFirstWait;
}

bool CLIBackoff::StartsWaitOut(const zan::Exception& failure)
{
    return dynamic_cast<const zan::InvalidLoginException*>(&failure) != nullptr;
}
