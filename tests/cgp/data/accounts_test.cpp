/*
 * Checks how ServerInfo maps addresses to real accounts, answers forwarder, group and list
 * membership, finds account and mailbox directories and counts accounts, all against the server
 * tree set up by the ServerBase fixture. Before each test, SetUp loads an empty router and scans
 * the domains, so lookups see the same domains and the same default domain. Several tests capture
 * standard output to compare the trace lines ServerInfo prints while it resolves or counts.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cgp/data/server_info.h"
#include "tests/cgp/data/server_base.h"

namespace {

using cgp::ServerInfo;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class Accounts : public zan_test::ServerBase {
protected:
    void SetUp() override
    {
        // The base setup runs first so that the scratch tree exists before the router files are
        // written into it.
        ServerBase::SetUp();
        // A loaded router gives addresses without a domain its default one;
        // the accounts must not depend on that.
        Write("Settings/Router.settings", "{}", 1000);
        Write("Settings/Router.data", "", 1000);
        ASSERT_TRUE(cgp::Router::LoadRouter());
        // Addresses with an empty domain resolve to this domain, as the "pm" row below shows.
        ASSERT_EQ(cgp::Router::DefaultDomain(), "main.example");
        ServerInfo::ScanDomains("SharedBase");
    }
};

// Rows cover removing "+detail" and a "mailbox#" prefix, mapping an alias domain to its real one,
// following forwarders and leaving an unknown domain as it is. Every row except the loop expects
// no output.
TEST_F(Accounts, RealAccounts)
{
    const struct {
        const char* user;
        const char* domain;
        const char* account;
        const char* log = "";
    } cases[] = {
        {"sales+promo", "alpha.test", "bob@alpha.test"},
        {"inbox#joe", "main.example", "joe@main.example"},
        {"box#info+x", "alpha-alias.test", "bob@alpha.test"},
        {"pm", "", "postmaster@main.example"},
        {"fwd", "alpha.test", "target@other.test"},
        {"local", "alpha.test", "bob@alpha.test"},  // a target without domain keeps it
        {"staff-on", "alpha.test", "carol@alpha.test"},
        {"staff-off", "alpha.test", "staff@alpha.test"},
        {"nobody", "unknown.test", "nobody@unknown.test"},
        // ping and pong forward to each other: cut after eleven steps.
        {"ping", "alpha.test", "pong@alpha.test",
         "* Forwarder loop found, skipping: pong@alpha.test\n"},
    };
    for (const auto& c : cases) {
        ServerInfo::Address address(c.user, c.domain);
        CaptureStdout();
        // GetRealAccount rewrites the address in place and returns a reference to that same
        // object.
        EXPECT_EQ(&ServerInfo::GetRealAccount(address), &address);
        EXPECT_EQ(GetCapturedStdout(), c.log) << c.user;
        EXPECT_EQ(address.first + "@" + address.second, c.account) << c.user << "@" << c.domain;
    }
    // Letter case, the detail part and the alias domain are all undone, giving the same account as
    // the "box#info+x" row.
    EXPECT_EQ(ServerInfo::GetCanonicalAddress("Sales+X@Alpha-Alias.TEST"), "bob@alpha.test");

    ServerInfo::Address address("ping", "alpha.test");
    CaptureStdout();
    // With ten steps allowed, the ping/pong loop is still reported and the call returns true.
    EXPECT_TRUE(ServerInfo::ResolveForwarder(address, 10));
    EXPECT_EQ(GetCapturedStdout(), "* Forwarder loop found, skipping: pong@alpha.test\n");
    // With zero steps allowed, the call returns false.
    EXPECT_FALSE(ServerInfo::ResolveForwarder(address = {"bob", "alpha.test"}, 0));
    EXPECT_FALSE(ServerInfo::ResolveAlias(address = {"bob", "alpha.test"}));
    EXPECT_FALSE(ServerInfo::ResolveAlias(address = {"info", "beta.test"}));
    // A failed alias lookup leaves the user part as it was.
    EXPECT_EQ(address.first, "info");
}

// The trace shows the order of the steps: detail first, then the mailbox prefix, then the domain,
// then the forwarder check, and only then the account.
TEST_F(Accounts, TraceOfAResolution)
{
    ServerInfo::Verbose = true;
    ServerInfo::Address address("box#sales+x", "a2.test");
    CaptureStdout();
    ServerInfo::GetRealAccount(address);
    EXPECT_EQ(GetCapturedStdout(),
              "* Searching real account name for box#sales+x@a2.test\n"
              "* Removing account detail information (account+detail)\n"
              "* Removing direct mailbox information (mailbox#account)\n"
              "* Searching real domain name for a2.test\n"
              "* Domain found: alpha.test\n"
              "* Domain found, account is not an forwarder: sales@alpha.test\n"
              "* Account found: bob@alpha.test\n");
}

TEST_F(Accounts, TraceOfAMailboxSearchAndACount)
{
    ServerInfo::Verbose = true;
    CaptureStdout();
    // The trace prints the mailbox and user, and the user and "path", run together; the search
    // descends into the ".sub" level before it finds the account.
    ServerInfo::FindMailboxPath({"deep", "main.example"}, "INBOX");
    ServerInfo::CountAccountsToFilter({"x"}, {"alpha.test"}, true, false, true);
    EXPECT_EQ(GetCapturedStdout(),
              "* Searching for real mailbox path of INBOXdeep@main.example\n"
              "* Searching for account deeppath in Accounts\n"
              "* Searching for account deeppath in Accounts/a1.sub\n"
              "* Account deep path found at Accounts/a1.sub/deep.macnt\n"
              "* Mailbox path found: Accounts/a1.sub/deep.macnt/INBOX.mbox\n"
              "* 1 accounts in the Accounts To Filter list\n"
              "* (4) Counted Groups\n"
              "* (4) Counted Forwarders\n"
              "* (5) Counted Lists\n");
}

// Lookups are exact, so "Fwd" does not match "fwd". A list also matches a name whose part after
// "-" is added, as with "staff-subscribe", but not "staffer".
TEST_F(Accounts, Membership)
{
    const struct {
        const char* user;
        const char* domain;
        bool forwarder, group, list;
    } cases[] = {
        {"fwd", "alpha.test", true, false, false},
        {"Fwd", "alpha.test", false, false, false},  // exact lookups
        {"empty", "alpha.test", false, false, false},
        {"fwd", "beta.test", false, false, false},
        {"fwd", "none.test", false, false, false},
        {"staff-group", "alpha.test", false, true, true},  // a list cut at its "-"
        {"staff", "alpha.test", false, false, true},
        {"staff-subscribe", "alpha.test", false, false, true},
        {"staffer", "alpha.test", false, false, false},
    };
    for (const auto& c : cases) {
        const ServerInfo::Address address(c.user, c.domain);
        EXPECT_EQ(ServerInfo::IsForwarder(address), c.forwarder) << c.user << "@" << c.domain;
        EXPECT_EQ(ServerInfo::IsGroup(address), c.group) << c.user << "@" << c.domain;
        EXPECT_EQ(ServerInfo::IsList(address), c.list) << c.user << "@" << c.domain;
    }
}

// An account is a ".macnt", ".mdir" or ".mbox" entry, searched through nested ".sub" levels. A
// name that climbs out of the directory is refused. A missing directory leaves the path untouched,
// while every other failure clears it.
TEST_F(Accounts, AccountPaths)
{
    const struct {
        const char* directory;
        const char* account;
        bool found;
        const char* path;
    } cases[] = {
        {"Accounts", "joe", true, "Accounts/joe.macnt"},
        {"Accounts", "ann", true, "Accounts/ann.mdir"},
        {"Accounts", "deep", true, "Accounts/a1.sub/deep.macnt"},
        {"Accounts", "deeper", true, "Accounts/a1.sub/b2.sub/deeper.mbox"},
        {"Accounts", "notes", false, ""},
        {"Accounts", "nobody", false, ""},
        {"Domains/alpha.test", "../../Accounts/joe", false, ""},
        {"Missing", "joe", false, "untouched"},
    };
    for (const auto& c : cases) {
        // Preset so each row shows whether a failed search wrote the path.
        zan::string path("untouched");
        EXPECT_EQ(ServerInfo::FindAccountPath(c.directory, c.account, path), c.found)
            << c.directory << " " << c.account;
        EXPECT_EQ(std::string(path), c.path) << c.directory << " " << c.account;
    }
}

// Folders are ".folder" levels and leaf mailboxes are ".mbox" or ".mdir". Empty path parts are
// skipped. A name that is only a folder, or that is missing, gives "". An ".mdir" or ".mbox"
// account is itself the result for "" and "INBOX" and holds nothing deeper.
TEST_F(Accounts, MailboxPaths)
{
    // A ".sub" level whose name holds ".macnt", above an ".mbox" account.
    std::filesystem::create_directories(scratch.path / "Accounts/y.macnt.sub/zed.mbox");
    const struct {
        const char* user;
        const char* domain;
        const char* mailbox;
        const char* path;
    } cases[] = {
        {"joe", "main.example", "", "Accounts/joe.macnt"},
        {"joe", "main.example", "INBOX", "Accounts/joe.macnt/INBOX.mbox"},
        {"joe", "main.example", "Sent/2024", "Accounts/joe.macnt/Sent.folder/2024.mdir"},
        {"joe", "main.example", "Sent/2023", "Accounts/joe.macnt/Sent.folder/2023.mbox"},
        {"joe", "main.example", "/Sent//2023/", "Accounts/joe.macnt/Sent.folder/2023.mbox"},
        {"joe", "main.example", "Sent", ""},
        {"joe", "main.example", "Archive/x", ""},
        {"joe", "main.example", "Nope/x", ""},
        // A Latin-1 name, stored in IMAP UTF-7.
        {"joe", "main.example", "\xC9t\xE9", "Accounts/joe.macnt/&AMk-t&AOk-.mbox"},
        {"ann", "main.example", "INBOX", "Accounts/ann.mdir"},
        {"ann", "main.example", "", "Accounts/ann.mdir"},
        {"ann", "main.example", "Sent", ""},  // only ".macnt" accounts hold folders
        {"deep", "main.example", "INBOX", "Accounts/a1.sub/deep.macnt/INBOX.mbox"},
        {"deeper", "main.example", "INBOX", "Accounts/a1.sub/b2.sub/deeper.mbox"},
        {"zed", "main.example", "INBOX", "Accounts/y.macnt.sub/zed.mbox"},
        {"zed", "main.example", "", "Accounts/y.macnt.sub/zed.mbox"},
        {"bob", "alpha.test", "INBOX", "Domains/alpha.test/bob.macnt/INBOX.mbox"},
        {"carol", "alpha.test", "", "Domains/alpha.test/carol.mbox"},
        {"joe", "unknown.test", "", ""},
        {"nobody", "main.example", "", ""},
        // Names that would leave the domain's directory.
        {"../../accounts/joe", "alpha.test", "", ""},
        {"../../Accounts/joe", "alpha.test", "INBOX", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(ServerInfo::FindMailboxPath({c.user, c.domain}, c.mailbox)), c.path)
            << c.user << "@" << c.domain << " " << c.mailbox;
    }
    // The 8-byte string keeps its embedded NUL; such a name gives no path rather than being cut at
    // "INBOX".
    const std::string withNul("INBOX\0/x", 8);
    EXPECT_EQ(ServerInfo::FindMailboxPath({"joe", "main.example"}, withNul), "");
}

TEST_F(Accounts, Counts)
{
    const time_t now = 1700000000;
    EXPECT_EQ(ServerInfo::CountAccounts("Accounts", now), 4u);
    std::filesystem::create_directory(scratch.path / "Accounts/new.macnt");
    // A link back up must not make the count recurse without end.
    std::filesystem::create_directory_symlink("..", scratch.path / "Accounts/a1.sub/loop.sub");
    // A count is reused until a full day has passed: 86399 seconds after "now" it is still 4, and
    // at 86400 seconds the new account makes it 5.
    EXPECT_EQ(ServerInfo::CountAccounts("Accounts", now + 86399), 4u);  // reused for a day
    EXPECT_EQ(ServerInfo::CountAccounts("Accounts", now + 86400), 5u);
    zan::string path;
    // The loop link does not make a missing account turn up.
    EXPECT_FALSE(ServerInfo::FindAccountPath("Accounts", "nobody", path));

    // Turning all three flags on adds 6 accounts on top of the 7 counted with them off.
    EXPECT_EQ(ServerInfo::CountAllAccounts(false, false, false), 7u);
    // alpha.test: one group, four forwarders, one list.
    EXPECT_EQ(ServerInfo::CountAllAccounts(true, true, true), 13u);
    EXPECT_EQ(ServerInfo::CountAccountsToFilter({"x", "y"}, {"alpha.test", "none.test"}, true,
                                                false, false),
              5u);
}

} // namespace
