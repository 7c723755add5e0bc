// Server, skin, list and web-file queries: the exact line of each, the
// optional pieces, what data and text queries make of the reply, and the
// argument checks.
#include "tests/cgp/cli/command_table.h"

namespace {

// Each call returns its result so the table can compare it. Skin names are always quoted, as are
// FILE and PATH values. CreateWebUserSession adds SKIN only for a non-empty skin, and
// ListWebUserInterface and ListWebFiles add FILE or PATH only when it is given. An empty domain
// drops both the domain and the SKIN keyword, so ReadDomainSkinFile("", "Sk", "f.gif") sends only
// the quoted skin and file.
TEST(CLIServerQueries, SendTheirLinesAndParseTheReply)
{
    // ListSubscribers adds a count only when the limit is positive. Limits of 0 or -5 send no
    // count, so ("", 0) sends nothing more, while ("", 20) sends FILTER "" 20 with an empty quoted
    // filter. A non-empty filter always adds FILTER, as in ("bo*", 0) giving FILTER "bo*". The
    // two-argument GetWebFile sends no OFFSET or SIZE. The four-argument form always sends both,
    // even 0 and 0, and writes 4294967295 in full.
    cli_test::RunTable({
        {[](auto& c) { return c.GetDomainStat("d.test"); }, "GetDomainStat d.test"},
        {[](auto& c) { return c.GetAccountStat("a@d.test"); }, "GetAccountStat a@d.test"},
        {[](auto& c) { return c.GetSNMPElement("1.3.6.1"); }, "GetSNMPElement 1.3.6.1"},
        {[](auto& c) { return c.GetClusterIntercept(); }, "GetClusterIntercept"},
        {[](auto& c) { return c.GetServerIntercept(); }, "GetServerIntercept"},
        {[](auto& c) { return c.GetClusterRouterTable(); }, "GetClusterRouterTable"},
        {[](auto& c) { return c.GetRouterSettings(); }, "GetRouterSettings"},
        {[](auto& c) { return c.GetRouterTable(); }, "GetRouterTable"},
        {[](auto& c) { return c.GetClusterRules(); }, "GetClusterRules"},
        {[](auto& c) { return c.GetServerRules(); }, "GetServerRules"},
        {[](auto& c) { return c.GetClusterBanned(); }, "GetClusterBanned"},
        {[](auto& c) { return c.GetClusterProtection(); }, "GetClusterProtection"},
        {[](auto& c) { return c.GetClusterWhiteHoleIPs(); }, "GetClusterWhiteHoleIPs"},
        {[](auto& c) { return c.GetClusterClientIPs(); }, "GetClusterClientIPs"},
        {[](auto& c) { return c.GetClusterLANIPs(); }, "GetClusterLANIPs"},
        {[](auto& c) { return c.GetClusterBlacklistedIPs(); }, "GetClusterBlacklistedIPs"},
        {[](auto& c) { return c.GetBanned(); }, "GetBanned"},
        {[](auto& c) { return c.GetProtection(); }, "GetProtection"},
        {[](auto& c) { return c.GetWhiteHoleIPs(); }, "GetWhiteHoleIPs"},
        {[](auto& c) { return c.GetClientIPs(); }, "GetClientIPs"},
        {[](auto& c) { return c.GetBlacklistedIPs(); }, "GetBlacklistedIPs"},
        {[](auto& c) { return c.GetLANIPs(); }, "GetLANIPs"},
        {[](auto& c) { return c.GetModule("SMTP"); }, "GetModule SMTP"},
        {[](auto& c) { return c.GetCurrentController(); }, "GetCurrentController"},

        {[](auto& c) { return c.GetWebUserSession("s-1"); }, "GetWebUserSession s-1"},
        {[](auto& c) { return c.CreateWebUserSession("a@d.test", "10.0.0.1", ""); },
         "CreateWebUserSession a@d.test ADDRESS 10.0.0.1"},
        {[](auto& c) { return c.CreateWebUserSession("a@d.test", "10.0.0.1", "Blue Sky"); },
         "CreateWebUserSession a@d.test ADDRESS 10.0.0.1 SKIN \"Blue Sky\""},
        {[](auto& c) { return c.GetWebUserInterface("d.test", "a.wssp"); }, "GetWebUserInterface d.test FILE \"a.wssp\""},
        {[](auto& c) { return c.ListWebUserInterface("d.test", ""); }, "ListWebUserInterface d.test"},
        {[](auto& c) { return c.ListWebUserInterface("d.test", "*.wssp"); },
         "ListWebUserInterface d.test FILE \"*.wssp\""},
        {[](auto& c) { return c.ReadClusterSkinFile("Sk", "f.gif"); }, "ReadClusterSkinFile \"Sk\" FILE \"f.gif\""},
        {[](auto& c) { return c.ListClusterSkinFiles("Sk"); }, "ListClusterSkinFiles \"Sk\""},
        {[](auto& c) { return c.ListClusterSkins(); }, "ListClusterSkins"},
        {[](auto& c) { return c.ReadServerSkinFile("Sk", "f.gif"); }, "ReadServerSkinFile \"Sk\" FILE \"f.gif\""},
        {[](auto& c) { return c.ListServerSkinFiles("Sk"); }, "ListServerSkinFiles \"Sk\""},
        {[](auto& c) { return c.ListServerSkins(); }, "ListServerSkins"},
        {[](auto& c) { return c.ReadDomainSkinFile("d.test", "Sk", "f.gif"); },
         "ReadDomainSkinFile d.test SKIN \"Sk\" FILE \"f.gif\""},
        {[](auto& c) { return c.ReadDomainSkinFile("", "Sk", "f.gif"); }, "ReadDomainSkinFile \"Sk\" FILE \"f.gif\""},
        {[](auto& c) { return c.ListDomainSkinFiles("d.test", "Sk"); }, "ListDomainSkinFiles d.test SKIN \"Sk\""},
        {[](auto& c) { return c.ListDomainSkinFiles("", "Sk"); }, "ListDomainSkinFiles \"Sk\""},
        {[](auto& c) { return c.ListDomainSkins("d.test"); }, "ListDomainSkins d.test"},
        {[](auto& c) { return c.ListDomainSkins(""); }, "ListDomainSkins"},

        {[](auto& c) { return c.GetSubscriberInfo("l@d.test", "s@e.test"); }, "GetSubscriberInfo l@d.test NAME s@e.test"},
        {[](auto& c) { return c.ListSubscribers("l@d.test", "", 0); }, "ListSubscribers l@d.test"},
        {[](auto& c) { return c.ListSubscribers("l@d.test", "", -5); }, "ListSubscribers l@d.test"},
        {[](auto& c) { return c.ListSubscribers("l@d.test", "", 20); }, "ListSubscribers l@d.test FILTER \"\" 20"},
        {[](auto& c) { return c.ListSubscribers("l@d.test", "bo*", 0); }, "ListSubscribers l@d.test FILTER \"bo*\""},
        {[](auto& c) { return c.ListSubscribers("l@d.test", "bo*", 1000000); },
         "ListSubscribers l@d.test FILTER \"bo*\" 1000000"},
        {[](auto& c) { return c.GetList("l@d.test"); }, "GetList l@d.test"},
        {[](auto& c) { return c.GetAccountLists("a@d.test"); }, "GetAccountLists a@d.test"},
        {[](auto& c) { return c.GetDomainLists("d.test"); }, "GetDomainLists d.test"},
        {[](auto& c) { return c.GetDomainLists(""); }, "GetDomainLists"},
        {[](auto& c) { return c.ListLists("d.test"); }, "ListLists d.test"},
        {[](auto& c) { return c.ListLists(""); }, "ListLists"},

        {[](auto& c) { return c.GetWebFilesInfo("a@d.test"); }, "GetWebFilesInfo a@d.test"},
        {[](auto& c) { return c.ListWebFiles("a@d.test", ""); }, "ListWebFiles a@d.test"},
        {[](auto& c) { return c.ListWebFiles("a@d.test", "pub/img"); }, "ListWebFiles a@d.test PATH \"pub/img\""},
        {[](auto& c) { return c.GetWebFile("a@d.test", "i.html"); }, "GetWebFile a@d.test FILE \"i.html\""},
        {[](auto& c) { return c.GetWebFile("a@d.test", "i.html", 0, 0); },
         "GetWebFile a@d.test FILE \"i.html\" OFFSET 0 SIZE 0"},
        {[](auto& c) { return c.GetWebFile("a@d.test", "i.html", 4096, 4294967295u); },
         "GetWebFile a@d.test FILE \"i.html\" OFFSET 4096 SIZE 4294967295"},
    });
}

// Each row gives the raw reply and the result expected as printed, or nullptr with the error code
// the call must throw.
TEST(CLIServerQueries, ReplyShapes)
{
    // Text queries: an array or dictionary reply yields an empty string, and the \e escape inside
    // a quoted string comes back as a line break between the two addresses. For GetList, an empty
    // data line and a dictionary cut off mid-entry both print as (null) instead of throwing. A 201
    // with nothing after it gives GetSNMPElement an empty string. The 512 and 500 rows throw with
    // those codes.
    cli_test::RunTable({
        // A text query takes a string's text, a data block's bytes, nothing
        // of a container.
        {[](auto& c) { return c.GetRouterTable(); }, "GetRouterTable", "201 [dGV4dA==]\r\n", "text"},
        {[](auto& c) { return c.GetLANIPs(); }, "GetLANIPs", "201 (a,b)\r\n", ""},
        {[](auto& c) { return c.GetClientIPs(); }, "GetClientIPs", "201 {a = b;}\r\n", ""},
        {[](auto& c) { return c.GetClientIPs(); }, "GetClientIPs", "200 OK\r\n\"1.2.3.4\\e5.6.7.8\"\r\n",
         "1.2.3.4\n5.6.7.8"},
        // Empty or unparsable data is a null value, not a failure.
        {[](auto& c) { return c.GetList("l"); }, "GetList l", "200 OK\r\n\r\n", "(null)"},
        {[](auto& c) { return c.GetList("l"); }, "GetList l", "201 {a = \r\n", "(null)"},
        {[](auto& c) { return c.GetSNMPElement("x"); }, "GetSNMPElement x", "201 \r\n", ""},
        // An error reply throws with its code and no data is read.
        {[](auto& c) { return c.GetModule("X"); }, "GetModule X", "512 unknown module\r\n", nullptr, 512},
        {[](auto& c) { return c.GetLANIPs(); }, "GetLANIPs", "500 no\r\n", nullptr, 500},
    });
}

// Each nullptr row must fail before anything is sent. Only the optional pieces may be empty: the
// skin in CreateWebUserSession, the domain in ReadDomainSkinFile, and the file in
// ListWebUserInterface.
TEST(CLIServerQueries, RefuseMissingArgumentsBeforeSending)
{
    // CreateWebUserSession needs both an account and an address. ReadDomainSkinFile needs both a
    // skin and a file. GetWebFile refuses an empty account even with an offset and size given. A
    // ListSubscribers filter containing a newline is refused, because sent inside its quotes it
    // would split the command into two lines.
    cli_test::RunTable({
        {[](auto& c) { return c.GetDomainStat(""); }, nullptr},
        {[](auto& c) { return c.GetAccountStat(""); }, nullptr},
        {[](auto& c) { return c.GetSNMPElement(""); }, nullptr},
        {[](auto& c) { return c.GetModule(""); }, nullptr},
        {[](auto& c) { return c.GetWebUserSession(""); }, nullptr},
        {[](auto& c) { return c.CreateWebUserSession("a", "", "s"); }, nullptr},
        {[](auto& c) { return c.CreateWebUserSession("", "1.2.3.4", ""); }, nullptr},
        {[](auto& c) { return c.GetWebUserInterface("a", ""); }, nullptr},
        {[](auto& c) { return c.ListWebUserInterface("", "f"); }, nullptr},
        {[](auto& c) { return c.ReadClusterSkinFile("s", ""); }, nullptr},
        {[](auto& c) { return c.ListClusterSkinFiles(""); }, nullptr},
        {[](auto& c) { return c.ReadServerSkinFile("", "f"); }, nullptr},
        {[](auto& c) { return c.ListServerSkinFiles(""); }, nullptr},
        {[](auto& c) { return c.ReadDomainSkinFile("d", "", "f"); }, nullptr},
        {[](auto& c) { return c.ReadDomainSkinFile("d", "s", ""); }, nullptr},
        {[](auto& c) { return c.ListDomainSkinFiles("d", ""); }, nullptr},
        {[](auto& c) { return c.GetSubscriberInfo("l", ""); }, nullptr},
        {[](auto& c) { return c.ListSubscribers("", "f", 3); }, nullptr},
        {[](auto& c) { return c.GetList(""); }, nullptr},
        {[](auto& c) { return c.GetAccountLists(""); }, nullptr},
        {[](auto& c) { return c.GetWebFilesInfo(""); }, nullptr},
        {[](auto& c) { return c.ListWebFiles("", "p"); }, nullptr},
        {[](auto& c) { return c.GetWebFile("a", ""); }, nullptr},
        {[](auto& c) { return c.GetWebFile("", "f", 1, 2); }, nullptr},
        {[](auto& c) { return c.ListSubscribers("l", "a\nb", 3); }, nullptr},
    });
}

} // namespace
