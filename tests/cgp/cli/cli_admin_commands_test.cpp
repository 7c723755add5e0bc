// Server, cluster, skin, list and web-file commands: the exact line of each,
// the optional pieces, the argument checks and the reply handling.
#include "tests/cgp/cli/command_table.h"

namespace {

using cli_test::Arr;
using cli_test::Dict;
using cli_test::Row;
using cgp::DataSet;

// Skin files take DELETE when no data is passed and DATA with quoted data otherwise. Domain skin
// commands drop both the domain and the SKIN keyword when the domain is empty. PutWebUserInterface
// and PutWebFile send their bracketed data bare. List puts silently before confirm, ProcessBounce
// adds FATAL, and RenameList and CreateList use lowercase into and for. PutWebFile leaves OFFSET
// out only when no offset is passed: 0 is written as OFFSET 0, and 4294967295 is written in full.
TEST(CLIAdminCommands, SendTheirLines)
{
    // The helpers Dict() and Arr() render as {k = "v w";} and (a,"b c"), so the value containing a
    // space is quoted. Names of subsets, skins, files and IP lists are quoted, while account,
    // domain, module and session words stay bare. RejectQueueMessage escapes its reason, so not
    // "wanted" here is sent as "not \"wanted\" here", and an empty reason is dropped entirely.
    // SetRouterTable sends its table bare where SetClusterRouterTable quotes it.
    cli_test::RunTable({
        {[](auto& c) { return c.ProbeClusterDomainDefaults(); }, "GetClusterDomainDefaults"},
        {[](auto& c) { c.RemoveAccountSubset("a@d.test", "Sent Items"); },
         "RemoveAccountSubset a@d.test SUBSET \"Sent Items\""},
        {[](auto& c) { c.RejectQueueMessage("12345", ""); }, "RejectQueueMessage 12345"},
        {[](auto& c) { c.RejectQueueMessage("12345", "not \"wanted\" here"); },
         "RejectQueueMessage 12345 \"not \\\"wanted\\\" here\""},
        {[](auto& c) { c.ReleaseSMTPQueue("relay.test"); }, "ReleaseSMTPQueue relay.test"},
        {[](auto& c) { c.ResetDomainStat("d.test"); }, "ResetDomainStat d.test"},
        {[](auto& c) { c.ResetAccountStat("a@d.test"); }, "ResetAccountStat a@d.test"},
        {[](auto& c) { c.Shutdown(); }, "Shutdown"},
        {[](auto& c) { c.RefreshOSData(); }, "RefreshOSData"},

        {[](auto& c) { c.SetClusterIntercept(Dict()); }, "SetClusterIntercept {k = \"v w\";}"},
        {[](auto& c) { c.SetServerIntercept(Dict()); }, "SetServerIntercept {k = \"v w\";}"},
        {[](auto& c) { c.SetClusterRouterTable("<a@b> = c@d"); }, "SetClusterRouterTable \"<a@b> = c@d\""},
        {[](auto& c) { c.SetRouterSettings(Dict()); }, "SetRouterSettings {k = \"v w\";}"},
        {[](auto& c) { c.SetRouterTable("table"); }, "SetRouterTable table"},
        {[](auto& c) { c.SetClusterRules(Arr()); }, "SetClusterRules (a,\"b c\")"},
        {[](auto& c) { c.SetServerRules(Arr()); }, "SetServerRules (a,\"b c\")"},
        {[](auto& c) { c.SetClusterProtection(Dict()); }, "SetClusterProtection {k = \"v w\";}"},
        {[](auto& c) { c.SetBanned(Dict()); }, "SetBanned {k = \"v w\";}"},
        {[](auto& c) { c.SetProtection(Dict()); }, "SetProtection {k = \"v w\";}"},
        {[](auto& c) { c.SetClusterWhiteHoleIPs("10.0.0.1"); }, "SetClusterWhiteHoleIPs \"10.0.0.1\""},
        {[](auto& c) { c.SetClusterLANIPs("10.0.0.2"); }, "SetClusterLANIPs \"10.0.0.2\""},
        {[](auto& c) { c.SetClusterClientIPs("10.0.0.3"); }, "SetClusterClientIPs \"10.0.0.3\""},
        {[](auto& c) { c.SetClusterBlacklistedIPs("10.0.0.4"); }, "SetClusterBlacklistedIPs \"10.0.0.4\""},
        {[](auto& c) { c.SetWhiteHoleIPs("10.0.0.5"); }, "SetWhiteHoleIPs \"10.0.0.5\""},
        {[](auto& c) { c.SetClientIPs("10.0.0.6"); }, "SetClientIPs \"10.0.0.6\""},
        // Quoted arguments are the caller's text, a double quote included.
        {[](auto& c) { c.SetLANIPs("10.0.0.7 \"x\\e"); }, "SetLANIPs \"10.0.0.7 \"x\\e\""},
        {[](auto& c) { c.SetBlacklistedIPs("10.0.0.8"); }, "SetBlacklistedIPs \"10.0.0.8\""},
        {[](auto& c) { c.SetModule("SMTP", Dict()); }, "SetModule SMTP {k = \"v w\";}"},
        {[](auto& c) { c.UpdateModule("SMTP", Dict()); }, "UpdateModule SMTP {k = \"v w\";}"},

        {[](auto& c) { c.KillWebUserSession("s-1"); }, "KillWebUserSession s-1"},
        {[](auto& c) { c.ClearWebUserCache("d.test"); }, "ClearWebUserCache d.test"},
        {[](auto& c) { c.DeleteWebUserInterface("d.test", "a b.wssp"); },
         "DeleteWebUserInterface d.test FILE \"a b.wssp\""},
        {[](auto& c) { c.PutWebUserInterface("d.test", "f.wssp", "[AAE=]"); },
         "PutWebUserInterface d.test FILE \"f.wssp\" DATA [AAE=]"},
        {[](auto& c) { c.StoreClusterSkinFile("Sk", "f.gif"); }, "StoreClusterSkinFile \"Sk\" FILE \"f.gif\" DELETE"},
        {[](auto& c) { c.StoreClusterSkinFile("Sk", "f.gif", "R0lG"); },
         "StoreClusterSkinFile \"Sk\" FILE \"f.gif\" DATA \"R0lG\""},
        {[](auto& c) { c.DeleteClusterSkin("Sk"); }, "DeleteClusterSkin \"Sk\""},
        {[](auto& c) { c.RenameClusterSkin("Sk", "New"); }, "RenameClusterSkin \"Sk\" INTO \"New\""},
        {[](auto& c) { c.CreateClusterSkin("Sk"); }, "CreateClusterSkin \"Sk\""},
        {[](auto& c) { c.StoreServerSkinFile("Sk", "f.gif"); }, "StoreServerSkinFile \"Sk\" FILE \"f.gif\" DELETE"},
        {[](auto& c) { c.StoreServerSkinFile("Sk", "f.gif", "R0lG"); },
         "StoreServerSkinFile \"Sk\" FILE \"f.gif\" DATA \"R0lG\""},
        {[](auto& c) { c.DeleteServerSkin("Sk"); }, "DeleteServerSkin \"Sk\""},
        {[](auto& c) { c.RenameServerSkin("Sk", "New"); }, "RenameServerSkin \"Sk\" INTO \"New\""},
        {[](auto& c) { c.CreateServerSkin("Sk"); }, "CreateServerSkin \"Sk\""},
        {[](auto& c) { c.StoreDomainSkinFile("d.test", "Sk", "f.gif"); },
         "StoreDomainSkinFile d.test SKIN \"Sk\" FILE \"f.gif\" DELETE"},
        {[](auto& c) { c.StoreDomainSkinFile("", "Sk", "f.gif"); }, "StoreDomainSkinFile \"Sk\" FILE \"f.gif\" DELETE"},
        {[](auto& c) { c.StoreDomainSkinFile("d.test", "Sk", "f.gif", "R0lG"); },
         "StoreDomainSkinFile d.test SKIN \"Sk\" FILE \"f.gif\" DATA \"R0lG\""},
        {[](auto& c) { c.StoreDomainSkinFile("", "Sk", "f.gif", "R0lG"); },
         "StoreDomainSkinFile \"Sk\" FILE \"f.gif\" DATA \"R0lG\""},
        {[](auto& c) { c.DeleteDomainSkin("d.test", "Sk"); }, "DeleteDomainSkin d.test SKIN \"Sk\""},
        {[](auto& c) { c.DeleteDomainSkin("", "Sk"); }, "DeleteDomainSkin \"Sk\""},
        {[](auto& c) { c.RenameDomainSkin("d.test", "Sk", "New"); }, "RenameDomainSkin d.test SKIN \"Sk\" INTO \"New\""},
        {[](auto& c) { c.RenameDomainSkin("", "Sk", "New"); }, "RenameDomainSkin \"Sk\" INTO \"New\""},
        {[](auto& c) { c.CreateDomainSkin("d.test", "Sk"); }, "CreateDomainSkin d.test SKIN \"Sk\""},
        {[](auto& c) { c.CreateDomainSkin("", "Sk"); }, "CreateDomainSkin \"Sk\""},

        {[](auto& c) { c.ProcessBounce("l@d.test", "s@e.test", false); }, "ProcessBounce l@d.test FOR s@e.test"},
        {[](auto& c) { c.ProcessBounce("l@d.test", "s@e.test", true); }, "ProcessBounce l@d.test FATAL FOR s@e.test"},
        {[](auto& c) { c.SetPostingMode("l@d.test", "s@e.test", "MODERATE"); },
         "SetPostingMode l@d.test FOR s@e.test MODERATE"},
        {[](auto& c) { c.List("l@d.test", "subscribe", "s@e.test", false, false); },
         "List l@d.test subscribe s@e.test"},
        {[](auto& c) { c.List("l@d.test", "subscribe", "s@e.test", true, true); },
         "List l@d.test subscribe silently confirm s@e.test"},
        {[](auto& c) { c.List("l@d.test", "unsubscribe", "s@e.test", false, true); },
         "List l@d.test unsubscribe confirm s@e.test"},
        {[](auto& c) { c.UpdateList("l@d.test", Dict()); }, "UpdateList l@d.test {k = \"v w\";}"},
        {[](auto& c) { c.deleteList("l@d.test"); }, "deleteList l@d.test"},
        {[](auto& c) { c.RenameList("l@d.test", "m"); }, "RenameList l@d.test into m"},
        {[](auto& c) { c.CreateList("l@d.test", "owner"); }, "CreateList l@d.test for owner"},

        {[](auto& c) { c.DeleteWebFile("a@d.test", "i.html"); }, "DeleteWebFile a@d.test FILE \"i.html\""},
        {[](auto& c) { c.RenameWebFile("a@d.test", "i.html", "j.html"); },
         "RenameWebFile a@d.test FILE \"i.html\" INTO \"j.html\""},
        {[](auto& c) { c.PutWebFile("a@d.test", "i.html", "[PGI+]"); }, "PutWebFile a@d.test FILE \"i.html\" DATA [PGI+]"},
        {[](auto& c) { c.PutWebFile("a@d.test", "i.html", "[PGI+]", 4096); },
         "PutWebFile a@d.test FILE \"i.html\" OFFSET 4096 DATA [PGI+]"},
        {[](auto& c) { c.PutWebFile("a@d.test", "i.html", "[PGI+]", 0); },
         "PutWebFile a@d.test FILE \"i.html\" OFFSET 0 DATA [PGI+]"},
        {[](auto& c) { c.PutWebFile("a@d.test", "i.html", "[PGI+]", 4294967295u); },
         "PutWebFile a@d.test FILE \"i.html\" OFFSET 4294967295 DATA [PGI+]"},
    });
}

// Error replies to plain commands report their code, 500 and 512 here, and leave no result to
// compare.
TEST(CLIAdminCommands, ErrorRepliesAndTheProbe)
{
    cli_test::RunTable({
        {[](auto& c) { c.Shutdown(); }, "Shutdown", "500 not allowed\r\n", nullptr, 500},
        {[](auto& c) { c.SetModule("SMTP", Dict()); }, "SetModule SMTP {k = \"v w\";}", "512 unknown module\r\n",
         nullptr, 512},
        // The probe throws nothing on an error reply and keeps its code and text.
        {[](auto& c) {
             // ReplyCode and ReplyText are read after the probe returns, so they still describe
             // the GetClusterDomainDefaults reply.
             bool clustered = c.ProbeClusterDomainDefaults();
             // The reply text loses its trailing space, so the row expects false 500 not a cluster
             // member. In the next row a 201 reply, even with empty data {}, makes the probe true.
             return std::string(clustered ? "true " : "false ") + std::to_string(c.ReplyCode()) + " " + c.ReplyText();
         },
         "GetClusterDomainDefaults", "500 not a cluster member \r\n", "false 500 not a cluster member"},
        {[](auto& c) { return c.ProbeClusterDomainDefaults(); }, "GetClusterDomainDefaults", "201 {}\r\n", "true"},
    });
}

// Rows with nullptr must send nothing. The refusals cover empty required names, empty or
// wrong-kind data sets, and a line end inside an argument. A data set must be non-empty and of the
// expected form. An empty dictionary or array is refused where Dict() and Arr() with content pass.
// An array where a dictionary is wanted, and the reverse, are refused, as are a string node and a
// null node.
TEST(CLIAdminCommands, RefuseMissingArgumentsBeforeSending)
{
    // A form-3 node with no entries and a form-2 node with no items; the rows that use them
    // capture by reference.
    const DataSet emptyDict(3), emptyArr(2);
    // An empty domain is allowed for domain skins but an empty new name is not, so
    // RenameDomainSkin("", "s", "") is refused. Passing empty data differs from passing none:
    // StoreClusterSkinFile("s", "f", "") is refused while the two-argument call sends DELETE, and
    // PutWebFile with empty data is refused even with an offset. SetPostingMode, List and
    // ProcessBounce refuse an empty mode, operation or subscriber.
    cli_test::RunTable({
        {[](auto& c) { c.RemoveAccountSubset("a", ""); }, nullptr},
        {[](auto& c) { c.RejectQueueMessage("", "r"); }, nullptr},
        {[](auto& c) { c.ReleaseSMTPQueue(""); }, nullptr},
        {[](auto& c) { c.ResetDomainStat(""); }, nullptr},
        {[](auto& c) { c.ResetAccountStat(""); }, nullptr},
        {[&](auto& c) { c.SetClusterIntercept(emptyDict); }, nullptr},
        {[](auto& c) { c.SetServerIntercept(Arr()); }, nullptr},
        {[](auto& c) { c.SetClusterRouterTable(""); }, nullptr},
        {[](auto& c) { c.SetRouterSettings(DataSet("x")); }, nullptr},
        {[](auto& c) { c.SetRouterTable(""); }, nullptr},
        {[&](auto& c) { c.SetClusterRules(emptyArr); }, nullptr},
        {[](auto& c) { c.SetClusterRules(Dict()); }, nullptr},
        {[](auto& c) { c.SetServerRules(Dict()); }, nullptr},
        {[](auto& c) { c.SetClusterProtection(Arr()); }, nullptr},
        {[&](auto& c) { c.SetBanned(emptyDict); }, nullptr},
        {[](auto& c) { c.SetProtection(DataSet()); }, nullptr},
        {[](auto& c) { c.SetClusterWhiteHoleIPs(""); }, nullptr},
        {[](auto& c) { c.SetClusterLANIPs(""); }, nullptr},
        {[](auto& c) { c.SetClusterClientIPs(""); }, nullptr},
        {[](auto& c) { c.SetClusterBlacklistedIPs(""); }, nullptr},
        {[](auto& c) { c.SetWhiteHoleIPs(""); }, nullptr},
        {[](auto& c) { c.SetClientIPs(""); }, nullptr},
        {[](auto& c) { c.SetLANIPs(""); }, nullptr},
        {[](auto& c) { c.SetBlacklistedIPs(""); }, nullptr},
        {[](auto& c) { c.SetModule("", Dict()); }, nullptr},
        {[](auto& c) { c.UpdateModule("SMTP", Arr()); }, nullptr},
        {[](auto& c) { c.KillWebUserSession(""); }, nullptr},
        {[](auto& c) { c.ClearWebUserCache(""); }, nullptr},
        {[](auto& c) { c.DeleteWebUserInterface("d", ""); }, nullptr},
        {[](auto& c) { c.PutWebUserInterface("d", "f", ""); }, nullptr},
        {[](auto& c) { c.StoreClusterSkinFile("", "f"); }, nullptr},
        {[](auto& c) { c.StoreClusterSkinFile("s", "f", ""); }, nullptr},
        {[](auto& c) { c.DeleteClusterSkin(""); }, nullptr},
        {[](auto& c) { c.RenameClusterSkin("s", ""); }, nullptr},
        {[](auto& c) { c.CreateClusterSkin(""); }, nullptr},
        {[](auto& c) { c.StoreServerSkinFile("s", ""); }, nullptr},
        {[](auto& c) { c.StoreServerSkinFile("", "f", "x"); }, nullptr},
        {[](auto& c) { c.DeleteServerSkin(""); }, nullptr},
        {[](auto& c) { c.RenameServerSkin("", "n"); }, nullptr},
        {[](auto& c) { c.CreateServerSkin(""); }, nullptr},
        {[](auto& c) { c.StoreDomainSkinFile("d", "", "f"); }, nullptr},
        {[](auto& c) { c.StoreDomainSkinFile("d", "s", "f", ""); }, nullptr},
        {[](auto& c) { c.DeleteDomainSkin("d", ""); }, nullptr},
        {[](auto& c) { c.RenameDomainSkin("", "s", ""); }, nullptr},
        {[](auto& c) { c.CreateDomainSkin("d", ""); }, nullptr},
        {[](auto& c) { c.ProcessBounce("l", "", true); }, nullptr},
        {[](auto& c) { c.SetPostingMode("l", "s", ""); }, nullptr},
        {[](auto& c) { c.List("l", "", "s", true, true); }, nullptr},
        {[](auto& c) { c.List("l", "subscribe", "", true, false); }, nullptr},
        {[](auto& c) { c.UpdateList("l", Arr()); }, nullptr},
        {[](auto& c) { c.deleteList(""); }, nullptr},
        {[](auto& c) { c.RenameList("l", ""); }, nullptr},
        {[](auto& c) { c.CreateList("", "a"); }, nullptr},
        {[](auto& c) { c.DeleteWebFile("a", ""); }, nullptr},
        {[](auto& c) { c.RenameWebFile("a", "f", ""); }, nullptr},
        {[](auto& c) { c.PutWebFile("", "f", "d"); }, nullptr},
        {[](auto& c) { c.PutWebFile("a", "f", "", 1); }, nullptr},
        // A line end in any argument would carry a second command.
        {[](auto& c) { c.SetLANIPs("1.2.3.4\r\nShutdown"); }, nullptr},
    });
}

} // namespace
