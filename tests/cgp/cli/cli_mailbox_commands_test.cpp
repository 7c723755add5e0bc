// Alert, mailbox, template and default-settings commands: the exact line of
// each, the optional domain and AUTH pieces, and the argument checks.
#include "tests/cgp/cli/command_table.h"

namespace {

using cli_test::Arr;
using cli_test::Dict;
using cgp::DataSet;

// Alert texts are quoted only when they contain a space: "disk full" is quoted, up is not.
// RemoveAccountAlert sends the ALERT text bare even with a space, while PostAccountAlert quotes
// the same text. Domain alerts use the word ALERT, but cluster and server alerts do not. An empty
// domain drops the domain word from SetDomainAlerts, and the same holds for the account template
// and the domain-level defaults. The cluster, server and all-accounts defaults, and both directory
// integration commands, take only the dictionary.
TEST(CLIMailboxCommands, SendTheirLines)
{
    // Mailbox names are always quoted, even INBOX and Cal, while a class is quoted only when it
    // has a space. AUTH appears only for a non-empty name. It comes before CLASS in
    // SetMailboxClass, before the dictionary in SetMailboxACL, and last in the delete, rename and
    // create lines. DeleteMailboxes and DeleteMailbox both send DeleteMailbox and differ only by
    // MAILBOXES versus MAILBOX; the two rename calls work the same way. The final row's 520 reply
    // must throw with code 520.
    cli_test::RunTable({
        {[](auto& c) { c.RemoveClusterAlert("a1"); }, "RemoveClusterAlert a1"},
        {[](auto& c) { c.PostClusterAlert("disk full"); }, "PostClusterAlert \"disk full\""},
        {[](auto& c) { c.SetClusterAlerts(Dict()); }, "SetClusterAlerts {k = \"v w\";}"},
        {[](auto& c) { c.RemoveServerAlert("a2"); }, "RemoveServerAlert a2"},
        {[](auto& c) { c.PostServerAlert("up"); }, "PostServerAlert up"},
        {[](auto& c) { c.SetServerAlerts(Dict()); }, "SetServerAlerts {k = \"v w\";}"},
        {[](auto& c) { c.RemoveAccountAlert("a@d.test", "x y"); }, "RemoveAccountAlert a@d.test ALERT x y"},
        {[](auto& c) { c.PostAccountAlert("a@d.test", "x y"); }, "PostAccountAlert a@d.test ALERT \"x y\""},
        {[](auto& c) { c.SetAccountAlerts("a@d.test", Dict()); }, "SetAccountAlerts a@d.test {k = \"v w\";}"},
        {[](auto& c) { c.RemoveDomainAlert("d.test", "a3"); }, "RemoveDomainAlert d.test ALERT a3"},
        {[](auto& c) { c.PostDomainAlert("d.test", "a3"); }, "PostDomainAlert d.test ALERT a3"},
        {[](auto& c) { c.SetDomainAlerts("d.test", Dict()); }, "SetDomainAlerts d.test {k = \"v w\";}"},
        {[](auto& c) { c.SetDomainAlerts("", Dict()); }, "SetDomainAlerts {k = \"v w\";}"},

        {[](auto& c) { c.setMailboxAliases("a@d.test", Dict()); }, "setMailboxAliases a@d.test {k = \"v w\";}"},
        {[](auto& c) { c.SetAccountSubscription("a@d.test", Arr()); }, "SetAccountSubscription a@d.test (a,\"b c\")"},
        {[](auto& c) { c.SetMailboxClass("a@d.test", "Sent Items", "IPF.Note", ""); },
         "SetMailboxClass a@d.test MAILBOX \"Sent Items\" CLASS IPF.Note"},
        {[](auto& c) { c.SetMailboxClass("a@d.test", "Cal", "IPF Appt", "b@d.test"); },
         "SetMailboxClass a@d.test MAILBOX \"Cal\" AUTH b@d.test CLASS \"IPF Appt\""},
        {[](auto& c) { c.SetMailboxACL("a@d.test", "INBOX", Dict(), ""); },
         "SetMailboxACL a@d.test MAILBOX \"INBOX\" {k = \"v w\";}"},
        {[](auto& c) { c.SetMailboxACL("a@d.test", "INBOX", Dict(), "b"); },
         "SetMailboxACL a@d.test MAILBOX \"INBOX\" AUTH b {k = \"v w\";}"},
        {[](auto& c) { c.UpdateMailboxInfo("a@d.test", "INBOX", Dict()); },
         "UpdateMailboxInfo a@d.test MAILBOX \"INBOX\" {k = \"v w\";}"},
        {[](auto& c) { c.DeleteMailboxes("a@d.test", "Old", ""); }, "DeleteMailbox a@d.test MAILBOXES \"Old\""},
        {[](auto& c) { c.DeleteMailboxes("a@d.test", "Old", "b"); }, "DeleteMailbox a@d.test MAILBOXES \"Old\" AUTH b"},
        {[](auto& c) { c.DeleteMailbox("a@d.test", "Old Mail", ""); }, "DeleteMailbox a@d.test MAILBOX \"Old Mail\""},
        {[](auto& c) { c.DeleteMailbox("a@d.test", "Old", "b"); }, "DeleteMailbox a@d.test MAILBOX \"Old\" AUTH b"},
        {[](auto& c) { c.RenameMailboxes("a@d.test", "Old", "New", ""); },
         "RenameMailbox a@d.test MAILBOXES \"Old\" INTO \"New\""},
        {[](auto& c) { c.RenameMailboxes("a@d.test", "Old", "New", "b"); },
         "RenameMailbox a@d.test MAILBOXES \"Old\" INTO \"New\" AUTH b"},
        {[](auto& c) { c.RenameMailbox("a@d.test", "Old", "New", ""); },
         "RenameMailbox a@d.test MAILBOX \"Old\" INTO \"New\""},
        {[](auto& c) { c.RenameMailbox("a@d.test", "Old", "New", "b"); },
         "RenameMailbox a@d.test MAILBOX \"Old\" INTO \"New\" AUTH b"},
        {[](auto& c) { c.CreateMailbox("a@d.test", "New", ""); }, "CreateMailbox a@d.test MAILBOX \"New\""},
        {[](auto& c) { c.CreateMailbox("a@d.test", "New", "b"); }, "CreateMailbox a@d.test MAILBOX \"New\" AUTH b"},

        {[](auto& c) { c.SetAccountTemplate("d.test", Dict()); }, "SetAccountTemplate d.test {k = \"v w\";}"},
        {[](auto& c) { c.SetAccountTemplate("", Dict()); }, "SetAccountTemplate {k = \"v w\";}"},
        {[](auto& c) { c.UpdateAccountTemplate("d.test", Dict()); }, "UpdateAccountTemplate d.test {k = \"v w\";}"},
        {[](auto& c) { c.UpdateAccountTemplate("", Dict()); }, "UpdateAccountTemplate {k = \"v w\";}"},
        {[](auto& c) { c.SetWebUserDefaults("d.test", Dict()); }, "SetWebUserDefaults d.test {k = \"v w\";}"},
        {[](auto& c) { c.SetWebUserDefaults("", Dict()); }, "SetWebUserDefaults {k = \"v w\";}"},
        {[](auto& c) { c.SetAccountDefaults("d.test", Dict()); }, "SetAccountDefaults d.test {k = \"v w\";}"},
        {[](auto& c) { c.SetAccountDefaults("", Dict()); }, "SetAccountDefaults {k = \"v w\";}"},
        {[](auto& c) { c.UpdateAccountDefaults("d.test", Dict()); }, "UpdateAccountDefaults d.test {k = \"v w\";}"},
        {[](auto& c) { c.UpdateAccountDefaults("", Dict()); }, "UpdateAccountDefaults {k = \"v w\";}"},
        {[](auto& c) { c.SetClusterWebUserDefaults(Dict()); }, "SetClusterWebUserDefaults {k = \"v w\";}"},
        {[](auto& c) { c.SetServerWebUserDefaults(Dict()); }, "SetServerWebUserDefaults {k = \"v w\";}"},
        {[](auto& c) { c.SetClusterAccountDefaults(Dict()); }, "SetClusterAccountDefaults {k = \"v w\";}"},
        {[](auto& c) { c.UpdateClusterAccountDefaults(Dict()); }, "UpdateClusterAccountDefaults {k = \"v w\";}"},
        {[](auto& c) { c.SetAllAccountsDefaults(Dict()); }, "SetAllAccountsDefaults {k = \"v w\";}"},
        {[](auto& c) { c.UpdateAllAccountsDefaults(Dict()); }, "UpdateAllAccountsDefaults {k = \"v w\";}"},
        {[](auto& c) { c.SetClusterDomainDefaults(Dict()); }, "SetClusterDomainDefaults {k = \"v w\";}"},
        {[](auto& c) { c.UpdateClusterDomainDefaults(Dict()); }, "UpdateClusterDomainDefaults {k = \"v w\";}"},
        {[](auto& c) { c.SetDomainDefaults(Dict()); }, "SetDomainDefaults {k = \"v w\";}"},
        {[](auto& c) { c.UpdateDomainDefaults(Dict()); }, "UpdateDomainDefaults {k = \"v w\";}"},
        {[](auto& c) { c.SetClusterDirectoryIntegration(Dict()); }, "SetClusterDirectoryIntegration {k = \"v w\";}"},
        {[](auto& c) { c.SetDirectoryIntegration(Dict()); }, "SetDirectoryIntegration {k = \"v w\";}"},

        // An error reply throws with its code; the session stays usable.
        {[](auto& c) { c.DeleteMailbox("a@d.test", "INBOX", ""); }, "DeleteMailbox a@d.test MAILBOX \"INBOX\"",
         "520 mailbox is in use\r\n", nullptr, 520},
    });
}

// Each nullptr row must fail before anything is sent. The rows cover an empty account, domain,
// mailbox, alert text or class, and settings that are empty, that are a string or a default
// DataSet, or that are an array where a dictionary is needed.
TEST(CLIMailboxCommands, RefuseMissingArgumentsBeforeSending)
{
    // Built with type 3 and type 2, these are an empty dictionary and an empty array, used where a
    // row needs a container with no entries.
    const DataSet emptyDict(3), emptyArr(2);
    // An AUTH name does not make up for a missing part: SetMailboxClass with an empty class and
    // SetMailboxACL with an empty dictionary are both refused despite "b". SetAccountSubscription
    // refuses both an empty array and a dictionary, and setMailboxAliases refuses an array.
    // SetWebUserDefaults refuses a default DataSet, although CreateAccount sends its line with
    // one. Every cluster, server and all-accounts defaults command refuses an array.
    cli_test::RunTable({
        {[](auto& c) { c.RemoveClusterAlert(""); }, nullptr},
        {[](auto& c) { c.PostClusterAlert(""); }, nullptr},
        {[&](auto& c) { c.SetClusterAlerts(emptyDict); }, nullptr},
        {[](auto& c) { c.RemoveServerAlert(""); }, nullptr},
        {[](auto& c) { c.PostServerAlert(""); }, nullptr},
        {[](auto& c) { c.SetServerAlerts(Arr()); }, nullptr},
        {[](auto& c) { c.RemoveAccountAlert("a", ""); }, nullptr},
        {[](auto& c) { c.PostAccountAlert("", "x"); }, nullptr},
        {[](auto& c) { c.SetAccountAlerts("", Dict()); }, nullptr},
        {[](auto& c) { c.RemoveDomainAlert("", "x"); }, nullptr},
        {[](auto& c) { c.PostDomainAlert("d", ""); }, nullptr},
        {[](auto& c) { c.SetDomainAlerts("d", DataSet("x")); }, nullptr},
        {[](auto& c) { c.setMailboxAliases("a", Arr()); }, nullptr},
        {[&](auto& c) { c.SetAccountSubscription("a", emptyArr); }, nullptr},
        {[](auto& c) { c.SetAccountSubscription("a", Dict()); }, nullptr},
        {[](auto& c) { c.SetMailboxClass("a", "m", "", "b"); }, nullptr},
        {[](auto& c) { c.SetMailboxACL("a", "", Dict(), ""); }, nullptr},
        {[&](auto& c) { c.SetMailboxACL("a", "m", emptyDict, "b"); }, nullptr},
        {[](auto& c) { c.UpdateMailboxInfo("a", "m", Arr()); }, nullptr},
        {[](auto& c) { c.DeleteMailboxes("a", "", "b"); }, nullptr},
        {[](auto& c) { c.DeleteMailbox("", "m", ""); }, nullptr},
        {[](auto& c) { c.RenameMailboxes("a", "m", "", ""); }, nullptr},
        {[](auto& c) { c.RenameMailbox("a", "", "n", "b"); }, nullptr},
        {[](auto& c) { c.CreateMailbox("a", "", "b"); }, nullptr},
        {[&](auto& c) { c.SetAccountTemplate("d", emptyDict); }, nullptr},
        {[](auto& c) { c.UpdateAccountTemplate("", Arr()); }, nullptr},
        {[](auto& c) { c.SetWebUserDefaults("d", DataSet()); }, nullptr},
        {[](auto& c) { c.SetAccountDefaults("", Arr()); }, nullptr},
        {[&](auto& c) { c.UpdateAccountDefaults("d", emptyDict); }, nullptr},
        {[](auto& c) { c.SetClusterWebUserDefaults(Arr()); }, nullptr},
        {[](auto& c) { c.SetServerWebUserDefaults(Arr()); }, nullptr},
        {[](auto& c) { c.SetClusterAccountDefaults(Arr()); }, nullptr},
        {[](auto& c) { c.UpdateClusterAccountDefaults(Arr()); }, nullptr},
        {[](auto& c) { c.SetAllAccountsDefaults(Arr()); }, nullptr},
        {[](auto& c) { c.UpdateAllAccountsDefaults(Arr()); }, nullptr},
        {[](auto& c) { c.SetClusterDomainDefaults(Arr()); }, nullptr},
        {[](auto& c) { c.UpdateClusterDomainDefaults(Arr()); }, nullptr},
        {[&](auto& c) { c.SetDomainDefaults(emptyDict); }, nullptr},
        {[](auto& c) { c.UpdateDomainDefaults(Arr()); }, nullptr},
        {[](auto& c) { c.SetClusterDirectoryIntegration(Arr()); }, nullptr},
        {[](auto& c) { c.SetDirectoryIntegration(DataSet("x")); }, nullptr},
    });
}

} // namespace
