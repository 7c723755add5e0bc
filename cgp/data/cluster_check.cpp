// Asking the running server, through its CLI, whether it works as a cluster.
#include <cstdint>
#include <string>

#include "cgp/cli/cli.h"
#include "cgp/data/server_info.h"
#include "cgp/data/trace_line.h"
#include "foundation/datetime.h"
#include "foundation/exception.h"

namespace cgp {

namespace {

// After a failed session the check answers false this long without trying.
constexpr time_t kQuietSeconds = 20;

// The default settings a failure was met with, compared field by field: user
// "ab" with password "c" is not user "a" with password "bc".
struct FailureKey {
    zan::string user;
    zan::string password;
    uint16_t port = 0;

    bool operator==(const FailureKey&) const = default;
};

struct ClusterState {
    bool cached = false;
    bool answer = false;
    time_t lastFailure = 0;
    FailureKey lastFailureKey;  // of the last logged failure
};

ClusterState& State()
{
    static ClusterState* l_State = new ClusterState;
    return *l_State;
}

// Guards State(): checks may run on several threads. Never held across the
// CLI session.
zan::MutexInterface& StateMutex()
{
    static zan::MutexInterface* l_Mutex = new zan::MutexInterface;
    return *l_Mutex;
}

// The message on one log line: blanks and line ends trimmed from both ends,
// inner line feeds shown as "\n", carriage returns dropped.
std::string OneLine(const std::string& message)
{
    const char* const kTrimmed = " \r\n";
    const size_t first = message.find_first_not_of(kTrimmed);
    if (first == std::string::npos)
        return "";
    const size_t last = message.find_last_not_of(kTrimmed);
    std::string line;
    for (char c : message.substr(first, last - first + 1)) {
        if (c == '\n')
            line += "\\n";
        else if (c != '\r')
            line += c;
    }
    return line;
}

} // namespace

bool ServerInfo::CheckCluster()
{
    if (!ClusterCheckEnabled)
        return false;
    ClusterState& state = State();
    {
        zan::ScopedLock lock(StateMutex());
        if (state.cached)
            return state.answer;
    }
    const time_t now = zan::datetime::Now(false).ToTime();
    const CLI::DefaultSettings defaults = CLI::Defaults();
    if (defaults.password.empty() || defaults.user.empty())
        return false;
    {
        zan::ScopedLock lock(StateMutex());
        if (now < state.lastFailure + kQuietSeconds)
            return false;
    }
    try {
        CLI cli;
        const bool answer = cli.ProbeClusterDomainDefaults();
        cli.Quit();
        zan::ScopedLock lock(StateMutex());
        state.answer = answer;
        state.cached = true;
        return answer;
    } catch (const zan::Exception& error) {
        const FailureKey key{defaults.user, defaults.password, defaults.port};
        bool report = false;
        {
            zan::ScopedLock lock(StateMutex());
            state.lastFailure = now;
            if (key != state.lastFailureKey) {
                state.lastFailureKey = key;
                report = true;
            }
        }
        if (report) {
            LogLine("Unable to use CLI, please verify your settings");
            LogLine("CLI module reported: ", OneLine(error.Message()));
        }
        return false;
    }
}

bool ServerInfo::TestCurrentController()
{
    if (!ClusterCheckEnabled)
        return false;
    try {
        CLI cli;
        cli.GetCurrentController();
        cli.Quit();
        return true;
    } catch (const zan::Exception&) {
        return false;
    }
}

} // namespace cgp
