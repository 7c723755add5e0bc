// Queries of alerts, mailboxes, account templates and defaults, directory
// integration, domains, forwarders, groups, web users and accounts; the two
// read-change-write operations; ReadDataSet and WriteLog.
#include "cgp/cli/cli.h"

#include <set>
#include <string>

namespace cgp {

// Each getter in this file is one command line sent through RunData, which executes it and parses
// what ReadData returns into a DataSet; nothing is cached, so every call is a fresh round trip.
DataSet CLI::GetClusterAlerts()
{
    return RunData(CommandLine("GetClusterAlerts"));
}

DataSet CLI::GetServerAlerts()
{
    return RunData(CommandLine("GetServerAlerts"));
}

// The account goes through Name, while domain-scoped getters such as GetDomainAlerts use
// OptionalName for their one argument.
DataSet CLI::GetAccountAlerts(const zan::string& account)
{
    return RunData(CommandLine("GetAccountAlerts").Name(" ", account));
}

DataSet CLI::GetDomainAlerts(const zan::string& domain)
{
    return RunData(CommandLine("GetDomainAlerts").OptionalName(" ", domain));
}

DataSet CLI::GetMailboxAliases(const zan::string& account)
{
    return RunData(CommandLine("GetMailboxAliases").Name(" ", account));
}

DataSet CLI::GetAccountSubscription(const zan::string& account)
{
    return RunData(CommandLine("GetAccountSubscription").Name(" ", account));
}

// Reads the subscription, merges, then writes the whole list back through SetAccountSubscription,
// so each call costs two commands. A single string addition keeps the current order and is
// appended only if no current item has the same text; any other addition is merged by sorting.
// Example: current [b, a] plus string c gives [b, a, c]; current [b, a] plus array [a, c] gives
// [a, b, c].
void CLI::AddToAccountSubscription(const zan::string& account, const DataSet& additions)
{
    DataSet current = GetAccountSubscription(account);
    // A string addition is compared by text with each current item; a match returns before
    // anything is written.
    if (!additions.null() && additions->type == CommandLine::kString) {
        for (const DataSet& item : current->items)
            if (!item.null() && item->value == additions->value)
                return;
        current->items.push_back(additions);
    } else {
        // std::set orders by unsigned bytes and drops repeats.
        std::set<std::string> names;
        // Null items on either side are skipped, and only each item's text is kept; a null
        // additions still sends the current list back sorted.
        for (const DataSet& item : current->items)
            if (!item.null())
                names.insert(item->value);
        if (!additions.null())
            for (const DataSet& item : additions->items)
                if (!item.null())
                    names.insert(item->value);
        // The set now holds every name, so the old items are dropped and rebuilt from it in byte
        // order.
        current->items.clear();
        for (const std::string& name : names)
            current->items.push_back(DataSet(name));
    }
    // Both branches that reach here write the full list, not just the additions.
    SetAccountSubscription(account, current);
}

// RunText keeps a reply's text only when it parses as a string or a data block; any other or null
// reply yields an empty string. AUTH goes through Name here, where GetMailboxACL and
// GetMailboxInfo use OptionalName.
zan::string CLI::GetMailboxRights(const zan::string& account, const zan::string& mailbox, const zan::string& auth)
{
    return RunText(CommandLine("GetMailboxRights")
                       .Name(" ", account)
                       .Quoted(" MAILBOX ", mailbox)
                       .Name(" AUTH ", auth));
}

DataSet CLI::GetMailboxACL(const zan::string& account, const zan::string& mailbox, const zan::string& auth)
{
    return RunData(CommandLine("GetMailboxACL")
                       .Name(" ", account)
                       .Quoted(" MAILBOX ", mailbox)
                       .OptionalName(" AUTH ", auth));
}

void CLI::EditMailboxACL(const zan::string& account, const zan::string& mailbox, const DataSet& changes,
                         const zan::string& auth)
{
    // Anything but a dictionary would empty every right on the write.
    if (changes.null() || changes->type != CommandLine::kDictionary)
        throw zan::ProtocolException(InvalidArgument, 0);
    // The same auth is used for this read and for the write below.
    DataSet acl = GetMailboxACL(account, mailbox, auth);
    // Identifiers the changes do not name lose their rights.
    for (auto& [identifier, rights] : acl->map)
        if (!rights.null())
            rights->value.clear();
    // insert_or_assign replaces the cleared rights of a named identifier and adds identifiers the
    // ACL lacked. Example: ACL {x: lr, y: lrsw} with changes {y: lr, z: l} is written as {x:
    // empty, y: lr, z: l}.
    for (const auto& [identifier, rights] : changes->map)
        acl->map.insert_or_assign(identifier, rights);
    SetMailboxACL(account, mailbox, acl, auth);
}

DataSet CLI::GetMailboxInfo(const zan::string& account, const zan::string& mailbox, const zan::string& auth)
{
    return RunData(CommandLine("GetMailboxInfo")
                       .Name(" ", account)
                       .Quoted(" MAILBOX ", mailbox)
                       .OptionalName(" AUTH ", auth));
}

DataSet CLI::ListMailboxes(const zan::string& account, const zan::string& filter, const zan::string& auth)
{
    return RunData(CommandLine("ListMailboxes")
                       .Name(" ", account)
                       .OptionalQuoted(" FILTER ", filter)
                       .OptionalName(" AUTH ", auth));
}

DataSet CLI::GetAccountTemplate(const zan::string& domain)
{
    return RunData(CommandLine("GetAccountTemplate").OptionalName(" ", domain));
}

DataSet CLI::GetWebUserDefaults(const zan::string& domain)
{
    return RunData(CommandLine("GetWebUserDefaults").OptionalName(" ", domain));
}

DataSet CLI::GetAccountDefaults(const zan::string& domain)
{
    return RunData(CommandLine("GetAccountDefaults").OptionalName(" ", domain));
}

// As with every RunText caller, an answer that is not a string or data block comes back empty
// rather than throwing.
zan::string CLI::GetAccountLocation(const zan::string& account)
{
    return RunText(CommandLine("GetAccountLocation").Name(" ", account));
}

zan::string CLI::GetDomainLocation(const zan::string& domain)
{
    return RunText(CommandLine("GetDomainLocation").Name(" ", domain));
}

DataSet CLI::GetClusterWebUserDefaults()
{
    return RunData(CommandLine("GetClusterWebUserDefaults"));
}

DataSet CLI::GetServerWebUserDefaults()
{
    return RunData(CommandLine("GetServerWebUserDefaults"));
}

DataSet CLI::GetClusterAccountDefaults()
{
    return RunData(CommandLine("GetClusterAccountDefaults"));
}

DataSet CLI::GetAllAccountsDefaults()
{
    return RunData(CommandLine("GetAllAccountsDefaults"));
}

DataSet CLI::GetClusterDomainDefaults()
{
    return RunData(CommandLine("GetClusterDomainDefaults"));
}

// The server-wide getters here take no argument and send the bare command word.
DataSet CLI::GetDomainDefaults()
{
    return RunData(CommandLine("GetDomainDefaults"));
}

DataSet CLI::GetClusterDirectoryIntegration()
{
    return RunData(CommandLine("GetClusterDirectoryIntegration"));
}

DataSet CLI::GetDirectoryIntegration()
{
    return RunData(CommandLine("GetDirectoryIntegration"));
}

DataSet CLI::ListAdminDomains(const zan::string& domain)
{
    return RunData(CommandLine("ListAdminDomains").OptionalName(" ", domain));
}

DataSet CLI::GetDomainAliases(const zan::string& domain)
{
    return RunData(CommandLine("GetDomainAliases").OptionalName(" ", domain));
}

DataSet CLI::GetDomainRules(const zan::string& domain)
{
    return RunData(CommandLine("GetDomainRules").Name(" ", domain));
}

// The command word is sent in this lower-case spelling, as is getDomainSettings below.
DataSet CLI::getDomainEffectiveSettings(const zan::string& domain)
{
    return RunData(CommandLine("getDomainEffectiveSettings").OptionalName(" ", domain));
}

DataSet CLI::getDomainSettings(const zan::string& domain)
{
    return RunData(CommandLine("getDomainSettings").OptionalName(" ", domain));
}

DataSet CLI::ListDomains()
{
    return RunData(CommandLine("ListDomains"));
}

zan::string CLI::GetForwarder(const zan::string& forwarder)
{
    return RunText(CommandLine("GetForwarder").Name(" ", forwarder));
}

DataSet CLI::ListForwarders(const zan::string& domain)
{
    return RunData(CommandLine("ListForwarders").OptionalName(" ", domain));
}

DataSet CLI::GetGroup(const zan::string& group)
{
    return RunData(CommandLine("GetGroup").Name(" ", group));
}

DataSet CLI::ListGroups(const zan::string& domain)
{
    return RunData(CommandLine("ListGroups").OptionalName(" ", domain));
}

DataSet CLI::GetEffectiveWebUser(const zan::string& account)
{
    return RunData(CommandLine("GetEffectiveWebUser").Name(" ", account));
}

DataSet CLI::GetWebUser(const zan::string& account)
{
    return RunData(CommandLine("GetWebUser").Name(" ", account));
}

DataSet CLI::GetAccountInfo(const zan::string& account, const zan::string& key)
{
    return RunData(CommandLine("GetAccountInfo").Name(" ", account).Name(" Key ", key));
}

DataSet CLI::GetAccountRights(const zan::string& account)
{
    return RunData(CommandLine("GetAccountRights").Name(" ", account));
}

DataSet CLI::GetAccountRPOP(const zan::string& account)
{
    return RunData(CommandLine("GetAccountRPOP").Name(" ", account));
}

DataSet CLI::GetAccountRules(const zan::string& account)
{
    return RunData(CommandLine("GetAccountRules").Name(" ", account));
}

DataSet CLI::GetAccountAliases(const zan::string& account)
{
    return RunData(CommandLine("GetAccountAliases").Name(" ", account));
}

DataSet CLI::GetAccountSettings(const zan::string& account)
{
    return RunData(CommandLine("GetAccountSettings").Name(" ", account));
}

DataSet CLI::ListAccounts(const zan::string& domain)
{
    return RunData(CommandLine("ListAccounts").OptionalName(" ", domain));
}

// Returned as text through RunText, not as a parsed list.
zan::string CLI::GetTempClientIPs()
{
    return RunText(CommandLine("GetTempClientIPs"));
}

// The parse step RunData runs after Execute, but with no command sent first: it parses whatever
// ReadData returns.
DataSet CLI::ReadDataSet()
{
    return ParseDataSet(ReadData());
}

void CLI::WriteLog(int32_t level, const zan::string& text)
{
    // Empty text throws ProtocolException with InvalidArgument before anything is sent.
    CheckArgument(text);
    // Escaped first so that the log line stays one line; the string form
    // then escapes it once more for the command line itself.
    zan::string logged = PrintString(EscapeString(text));
    // The twice-processed text is appended as it stands through Literal, after the level written
    // by Number.
    RunCheck(CommandLine("WriteLog").Number(" ", level).Literal(" ").Literal(logged));
}

} // namespace cgp
