// Commands on directory records, domains, forwarders, groups and accounts.
// None returns data; VerifyAccountPassword answers whether a password holds.
#include "cgp/cli/cli.h"

namespace cgp {

using enum CommandLine::DataType;

// Each method here is one command line passed to RunCheck, except VerifyAccountPassword, which
// turns two server answers into false; the domain here goes through OptionalName.
void CLI::deleteDirectoryRecords(const zan::string& domain)
{
    RunCheck(CommandLine("deleteDirectoryRecords").OptionalName(" ", domain));
}

void CLI::insertDirectoryRecords(const zan::string& domain)
{
    RunCheck(CommandLine("insertDirectoryRecords").OptionalName(" ", domain));
}

// The aliases pass kArray as their shape, the settings setters below kDictionary.
void CLI::SetDomainAliases(const zan::string& domain, const DataSet& aliases)
{
    RunCheck(CommandLine("SetDomainAliases").OptionalName(" ", domain).Data(" ", aliases, kArray));
}

void CLI::SetDomainRules(const zan::string& domain, const DataSet& rules)
{
    RunCheck(CommandLine("SetDomainRules").Name(" ", domain).Data(" ", rules, kArray));
}

// force goes through Keyword after the domain name.
void CLI::DeleteDomain(const zan::string& domain, bool force)
{
    RunCheck(CommandLine("DeleteDomain").Name(" ", domain).Keyword(" force", force));
}

void CLI::RenameDomain(const zan::string& domain, const zan::string& newDomain)
{
    RunCheck(CommandLine("RenameDomain").Name(" ", domain).Name(" into ", newDomain));
}

void CLI::ReloadDirectoryDomains()
{
    RunCheck(CommandLine("ReloadDirectoryDomains"));
}

void CLI::CreateDirectoryDomain(const zan::string& domain, const DataSet& settings)
{
    // The three domain-creating methods pass settings through OptionalData with no shape given,
    // unlike the kDictionary settings of SetDomainSettings and UpdateDomainSettings.
    RunCheck(CommandLine("CreateDirectoryDomain").Name(" ", domain).OptionalData(" ", settings));
}

void CLI::CreateSharedDomain(const zan::string& domain, const DataSet& settings)
{
    RunCheck(CommandLine("CreateSharedDomain").Name(" ", domain).OptionalData(" ", settings));
}

void CLI::CreateDomain(const zan::string& domain, const DataSet& settings)
{
    RunCheck(CommandLine("CreateDomain").Name(" ", domain).OptionalData(" ", settings));
}

// SetDomainSettings and UpdateDomainSettings build the same line and differ only in the command
// word; the domain is an OptionalName here.
void CLI::SetDomainSettings(const zan::string& domain, const DataSet& settings)
{
    RunCheck(CommandLine("SetDomainSettings").OptionalName(" ", domain).Data(" ", settings, kDictionary));
}

void CLI::UpdateDomainSettings(const zan::string& domain, const DataSet& settings)
{
    RunCheck(CommandLine("UpdateDomainSettings").OptionalName(" ", domain).Data(" ", settings, kDictionary));
}

void CLI::DeleteForwarder(const zan::string& forwarder)
{
    RunCheck(CommandLine("DeleteForwarder").Name(" ", forwarder));
}

void CLI::CreateForwarder(const zan::string& forwarder, const zan::string& address)
{
    // The target address follows a lower-case to.
    RunCheck(CommandLine("CreateForwarder").Name(" ", forwarder).Name(" to ", address));
}

void CLI::SetGroup(const zan::string& group, const DataSet& settings)
{
    RunCheck(CommandLine("SetGroup").Name(" ", group).Data(" ", settings, kDictionary));
}

void CLI::DeleteGroup(const zan::string& group)
{
    RunCheck(CommandLine("DeleteGroup").Name(" ", group));
}

void CLI::RenameGroup(const zan::string& group, const zan::string& newGroup)
{
    RunCheck(CommandLine("RenameGroup").Name(" ", group).Name(" into ", newGroup));
}

void CLI::CreateGroup(const zan::string& group, const DataSet& settings)
{
    RunCheck(CommandLine("CreateGroup").Name(" ", group).Data(" ", settings, kDictionary));
}

void CLI::SetWebUser(const zan::string& account, const DataSet& settings)
{
    RunCheck(CommandLine("SetWebUser").Name(" ", account).Data(" ", settings, kDictionary));
}

// Rights, RPOP records, rules and aliases are arrays; only SetAccountRules sends an array without
// going through Data.
void CLI::SetAccountRights(const zan::string& account, const DataSet& rights)
{
    RunCheck(CommandLine("SetAccountRights").Name(" ", account).Data(" ", rights, kArray));
}

void CLI::SetAccountRPOP(const zan::string& account, const DataSet& records)
{
    RunCheck(CommandLine("SetAccountRPOP").Name(" ", account).Data(" ", records, kArray));
}

void CLI::SetAccountRules(const zan::string& account, const DataSet& rules)
{
    // Built step by step because which call writes the rules depends on their type.
    CommandLine line("SetAccountRules");
    line.Name(" ", account);
    // An empty array is how all rules are removed, so only the type is tested.
    if (!rules.null() && rules->type == kArray)
        line.Literal(" ").Literal(PrintDataSet(rules));
    else
        line.Data(" ", rules, kArray);
    // Example: an empty array is printed by PrintDataSet and sent as it stands; a null or
    // dictionary rules value goes to Data with kArray.
    RunCheck(line);
}

void CLI::SetAccountAliases(const zan::string& account, const DataSet& aliases)
{
    RunCheck(CommandLine("SetAccountAliases").Name(" ", account).Data(" ", aliases, kArray));
}

// Returns true when RunCheck completes and false only for a CLIException whose code is 513 or 515;
// any other exception, of that type or another, reaches the caller.
bool CLI::VerifyAccountPassword(const zan::string& account, const zan::string& password)
{
    CommandLine line("VerifyAccountPassword");
    // The password is sent through String after PASSWORD, the same way SetAccountPassword sends it
    // after TO.
    line.Name(" ", account).String(" PASSWORD ", password);
    try {
        RunCheck(line);
        return true;
    } catch (const CLIException& e) {
        // Only the server's own answer says the password is wrong: a broken
        // connection must not pass for one, whatever code came before it.
        if (e.Code() == 513 || e.Code() == 515)
            return false;
        // Rethrows the same exception object, so callers see the original code.
        throw;
    }
}

void CLI::SetAccountPassword(const zan::string& account, const zan::string& password)
{
    RunCheck(CommandLine("SetAccountPassword").Name(" ", account).String(" TO ", password));
}

// SetAccountSettings and UpdateAccountSettings build the same line and differ only in the command
// word.
void CLI::SetAccountSettings(const zan::string& account, const DataSet& settings)
{
    RunCheck(CommandLine("SetAccountSettings").Name(" ", account).Data(" ", settings, kDictionary));
}

void CLI::UpdateAccountSettings(const zan::string& account, const DataSet& settings)
{
    RunCheck(CommandLine("UpdateAccountSettings").Name(" ", account).Data(" ", settings, kDictionary));
}

void CLI::DeleteAccount(const zan::string& account)
{
    RunCheck(CommandLine("DeleteAccount").Name(" ", account));
}

// The new name follows a lower-case into, as in RenameDomain and RenameGroup.
void CLI::RenameAccount(const zan::string& account, const zan::string& newAccount)
{
    RunCheck(CommandLine("RenameAccount").Name(" ", account).Name(" into ", newAccount));
}

// The line order is account, then the optional account type, the external keyword and the optional
// settings; settings go through OptionalData with no shape given.
void CLI::CreateAccount(const zan::string& account, const DataSet& settings, const zan::string& accountType,
                        bool external)
{
    RunCheck(CommandLine("CreateAccount")
                 .Name(" ", account)
                 .OptionalName(" ", accountType)
                 .Keyword(" external", external)
                 .OptionalData(" ", settings));
}

} // namespace cgp
