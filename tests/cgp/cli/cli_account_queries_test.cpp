// Alert, mailbox, default-settings, domain and account queries: the exact
// line of each, the argument checks, WriteLog's escaping, ReadDataSet, and
// the two read-change-write operations.
#include "tests/cgp/cli/command_table.h"

namespace {

using cli_test::Arr;
using cli_test::Dict;
using cgp::DataSet;

// Each row pairs a call with the exact line it must send. An optional raw reply, the expected
// result text and an expected error code may follow. Empty optional arguments are dropped from the
// line together with their keyword. For example, ListMailboxes writes FILTER and AUTH only when
// they are given, and a lone % filter still counts as given.
TEST(CLIAccountQueries, SendTheirLinesAndParseTheReply)
{
    // In every row the mailbox name is quoted, while account, domain and auth words stay bare, and
    // GetAccountInfo puts the word Key before its key name. Worked WriteLog case: a CR LF b
    // backslash is first escaped to a\eb\\, with CR LF becoming \e and the backslash doubled.
    // Writing that as a quoted string doubles each backslash again, so the line carries a\\eb\\\\.
    // Plain text such as Hello2 stays bare. In the last row a 512 reply gives no result and
    // reports code 512.
    cli_test::RunTable({
        {[](auto& c) { return c.GetClusterAlerts(); }, "GetClusterAlerts"},
        {[](auto& c) { return c.GetServerAlerts(); }, "GetServerAlerts"},
        {[](auto& c) { return c.GetAccountAlerts("a@d.test"); }, "GetAccountAlerts a@d.test"},
        {[](auto& c) { return c.GetDomainAlerts("d.test"); }, "GetDomainAlerts d.test"},
        {[](auto& c) { return c.GetDomainAlerts(""); }, "GetDomainAlerts"},
        {[](auto& c) { return c.GetMailboxAliases("a@d.test"); }, "GetMailboxAliases a@d.test"},
        {[](auto& c) { return c.GetAccountSubscription("a@d.test"); }, "GetAccountSubscription a@d.test"},
        {[](auto& c) { return c.GetMailboxRights("a@d.test", "Shared Box", "b@d.test"); },
         "GetMailboxRights a@d.test MAILBOX \"Shared Box\" AUTH b@d.test"},
        {[](auto& c) { return c.GetMailboxACL("a@d.test", "INBOX", ""); }, "GetMailboxACL a@d.test MAILBOX \"INBOX\""},
        {[](auto& c) { return c.GetMailboxACL("a@d.test", "INBOX", "b"); },
         "GetMailboxACL a@d.test MAILBOX \"INBOX\" AUTH b"},
        {[](auto& c) { return c.GetMailboxInfo("a@d.test", "INBOX", ""); }, "GetMailboxInfo a@d.test MAILBOX \"INBOX\""},
        {[](auto& c) { return c.GetMailboxInfo("a@d.test", "INBOX", "b"); },
         "GetMailboxInfo a@d.test MAILBOX \"INBOX\" AUTH b"},
        {[](auto& c) { return c.ListMailboxes("a@d.test", "", ""); }, "ListMailboxes a@d.test"},
        {[](auto& c) { return c.ListMailboxes("a@d.test", "Sent*", "b"); },
         "ListMailboxes a@d.test FILTER \"Sent*\" AUTH b"},
        {[](auto& c) { return c.ListMailboxes("a@d.test", "", "b"); }, "ListMailboxes a@d.test AUTH b"},
        {[](auto& c) { return c.ListMailboxes("a@d.test", "%", ""); }, "ListMailboxes a@d.test FILTER \"%\""},

        {[](auto& c) { return c.GetAccountTemplate("d.test"); }, "GetAccountTemplate d.test"},
        {[](auto& c) { return c.GetAccountTemplate(""); }, "GetAccountTemplate"},
        {[](auto& c) { return c.GetWebUserDefaults("d.test"); }, "GetWebUserDefaults d.test"},
        {[](auto& c) { return c.GetWebUserDefaults(""); }, "GetWebUserDefaults"},
        {[](auto& c) { return c.GetAccountDefaults("d.test"); }, "GetAccountDefaults d.test"},
        {[](auto& c) { return c.GetAccountDefaults(""); }, "GetAccountDefaults"},
        {[](auto& c) { return c.GetAccountLocation("a@d.test"); }, "GetAccountLocation a@d.test"},
        {[](auto& c) { return c.GetDomainLocation("d.test"); }, "GetDomainLocation d.test"},
        {[](auto& c) { return c.GetClusterWebUserDefaults(); }, "GetClusterWebUserDefaults"},
        {[](auto& c) { return c.GetServerWebUserDefaults(); }, "GetServerWebUserDefaults"},
        {[](auto& c) { return c.GetClusterAccountDefaults(); }, "GetClusterAccountDefaults"},
        {[](auto& c) { return c.GetAllAccountsDefaults(); }, "GetAllAccountsDefaults"},
        {[](auto& c) { return c.GetClusterDomainDefaults(); }, "GetClusterDomainDefaults"},
        {[](auto& c) { return c.GetDomainDefaults(); }, "GetDomainDefaults"},
        {[](auto& c) { return c.GetClusterDirectoryIntegration(); }, "GetClusterDirectoryIntegration"},
        {[](auto& c) { return c.GetDirectoryIntegration(); }, "GetDirectoryIntegration"},

        {[](auto& c) { return c.ListAdminDomains("d.test"); }, "ListAdminDomains d.test"},
        {[](auto& c) { return c.ListAdminDomains(""); }, "ListAdminDomains"},
        {[](auto& c) { return c.GetDomainAliases("d.test"); }, "GetDomainAliases d.test"},
        {[](auto& c) { return c.GetDomainAliases(""); }, "GetDomainAliases"},
        {[](auto& c) { return c.GetDomainRules("d.test"); }, "GetDomainRules d.test"},
        {[](auto& c) { return c.getDomainEffectiveSettings("d.test"); }, "getDomainEffectiveSettings d.test"},
        {[](auto& c) { return c.getDomainEffectiveSettings(""); }, "getDomainEffectiveSettings"},
        {[](auto& c) { return c.getDomainSettings("d.test"); }, "getDomainSettings d.test"},
        {[](auto& c) { return c.getDomainSettings(""); }, "getDomainSettings"},
        {[](auto& c) { return c.ListDomains(); }, "ListDomains"},
        {[](auto& c) { return c.GetForwarder("f@d.test"); }, "GetForwarder f@d.test"},
        {[](auto& c) { return c.ListForwarders("d.test"); }, "ListForwarders d.test"},
        {[](auto& c) { return c.ListForwarders(""); }, "ListForwarders"},
        {[](auto& c) { return c.GetGroup("g@d.test"); }, "GetGroup g@d.test"},
        {[](auto& c) { return c.ListGroups("d.test"); }, "ListGroups d.test"},
        {[](auto& c) { return c.ListGroups(""); }, "ListGroups"},

        {[](auto& c) { return c.GetEffectiveWebUser("a@d.test"); }, "GetEffectiveWebUser a@d.test"},
        {[](auto& c) { return c.GetWebUser("a@d.test"); }, "GetWebUser a@d.test"},
        {[](auto& c) { return c.GetAccountInfo("a@d.test", "LastLogin"); }, "GetAccountInfo a@d.test Key LastLogin"},
        {[](auto& c) { return c.GetAccountRights("a@d.test"); }, "GetAccountRights a@d.test"},
        {[](auto& c) { return c.GetAccountRPOP("a@d.test"); }, "GetAccountRPOP a@d.test"},
        {[](auto& c) { return c.GetAccountRules("a@d.test"); }, "GetAccountRules a@d.test"},
        {[](auto& c) { return c.GetAccountAliases("a@d.test"); }, "GetAccountAliases a@d.test"},
        {[](auto& c) { return c.GetAccountSettings("a@d.test"); }, "GetAccountSettings a@d.test"},
        {[](auto& c) { return c.ListAccounts("d.test"); }, "ListAccounts d.test"},
        {[](auto& c) { return c.ListAccounts(""); }, "ListAccounts"},
        {[](auto& c) { return c.GetTempClientIPs(); }, "GetTempClientIPs"},

        // The log text is escaped, then written as a data-set string.
        {[](auto& c) { c.WriteLog(1, "Hello2"); }, "WriteLog 1 Hello2"},
        {[](auto& c) { c.WriteLog(-1, "disk \"full\""); }, R"(WriteLog -1 "disk \\\"full\\\"")"},
        {[](auto& c) { c.WriteLog(0, "a\r\nb\\"); }, R"(WriteLog 0 "a\\eb\\\\")"},

        // ReadDataSet reads the data of the last reply and sends nothing.
        {[](auto& c) {
             // RefreshOSData sends the only line. The data of its 201 reply, (x, y), comes back
             // from ReadDataSet re-rendered without the space as (x,y).
             c.RefreshOSData();
             return c.ReadDataSet();
         },
         "RefreshOSData", "201 (x, y)\r\n", "(x,y)"},
        {[](auto& c) { return c.GetForwarder("f"); }, "GetForwarder f", "512 unknown forwarder\r\n", nullptr, 512},
    });
}

// Rows with nullptr as their line must send nothing, because each call is refused by its own
// argument check. Only the empty values a command cannot drop are refused. GetDomainAlerts("") and
// the other domain-scoped reads in the first table accept an empty domain, while
// GetAccountAlerts("") is refused.
TEST(CLIAccountQueries, RefuseMissingArgumentsBeforeSending)
{
    // GetMailboxACL and GetMailboxInfo accept an empty auth in the first table, so these rows
    // blank the account or the mailbox instead. The two read-change-write calls are refused up
    // front as well, before their read is sent.
    cli_test::RunTable({
        {[](auto& c) { return c.GetAccountAlerts(""); }, nullptr},
        {[](auto& c) { return c.GetMailboxAliases(""); }, nullptr},
        {[](auto& c) { return c.GetAccountSubscription(""); }, nullptr},
        {[](auto& c) { c.AddToAccountSubscription("", DataSet("x")); }, nullptr},
        {[](auto& c) { return c.GetMailboxRights("a", "m", ""); }, nullptr},
        {[](auto& c) { return c.GetMailboxRights("a", "", "b"); }, nullptr},
        {[](auto& c) { return c.GetMailboxACL("", "m", "b"); }, nullptr},
        {[](auto& c) { c.EditMailboxACL("a", "", Dict(), ""); }, nullptr},
        {[](auto& c) { return c.GetMailboxInfo("a", "", ""); }, nullptr},
        {[](auto& c) { return c.ListMailboxes("", "f", "b"); }, nullptr},
        {[](auto& c) { return c.GetAccountLocation(""); }, nullptr},
        {[](auto& c) { return c.GetDomainLocation(""); }, nullptr},
        {[](auto& c) { return c.GetDomainRules(""); }, nullptr},
        {[](auto& c) { return c.GetForwarder(""); }, nullptr},
        {[](auto& c) { return c.GetGroup(""); }, nullptr},
        {[](auto& c) { return c.GetEffectiveWebUser(""); }, nullptr},
        {[](auto& c) { return c.GetWebUser(""); }, nullptr},
        {[](auto& c) { return c.GetAccountInfo("a", ""); }, nullptr},
        {[](auto& c) { return c.GetAccountInfo("", "k"); }, nullptr},
        {[](auto& c) { return c.GetAccountRights(""); }, nullptr},
        {[](auto& c) { return c.GetAccountRPOP(""); }, nullptr},
        {[](auto& c) { return c.GetAccountRules(""); }, nullptr},
        {[](auto& c) { return c.GetAccountAliases(""); }, nullptr},
        {[](auto& c) { return c.GetAccountSettings(""); }, nullptr},
        {[](auto& c) { c.WriteLog(1, ""); }, nullptr},
    });
}

// The compound operations: what the server answers to the read, the change
// asked for, and every line sent (the write only after a good read).
struct Compound {
    // Labels the case in failure messages.
    const char* name;
    // The raw reply, status line and data, that the server gives the read command.
    const char* readReply;
    std::function<void(cgp::CLI&)> call;
    // Every line sent, joined with its CR LF ends. An empty string means not even the read went
    // out.
    std::string sent;
    bool refused = false;  // the write's own argument check refuses it
    // Reply code the operation must report, or zero when none is expected.
    int error = 0;
};

// Runs each case against its own simulated server. The read command named by readWord answers with
// the case's reply, and every other command, the write included, gets kCheckReply. The call's
// result is not compared. Only the lines sent, whether a check refused, the reported code and an
// empty other field are checked.
void RunCompound(const char* readWord, const std::vector<Compound>& cases)
{
    for (const Compound& c : cases) {
        sim::CLIServerConfig config;
        config.raw[readWord] = {{c.readReply}};
        config.default_reply = cli_test::kCheckReply;
        cli_test::Outcome outcome = cli_test::Exchange(config, [&](cgp::CLI& cli) {
            c.call(cli);
            return std::string();
        });
        EXPECT_EQ(outcome.sent, c.sent) << c.name;
        EXPECT_EQ(outcome.refused, c.refused) << c.name;
        EXPECT_EQ(outcome.code, c.error) << c.name;
        EXPECT_EQ(outcome.other, "") << c.name;
    }
}

// Builds a form-2 node of string nodes in the given order, keeping any repeats.
DataSet Names(std::initializer_list<const char*> names)
{
    DataSet value(2);
    for (const char* name : names)
        value->items.push_back(DataSet(name));
    return value;
}

// Traces the merge rule. A single string that is already held sends no write. A new string is
// appended at the end with the read order kept, so (Sent,INBOX) plus Drafts becomes
// (Sent,INBOX,Drafts). An array or dictionary addition makes the whole list sorted by byte with
// repeats removed. (b,<non-ASCII name>,b,B) plus (c,a,b) gives (B,a,b,c,<non-ASCII name>):
// uppercase comes first, and the quoted name comes last because its first byte is above every
// ASCII letter. Even an empty dictionary turns (b,a,a) into (a,b).
TEST(CLIAccountQueries, AddToAccountSubscription)
{
    auto add = [](DataSet additions) {
        return [additions](cgp::CLI& cli) { cli.AddToAccountSubscription("a@d.test", additions); };
    };
    // A write line is this prefix followed by the new list and CR LF.
    const std::string read = "GetAccountSubscription a@d.test\r\n";
    const std::string write = "SetAccountSubscription a@d.test ";
    // If the read succeeds but its data is no array or does not parse, only the read is sent and
    // the write's check refuses. If the read itself fails, nothing is refused and the read's code
    // 512 is reported.
    RunCompound("GetAccountSubscription",
                {
                    {"a name already held: no write", "201 (INBOX,Sent)\r\n", add(DataSet("Sent")),
                     "GetAccountSubscription a@d.test\r\n"},
                    {"a new name is appended unsorted", "201 (Sent,INBOX)\r\n", add(DataSet("Drafts")),
                     (read + write + "(Sent,INBOX,Drafts)\r\n")},
                    {"names are merged, sorted by byte, without repeats",
                     "201 (b,\"\xc3\xa9t\xc3\xa9\",b,B)\r\n", add(Names({"c", "a", "b"})),
                     (read + write + "(B,a,b,c,\"\xc3\xa9t\xc3\xa9\")\r\n")},
                    {"a dictionary adds nothing but still sorts", "201 (b,a,a)\r\n", add(Dict()),
                     (read + write + "(a,b)\r\n")},
                    {"a subscription that is no array fails the write's check", "201 {x = y;}\r\n",
                     add(DataSet("n")), read, true},
                    {"unparsable data fails it too", "201 (a,\r\n", add(Names({"n"})), read, true},
                    {"a failed read sends no write", "512 unknown account\r\n", add(DataSet("n")), read,
                     false, 512},
                });
}

// Traces the ACL edit. Names in the changes replace or add rights, and every name that was read
// but is absent from the changes is written with an empty string. From {alice = lr; bob = lrsw;}
// with changes bob = lrs and carol = l, the write sends {alice = "";bob = lrs;carol = l;}. Empty
// changes therefore clear every right that was read.
TEST(CLIAccountQueries, EditMailboxACL)
{
    auto edit = [](DataSet changes, const char* auth) {
        return [changes, auth](cgp::CLI& cli) { cli.EditMailboxACL("a@d.test", "Shared Box", changes, auth); };
    };
    // A form-3 node of new rights that several cases share; each lambda captures its own copy by
    // value.
    DataSet changes(3);
    changes->map["bob"] = DataSet("lrs");
    changes->map["carol"] = DataSet("l");
    // With no auth identifier neither line carries AUTH. With one, both the read and the write
    // carry AUTH x before their data.
    const std::string read = "GetMailboxACL a@d.test MAILBOX \"Shared Box\"\r\n";
    const std::string write = "SetMailboxACL a@d.test MAILBOX \"Shared Box\" ";
    // Changes that are a string, an array or a null node are refused before the read, so the sent
    // text is empty. An empty read with empty changes gets past the read but leaves nothing to
    // write, and the write's check refuses it. A 520 read error stops before the write.
    RunCompound("GetMailboxACL",
                {
                    {"changes replace, add, and clear the rest", "201 {alice = lr; bob = lrsw;}\r\n",
                     edit(changes, ""), (read + write + "{alice = \"\";bob = lrs;carol = l;}\r\n")},
                    {"the auth identifier goes to both commands", "201 {alice = lr;}\r\n", edit(changes, "x"),
                     "GetMailboxACL a@d.test MAILBOX \"Shared Box\" AUTH x\r\n"
                     "SetMailboxACL a@d.test MAILBOX \"Shared Box\" AUTH x {alice = \"\";bob = lrs;carol = l;}\r\n"},
                    {"empty changes clear every right", "201 {alice = lr;}\r\n", edit(DataSet(3), ""),
                     (read + write + "{alice = \"\";}\r\n")},
                    // A type error must not strip the list: nothing is sent at all.
                    {"string changes are refused", "201 {alice = lr;}\r\n", edit(DataSet("bob"), ""), "", true},
                    {"array changes are refused", "201 {alice = lr;}\r\n", edit(Arr(), ""), "", true},
                    {"a null node is refused", "201 {alice = lr;}\r\n", edit(DataSet(), ""), "", true},
                    {"nothing read and nothing changed fails the write's check", "201 {}\r\n",
                     edit(DataSet(3), ""), read, true},
                    {"a failed read sends no write", "520 no such mailbox\r\n", edit(changes, ""), read,
                     false, 520},
                });
}

} // namespace
