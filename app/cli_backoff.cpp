#include "app/cli_backoff.h"

#include <algorithm>
#include <utility>

CLIBackoff::CLIBackoff(std::function<Clock::time_point()> now) : m_now(std::move(now)) {}

bool CLIBackoff::Waiting() const
{
    return m_until && m_now() < *m_until;
}

void CLIBackoff::Failed()
{
    m_until = m_now() + m_nextWait;
    m_nextWait = std::min<Clock::duration>(m_nextWait * 2, kLongestWait);
}

void CLIBackoff::Succeeded()
{
    m_until.reset();
    m_nextWait = kFirstWait;
}

bool CLIBackoff::StartsWaitOut(const zan::Exception& failure)
{
    return dynamic_cast<const zan::ConnectTimedOutException*>(&failure)
           || dynamic_cast<const zan::TransferTimedOutException*>(&failure)
           || dynamic_cast<const zan::InvalidLoginException*>(&failure);
}
