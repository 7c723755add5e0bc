// Commands on alerts, mailboxes, account templates and the default
// settings of accounts, web users and domains. None returns data.
#include "cgp/cli/cli.h"

namespace cgp {

using enum CommandLine::DataType;

// Alert commands come in pairs. The Remove forms pass the alert through Name, which writes it as
// given. The Post forms pass it through String, which writes it in CLI::PrintString's form. Every
// method here builds its whole line before RunCheck is entered, so an argument that
// CLI::CheckArgument or CLI::CheckDataSet rejects throws with nothing sent.
void CLI::RemoveClusterAlert(const zan::string& alert)
{
    RunCheck(CommandLine("RemoveClusterAlert").Name(" ", alert));
}

void CLI::PostClusterAlert(const zan::string& alert)
{
    RunCheck(CommandLine("PostClusterAlert").String(" ", alert));
}

// The alerts must pass CLI::CheckDataSet as type code 3 (kDictionary), and the printed data set
// follows the command word after one blank.
void CLI::SetClusterAlerts(const DataSet& alerts)
{
    RunCheck(CommandLine("SetClusterAlerts").Data(" ", alerts, kDictionary));
}

void CLI::RemoveServerAlert(const zan::string& alert)
{
    RunCheck(CommandLine("RemoveServerAlert").Name(" ", alert));
}

void CLI::PostServerAlert(const zan::string& alert)
{
    RunCheck(CommandLine("PostServerAlert").String(" ", alert));
}

void CLI::SetServerAlerts(const DataSet& alerts)
{
    RunCheck(CommandLine("SetServerAlerts").Data(" ", alerts, kDictionary));
}

// The account comes first and the alert follows the keyword ALERT, so account bob and alert a1
// give RemoveAccountAlert bob ALERT a1.
void CLI::RemoveAccountAlert(const zan::string& account, const zan::string& alert)
{
    RunCheck(CommandLine("RemoveAccountAlert").Name(" ", account).Name(" ALERT ", alert));
}

void CLI::PostAccountAlert(const zan::string& account, const zan::string& alert)
{
    RunCheck(CommandLine("PostAccountAlert").Name(" ", account).String(" ALERT ", alert));
}

void CLI::RemoveDomainAlert(const zan::string& domain, const zan::string& alert)
{
    RunCheck(CommandLine("RemoveDomainAlert").Name(" ", domain).Name(" ALERT ", alert));
}

void CLI::PostDomainAlert(const zan::string& domain, const zan::string& alert)
{
    RunCheck(CommandLine("PostDomainAlert").Name(" ", domain).String(" ALERT ", alert));
}

void CLI::SetAccountAlerts(const zan::string& account, const DataSet& alerts)
{
    RunCheck(CommandLine("SetAccountAlerts").Name(" ", account).Data(" ", alerts, kDictionary));
}

// Unlike SetAccountAlerts, the domain is optional here: an empty domain is dropped together with
// its blank, so the line is the command word, one blank, then the alerts.
void CLI::SetDomainAlerts(const zan::string& domain, const DataSet& alerts)
{
    RunCheck(CommandLine("SetDomainAlerts").OptionalName(" ", domain).Data(" ", alerts, kDictionary));
}

void CLI::setMailboxAliases(const zan::string& account, const DataSet& aliases)
{
    RunCheck(CommandLine("setMailboxAliases").Name(" ", account).Data(" ", aliases, kDictionary));
}

// This is the only command in this file whose data must be an array (type code 2, kArray); every
// other data argument here requires a dictionary.
void CLI::SetAccountSubscription(const zan::string& account, const DataSet& subscription)
{
    RunCheck(CommandLine("SetAccountSubscription").Name(" ", account).Data(" ", subscription, kArray));
}

// The pieces go out in the order account, MAILBOX, AUTH, CLASS. Mailbox Notes, no auth account and
// class c give SetMailboxClass a MAILBOX "Notes" CLASS followed by c in PrintString's form. The
// mailbox is put between double quotes with nothing escaped.
void CLI::SetMailboxClass(const zan::string& account, const zan::string& mailbox, const zan::string& mailboxClass,
                          const zan::string& authAccount)
{
    RunCheck(CommandLine("SetMailboxClass")
                 .Name(" ", account)
                 .Quoted(" MAILBOX ", mailbox)
                 .OptionalName(" AUTH ", authAccount)
                 .String(" CLASS ", mailboxClass));
}

// As in SetMailboxClass, an empty authAccount leaves out the whole AUTH piece; the ACL dictionary
// comes last, after a single blank.
void CLI::SetMailboxACL(const zan::string& account, const zan::string& mailbox, const DataSet& acl,
                        const zan::string& authAccount)
{
    RunCheck(CommandLine("SetMailboxACL")
                 .Name(" ", account)
                 .Quoted(" MAILBOX ", mailbox)
                 .OptionalName(" AUTH ", authAccount)
                 .Data(" ", acl, kDictionary));
}

void CLI::UpdateMailboxInfo(const zan::string& account, const zan::string& mailbox, const DataSet& info)
{
    RunCheck(CommandLine("UpdateMailboxInfo")
                 .Name(" ", account)
                 .Quoted(" MAILBOX ", mailbox)
                 .Data(" ", info, kDictionary));
}

// Sends the same command word, DeleteMailbox, as DeleteMailbox below; the two lines differ only in
// the keyword before the quoted name, MAILBOXES here and MAILBOX there.
void CLI::DeleteMailboxes(const zan::string& account, const zan::string& mailbox, const zan::string& authAccount)
{
    RunCheck(CommandLine("DeleteMailbox")
                 .Name(" ", account)
                 .Quoted(" MAILBOXES ", mailbox)
                 .OptionalName(" AUTH ", authAccount));
}

void CLI::DeleteMailbox(const zan::string& account, const zan::string& mailbox, const zan::string& authAccount)
{
    RunCheck(CommandLine("DeleteMailbox")
                 .Name(" ", account)
                 .Quoted(" MAILBOX ", mailbox)
                 .OptionalName(" AUTH ", authAccount));
}

// Like RenameMailbox below, with the same command word but the keyword MAILBOXES before the quoted
// source name. The new name follows INTO, also in double quotes, and AUTH comes last when given.
void CLI::RenameMailboxes(const zan::string& account, const zan::string& mailbox, const zan::string& newMailbox,
                          const zan::string& authAccount)
{
    RunCheck(CommandLine("RenameMailbox")
                 .Name(" ", account)
                 .Quoted(" MAILBOXES ", mailbox)
                 .Quoted(" INTO ", newMailbox)
                 .OptionalName(" AUTH ", authAccount));
}

void CLI::RenameMailbox(const zan::string& account, const zan::string& mailbox, const zan::string& newMailbox,
                        const zan::string& authAccount)
{
    RunCheck(CommandLine("RenameMailbox")
                 .Name(" ", account)
                 .Quoted(" MAILBOX ", mailbox)
                 .Quoted(" INTO ", newMailbox)
                 .OptionalName(" AUTH ", authAccount));
}

// Same shape as DeleteMailbox: the account, the quoted mailbox, then an optional AUTH account.
void CLI::CreateMailbox(const zan::string& account, const zan::string& mailbox, const zan::string& authAccount)
{
    RunCheck(CommandLine("CreateMailbox")
                 .Name(" ", account)
                 .Quoted(" MAILBOX ", mailbox)
                 .OptionalName(" AUTH ", authAccount));
}

// The domain-scoped template and defaults commands take an optional domain. With an empty one the
// line carries only the command word and the settings, for example SetAccountDefaults, one blank,
// then the dictionary.
void CLI::SetAccountTemplate(const zan::string& domain, const DataSet& settings)
{
    RunCheck(CommandLine("SetAccountTemplate").OptionalName(" ", domain).Data(" ", settings, kDictionary));
}

void CLI::UpdateAccountTemplate(const zan::string& domain, const DataSet& settings)
{
    RunCheck(CommandLine("UpdateAccountTemplate").OptionalName(" ", domain).Data(" ", settings, kDictionary));
}

void CLI::SetWebUserDefaults(const zan::string& domain, const DataSet& settings)
{
    RunCheck(CommandLine("SetWebUserDefaults").OptionalName(" ", domain).Data(" ", settings, kDictionary));
}

void CLI::SetAccountDefaults(const zan::string& domain, const DataSet& settings)
{
    RunCheck(CommandLine("SetAccountDefaults").OptionalName(" ", domain).Data(" ", settings, kDictionary));
}

void CLI::UpdateAccountDefaults(const zan::string& domain, const DataSet& settings)
{
    RunCheck(CommandLine("UpdateAccountDefaults").OptionalName(" ", domain).Data(" ", settings, kDictionary));
}

// The commands from here on take no name at all: the command word, one blank, then a settings
// dictionary checked as type code 3.
void CLI::SetClusterWebUserDefaults(const DataSet& settings)
{
    RunCheck(CommandLine("SetClusterWebUserDefaults").Data(" ", settings, kDictionary));
}

void CLI::SetServerWebUserDefaults(const DataSet& settings)
{
    RunCheck(CommandLine("SetServerWebUserDefaults").Data(" ", settings, kDictionary));
}

void CLI::SetClusterAccountDefaults(const DataSet& settings)
{
    RunCheck(CommandLine("SetClusterAccountDefaults").Data(" ", settings, kDictionary));
}

void CLI::UpdateClusterAccountDefaults(const DataSet& settings)
{
    RunCheck(CommandLine("UpdateClusterAccountDefaults").Data(" ", settings, kDictionary));
}

void CLI::SetAllAccountsDefaults(const DataSet& settings)
{
    RunCheck(CommandLine("SetAllAccountsDefaults").Data(" ", settings, kDictionary));
}

void CLI::UpdateAllAccountsDefaults(const DataSet& settings)
{
    RunCheck(CommandLine("UpdateAllAccountsDefaults").Data(" ", settings, kDictionary));
}

void CLI::SetClusterDomainDefaults(const DataSet& settings)
{
    RunCheck(CommandLine("SetClusterDomainDefaults").Data(" ", settings, kDictionary));
}

void CLI::UpdateClusterDomainDefaults(const DataSet& settings)
{
    RunCheck(CommandLine("UpdateClusterDomainDefaults").Data(" ", settings, kDictionary));
}

void CLI::SetDomainDefaults(const DataSet& settings)
{
    RunCheck(CommandLine("SetDomainDefaults").Data(" ", settings, kDictionary));
}

void CLI::UpdateDomainDefaults(const DataSet& settings)
{
    RunCheck(CommandLine("UpdateDomainDefaults").Data(" ", settings, kDictionary));
}

// As with every data argument in this file, the settings go through CLI::CheckDataSet first, so a
// value it rejects for type 3 throws before RunCheck runs.
void CLI::SetClusterDirectoryIntegration(const DataSet& settings)
{
    RunCheck(CommandLine("SetClusterDirectoryIntegration").Data(" ", settings, kDictionary));
}

void CLI::SetDirectoryIntegration(const DataSet& settings)
{
    RunCheck(CommandLine("SetDirectoryIntegration").Data(" ", settings, kDictionary));
}

} // namespace cgp
