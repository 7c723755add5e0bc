// Directory, domain, forwarder, group and account commands: the exact line
// of each, the optional pieces, the argument checks and the password check.
#include "tests/cgp/cli/command_table.h"

namespace {

using cli_test::Arr;
using cli_test::Dict;
using cgp::DataSet;

// Each row pairs a call with the exact command line it must send. Arr() serialises as (a,"b c")
// and Dict() as {k = "v w";}, so the rows also show that strings with a space are quoted. An empty
// domain name drops the domain word from the line. A settings argument that is an empty
// dictionary, a string or an array is left out of CreateDomain, CreateSharedDomain and
// CreateDirectoryDomain.
TEST(CLIDomainCommands, SendTheirLines)
{
    // Built with type 3 and type 2, these are an empty dictionary and an empty array, matching the
    // types the CLI results report.
    const DataSet emptyDict(3), emptyArr(2);
    // Mixed row cases: SetAccountRules sends an empty array as "()", but SetAccountRPOP and
    // SetAccountAliases refuse one. VerifyAccountPassword quotes a password that has a space,
    // while "secret" goes out bare. CreateAccount puts the optional mailbox type, then "external",
    // before the settings, and leaves out an empty DataSet or an array as settings.
    cli_test::RunTable({
        {[](auto& c) { c.deleteDirectoryRecords("d.test"); }, "deleteDirectoryRecords d.test"},
        {[](auto& c) { c.deleteDirectoryRecords(""); }, "deleteDirectoryRecords"},
        {[](auto& c) { c.insertDirectoryRecords("d.test"); }, "insertDirectoryRecords d.test"},
        {[](auto& c) { c.insertDirectoryRecords(""); }, "insertDirectoryRecords"},
        {[](auto& c) { c.SetDomainAliases("d.test", Arr()); }, "SetDomainAliases d.test (a,\"b c\")"},
        {[](auto& c) { c.SetDomainAliases("", Arr()); }, "SetDomainAliases (a,\"b c\")"},
        {[](auto& c) { c.SetDomainRules("d.test", Arr()); }, "SetDomainRules d.test (a,\"b c\")"},
        {[](auto& c) { c.DeleteDomain("d.test", false); }, "DeleteDomain d.test"},
        {[](auto& c) { c.DeleteDomain("d.test", true); }, "DeleteDomain d.test force"},
        {[](auto& c) { c.RenameDomain("d.test", "e.test"); }, "RenameDomain d.test into e.test"},
        {[](auto& c) { c.ReloadDirectoryDomains(); }, "ReloadDirectoryDomains"},
        {[](auto& c) { c.CreateDirectoryDomain("d.test", Dict()); }, "CreateDirectoryDomain d.test {k = \"v w\";}"},
        {[](auto& c) { c.CreateSharedDomain("d.test", Dict()); }, "CreateSharedDomain d.test {k = \"v w\";}"},
        {[](auto& c) { c.CreateDomain("d.test", Dict()); }, "CreateDomain d.test {k = \"v w\";}"},
        // Settings without dictionary entries, of any type, are left out.
        {[&](auto& c) { c.CreateDomain("d.test", emptyDict); }, "CreateDomain d.test"},
        {[](auto& c) { c.CreateSharedDomain("d.test", DataSet("x")); }, "CreateSharedDomain d.test"},
        {[](auto& c) { c.CreateDirectoryDomain("d.test", Arr()); }, "CreateDirectoryDomain d.test"},
        {[](auto& c) { c.SetDomainSettings("d.test", Dict()); }, "SetDomainSettings d.test {k = \"v w\";}"},
        {[](auto& c) { c.SetDomainSettings("", Dict()); }, "SetDomainSettings {k = \"v w\";}"},
        {[](auto& c) { c.UpdateDomainSettings("d.test", Dict()); }, "UpdateDomainSettings d.test {k = \"v w\";}"},
        {[](auto& c) { c.UpdateDomainSettings("", Dict()); }, "UpdateDomainSettings {k = \"v w\";}"},

        {[](auto& c) { c.DeleteForwarder("f@d.test"); }, "DeleteForwarder f@d.test"},
        {[](auto& c) { c.CreateForwarder("f@d.test", "x@e.test"); }, "CreateForwarder f@d.test to x@e.test"},
        {[](auto& c) { c.SetGroup("g@d.test", Dict()); }, "SetGroup g@d.test {k = \"v w\";}"},
        {[](auto& c) { c.DeleteGroup("g@d.test"); }, "DeleteGroup g@d.test"},
        {[](auto& c) { c.RenameGroup("g@d.test", "h"); }, "RenameGroup g@d.test into h"},
        {[](auto& c) { c.CreateGroup("g@d.test", Dict()); }, "CreateGroup g@d.test {k = \"v w\";}"},

        {[](auto& c) { c.SetWebUser("a@d.test", Dict()); }, "SetWebUser a@d.test {k = \"v w\";}"},
        {[](auto& c) { c.SetAccountRights("a@d.test", Arr()); }, "SetAccountRights a@d.test (a,\"b c\")"},
        {[](auto& c) { c.SetAccountRPOP("a@d.test", Arr()); }, "SetAccountRPOP a@d.test (a,\"b c\")"},
        {[](auto& c) { c.SetAccountRules("a@d.test", Arr()); }, "SetAccountRules a@d.test (a,\"b c\")"},
        {[&](auto& c) { c.SetAccountRules("a@d.test", emptyArr); }, "SetAccountRules a@d.test ()"},
        {[](auto& c) { c.SetAccountAliases("a@d.test", Arr()); }, "SetAccountAliases a@d.test (a,\"b c\")"},
        {[](auto& c) { return c.VerifyAccountPassword("a@d.test", "pa ss"); },
         "VerifyAccountPassword a@d.test PASSWORD \"pa ss\""},
        {[](auto& c) { c.SetAccountPassword("a@d.test", "secret"); }, "SetAccountPassword a@d.test TO secret"},
        {[](auto& c) { c.SetAccountSettings("a@d.test", Dict()); }, "SetAccountSettings a@d.test {k = \"v w\";}"},
        {[](auto& c) { c.UpdateAccountSettings("a@d.test", Dict()); }, "UpdateAccountSettings a@d.test {k = \"v w\";}"},
        {[](auto& c) { c.DeleteAccount("a@d.test"); }, "DeleteAccount a@d.test"},
        {[](auto& c) { c.RenameAccount("a@d.test", "b@d.test"); }, "RenameAccount a@d.test into b@d.test"},
        {[](auto& c) { c.CreateAccount("a@d.test", Dict(), "MultiMailbox", true); },
         "CreateAccount a@d.test MultiMailbox external {k = \"v w\";}"},
        {[](auto& c) { c.CreateAccount("a@d.test", Dict(), "", true); }, "CreateAccount a@d.test external {k = \"v w\";}"},
        {[](auto& c) { c.CreateAccount("a@d.test", DataSet(), "", false); }, "CreateAccount a@d.test"},
        {[](auto& c) { c.CreateAccount("a@d.test", Arr(), "TextMailbox", false); }, "CreateAccount a@d.test TextMailbox"},
    });
}

// A row whose expected line is nullptr must fail without sending. The table covers empty required
// names, empty required containers, and containers of the wrong kind: a Dict where an array is
// needed, an Arr or a string DataSet where a dictionary is needed.
TEST(CLIDomainCommands, RefuseMissingArgumentsBeforeSending)
{
    const DataSet emptyDict(3), emptyArr(2);
    // The domain is optional for SetDomainAliases but required for SetDomainRules. The aliases
    // still need a non-empty array: SetDomainAliases("", Arr()) sends a line in the previous
    // table, while SetDomainAliases("d", emptyArr) is refused here.
    cli_test::RunTable({
        {[&](auto& c) { c.SetDomainAliases("d", emptyArr); }, nullptr},
        {[](auto& c) { c.SetDomainRules("", Arr()); }, nullptr},
        {[](auto& c) { c.SetDomainRules("d", Dict()); }, nullptr},
        {[](auto& c) { c.DeleteDomain("", true); }, nullptr},
        {[](auto& c) { c.RenameDomain("d", ""); }, nullptr},
        {[](auto& c) { c.CreateDirectoryDomain("", Dict()); }, nullptr},
        {[](auto& c) { c.CreateSharedDomain("", Dict()); }, nullptr},
        {[](auto& c) { c.CreateDomain("", Dict()); }, nullptr},
        {[&](auto& c) { c.SetDomainSettings("d", emptyDict); }, nullptr},
        {[](auto& c) { c.UpdateDomainSettings("", Arr()); }, nullptr},
        {[](auto& c) { c.DeleteForwarder(""); }, nullptr},
        {[](auto& c) { c.CreateForwarder("f", ""); }, nullptr},
        {[](auto& c) { c.SetGroup("g", Arr()); }, nullptr},
        {[](auto& c) { c.DeleteGroup(""); }, nullptr},
        {[](auto& c) { c.RenameGroup("", "h"); }, nullptr},
        {[&](auto& c) { c.CreateGroup("g", emptyDict); }, nullptr},
        {[](auto& c) { c.SetWebUser("", Dict()); }, nullptr},
        {[](auto& c) { c.SetAccountRights("a", Dict()); }, nullptr},
        {[](auto& c) { c.SetAccountRPOP("a", Dict()); }, nullptr},
        {[&](auto& c) { c.SetAccountRPOP("a", emptyArr); }, nullptr},
        {[&](auto& c) { c.SetAccountRules("a", emptyDict); }, nullptr},
        {[](auto& c) { c.SetAccountRules("", Arr()); }, nullptr},
        {[&](auto& c) { c.SetAccountAliases("a", emptyArr); }, nullptr},
        {[](auto& c) { c.VerifyAccountPassword("a", ""); }, nullptr},
        {[](auto& c) { c.SetAccountPassword("", "p"); }, nullptr},
        {[](auto& c) { c.SetAccountSettings("a", DataSet("x")); }, nullptr},
        {[](auto& c) { c.UpdateAccountSettings("a", Arr()); }, nullptr},
        {[](auto& c) { c.DeleteAccount(""); }, nullptr},
        {[](auto& c) { c.RenameAccount("a", ""); }, nullptr},
        {[](auto& c) { c.CreateAccount("", Dict(), "t", true); }, nullptr},
    });
}

TEST(CLIDomainCommands, VerifyAccountPasswordAnswersFalseOnlyForTheServersRefusal)
{
    const char* line = "VerifyAccountPassword a@d.test PASSWORD p";
    auto verify = [](auto& c) { return c.VerifyAccountPassword("a@d.test", "p"); };
    // Reply codes 513 and 515 read as false, and 201 reads as true. Any other error code, such as
    // 512, throws and carries that code.
    cli_test::RunTable({
        {verify, line, "513 wrong password\r\n", "false"},
        {verify, line, "515 account disabled\r\n", "false"},
        {verify, line, "512 unknown account\r\n", nullptr, 512},
        {verify, line, "201 \r\n", "true"},
    });

    // A failure that brings no reply code of its own, after an earlier 513,
    // is a failure and not a wrong password.
    struct Case {
        const char* name;
        sim::CLIServerConfig config;
    } cases[] = {{"connection dropped", {}}, {"malformed reply", {}}};
    // drop_on makes the server close the connection when that command arrives, so no reply code is
    // ever read.
    cases[0].config.drop_on = "VerifyAccountPassword";
    // The leading space keeps the reply from parsing as a code line, even though 513 appears in
    // it.
    cases[1].config.raw["VerifyAccountPassword"] = {{" 513 wrong password\r\n"}};
    for (Case& c : cases) {
        // The refused DeleteAccount runs first, so a 513 from it is the session's last code when
        // VerifyAccountPassword fails. Reading that leftover code would turn the failure into
        // false.
        c.config.errors["DeleteAccount"] = "513 earlier refusal";
        // Starts true so the failure message shows which value a wrongful return produced.
        bool verified = true;
        cli_test::Outcome outcome = cli_test::Exchange(c.config, [&](cgp::CLI& cli) {
            try {
                cli.DeleteAccount("a@d.test");
            } catch (const cgp::CLIException&) {
            }
            verified = cli.VerifyAccountPassword("a@d.test", "p");
            return std::string("returned");
        });
        EXPECT_NE(outcome.other, "") << c.name;
        EXPECT_NE(outcome.result, "returned") << c.name << (verified ? " true" : " false");
    }
}

} // namespace
