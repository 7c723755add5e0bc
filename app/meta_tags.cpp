// The meta-tag step of one message: the sender's account values and the
// recipients' groups, through the filter's CLI session.
#include "app/quillmate.h"

#include <algorithm>
#include <optional>

#include "cgp/data/router.h"
#include "foundation/exception.h"

namespace {

// The routed address of a "Route" answer, or nullopt when it names none or
// names one holding a control byte: written into an envelope line, a line
// end would add a recipient of the CLI's choosing.
std::optional<zan::string> RoutedAddress(const cgp::DataSet& answer)
{
    if (answer.null() || answer->items.size() < 2)
        return std::nullopt;
    if (answer->items[1].null())
        return zan::string();
    const zan::string& address = answer->items[1]->value;
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; };
    if (std::any_of(address.begin(), address.end(), control))
        return std::nullopt;
    return address;
}

// Called in a handler of a command's failure: a reply that could not be
// read closed the session and took the answer with it, so the failure is
// handled as a lost connection and the command asked again on a new one.
void RethrowWhenSessionClosed(const cgp::CLI& cli)
{
    if (cli.Descriptor() == 0)
        throw;
}

} // namespace

void Quillmate::GroupByOwnDomain(const zan::string& recipient, Groups& groups) const
{
    const zan::string domain = cgp::Router::SplitAddress(recipient).second.ToLower();
    (zan::has_key(m_domains, domain) ? groups.domains : groups.others).insert(recipient);
}

void Quillmate::GatherMetaTags(zan::string& sender, const std::set<zan::string>& recipients,
                               cgp::DataSet& values, Groups& groups)
{
    const auto grouped = [&groups](const zan::string& recipient) {
        return zan::has_key(groups.domains, recipient) || zan::has_key(groups.others, recipient);
    };
    const char* const consequence = "* Meta-tags in the next signature will be blank.";
    // One budget for the whole step, re-login included: a CLI that stalls
    // must not hold the queue for more.
    const CLIBackoff::Clock::time_point deadline = BeginCliAttempt();
    // The step runs at most twice per message: a restart after an account
    // query error or a connection failure, or a session opened for it.
    bool restarted = false;
    // A session opened for the message that has not yet met a failure: a
    // reply it cannot read earns the message one new login all the same,
    // as it does an older session's.
    bool ownSession = false;
    bool running = true;
    if (m_cli) {
        m_cli->SetDeadline(deadline);
    } else {
        // During a wait-out the CLI is not contacted at all.
        running = !m_cliBackoff.Waiting() && OpenSession(deadline);
        restarted = true;
        ownSession = running;
    }
    while (running) {
        try {
            m_cli->MainDomainName();
            try {
                if (const auto routed = RoutedAddress(m_cli->Route(sender, false)))
                    sender = *routed;
            } catch (const zan::ProtocolException&) {
                RethrowWhenSessionClosed(*m_cli);
            }
            for (const zan::string& recipient : recipients) {
                // Routed once only: a second pass must not put a recipient
                // into both groups, which would deliver to it twice.
                if (grouped(recipient))
                    continue;
                try {
                    const cgp::DataSet route = m_cli->Route(recipient, true);
                    if (route.null() || route->items.size() < 2) {
                        groups.others.insert(recipient);
                        continue;
                    }
                    const auto routed = RoutedAddress(route);
                    if (!routed) {
                        GroupByOwnDomain(recipient, groups);
                        continue;
                    }
                    const zan::string domain = cgp::Router::SplitAddress(*routed).second.ToLower();
                    (zan::has_key(m_domains, domain) ? groups.domains : groups.others).insert(recipient);
                } catch (const zan::ProtocolException&) {
                    RethrowWhenSessionClosed(*m_cli);
                    GroupByOwnDomain(recipient, groups);
                }
            }
            try {
                values = m_cli->getAccountEffectiveSettings(sender);
                if (!values.null() && !values->IsNull()) {
                    values->map["email"] = cgp::DataSet(sender);
                    values->map["domain"] = cgp::DataSet(cgp::Router::SplitAddress(sender).second);
                }
                running = false;
            } catch (const zan::ProtocolException&) {
                RethrowWhenSessionClosed(*m_cli);
                running = !restarted;
                restarted = true;
            }
        } catch (const zan::SocketException& e) {
            NoteCliFailure(e);
            m_cli.reset();
            const bool logInAgain = !restarted || (ownSession && cgp::IsUnreadableReply(e));
            ownSession = false;
            // With the budget spent, a new session could only time out and
            // hide the reason.
            running = logInAgain && CLIBackoff::Clock::now() < deadline && OpenSession(deadline);
            restarted = true;
        }
    }
    EndCliAttempt(consequence);
    for (const zan::string& recipient : recipients)
        if (!grouped(recipient))
            GroupByOwnDomain(recipient, groups);
}
