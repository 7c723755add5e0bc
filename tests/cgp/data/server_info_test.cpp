#include "cgp/data/server_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cgp/data/dataset.h"
#include "cgp/data/domain_data.h"
#include "tests/cgp/data/server_base.h"

namespace {

using cgp::ServerInfo;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

std::string Show(const ServerInfo::NameSet& names)
{
    std::string shown;
    for (const auto& name : names)
        shown += (shown.empty() ? "" : " ") + name;
    return shown;
}

// Any string-keyed table as sorted "key>value" words.
template <class Table, class Print>
std::string Show(const Table& table, Print print)
{
    std::vector<std::string> words;
    for (const auto& [key, value] : table)
        words.push_back(key + ">" + print(value));
    std::sort(words.begin(), words.end());
    std::string shown;
    for (const auto& word : words)
        shown += (shown.empty() ? "" : " ") + word;
    return shown;
}

std::string ShowText(const std::string& text) { return text; }
std::string ShowAddress(const ServerInfo::Address& address)
{
    return address.first + "@" + address.second;
}

class Domains : public zan_test::ServerBase {
protected:
    void Scan() { ServerInfo::ScanDomains("SharedBase"); }

    // A cache table of one domain, shown under the lock.
    template <class Get>
    std::string ShowCache(Get get)
    {
        zan::ScopedLock lock(ServerInfo::DomainsMutex());
        return get(ServerInfo::Cache());
    }
};

TEST_F(Domains, ScanFindsDomainsAndDirectories)
{
    Scan();
    ServerInfo::NameSet names;
    ServerInfo::GetAllDomains(names);
    // Not domains: "Beta.test" (a capital), "settings", a plain file.
    EXPECT_EQ(Show(names), "alpha.test beta.test far.test main.example shared.test");
    ServerInfo::GetSharedDomains(names);
    EXPECT_EQ(Show(names), "far.test shared.test");
    EXPECT_TRUE(ServerInfo::IsDomain("beta.test"));
    EXPECT_FALSE(ServerInfo::IsDomain("Beta.test"));
    EXPECT_FALSE(ServerInfo::IsDomain("settings"));
    // "Domains/main.example" does not take the main domain's "Accounts".
    EXPECT_EQ(ShowCache([](auto& c) { return Show(c.DomainDirectories, ShowText); }),
              "alpha.test>Domains/alpha.test beta.test>Domains/beta.test "
              "far.test>SharedBase/far.test main.example>Accounts "
              "shared.test>SharedDomains/shared.test");

    // Without a shared base its domains go.
    ServerInfo::ScanDomains("");
    ServerInfo::GetAllDomains(names);
    EXPECT_EQ(Show(names), "alpha.test beta.test main.example shared.test");
}

// The trace of a scan and of a second one that finds the alias files
// unchanged. Directories are listed in the file system's order, so each run
// of "Found ... domain" lines is sorted.
TEST_F(Domains, ScanTrace)
{
    ServerInfo::Verbose = true;
    CaptureStdout();
    Scan();
    Scan();
    std::vector<std::string> lines;
    std::istringstream log(GetCapturedStdout());
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    auto found = [](const std::string& line) { return line.rfind("* Found ", 0) == 0 &&
                                                      line.find(" domain ") != std::string::npos; };
    for (auto run = lines.begin(); run != lines.end();) {
        auto end = std::find_if_not(run, lines.end(), found);
        std::sort(run, end);
        run = end == run ? end + 1 : end;
    }
    std::string shown;
    for (const auto& line : lines)
        shown += line + "\n";
    EXPECT_EQ(shown, zan_test::ReadFile(std::string(TEST_DATA_DIR) + "/server/scan_trace.out"));
}

TEST_F(Domains, IPAddressesMapToTheirDomain)
{
    CaptureStdout();
    zan::string before("10.1.2.3");
    ServerInfo::MatchIPWithDomain(before);
    EXPECT_EQ(before, "");
    EXPECT_EQ(GetCapturedStdout(), "* No explicitely defined entry found, fallback to \n");

    Scan();
    const struct {
        const char* ip;
        const char* domain;
        bool fallback;
    } cases[] = {
        {"10.1.2.3", "alpha.test", false},
        {"[10.4.4.4]", "beta.test", false},  // an address literal
        {"[10.4.4.4", "alpha.test", true},
        {"10.9.9.9", "alpha.test", false},  // listed twice: the first domain keeps it
        {"10.4.4.4", "beta.test", false},
        {"10.7.7.7", "alpha.test", true},   // alpha.test has "All Available"
    };
    for (const auto& c : cases) {
        CaptureStdout();
        zan::string text(c.ip);
        ServerInfo::MatchIPWithDomain(text);
        EXPECT_EQ(text, c.domain) << c.ip;
        const char* log = "* No explicitely defined entry found, fallback to alpha.test\n";
        EXPECT_EQ(GetCapturedStdout(), c.fallback ? log : "") << c.ip;
    }
}

TEST_F(Domains, RealDomains)
{
    // shared.test claims a real domain and an alias of alpha.test.
    Write("SharedDomains/shared.test/Settings/domainAliases.data", "(Beta.test, a2.test, s.test)",
          1000);
    Scan();
    const struct {
        const char* name;
        const char* real;
    } cases[] = {
        {"", "main.example"},
        {"alpha-alias.test", "alpha.test"},  // lower-cased from the file
        {"a2.test", "alpha.test"},           // the first domain in byte order keeps it
        {"s.test", "shared.test"},
        {"alpha.test", "alpha.test"},
        {"beta.test", "beta.test"},          // no alias file: maps to itself
        {"far-alias.test", "far.test"},
        {"unknown.test", "unknown.test"},
        {"Alpha.test", "Alpha.test"},        // lookups are exact
    };
    for (const auto& c : cases) {
        zan::string domain(c.name);
        EXPECT_EQ(&ServerInfo::GetRealDomain(domain), &domain);
        EXPECT_EQ(domain, c.real) << c.name;
    }
}

TEST_F(Domains, SuppliedAliases)
{
    EXPECT_FALSE(ServerInfo::SetDomainAliases({}));
    const ServerInfo::DomainAliasTable supplied = {{"extra.test", {"x1.test", "x2.test"}}};
    EXPECT_TRUE(ServerInfo::SetDomainAliases(supplied));
    EXPECT_FALSE(ServerInfo::SetDomainAliases(supplied));
    EXPECT_TRUE(ServerInfo::SetDomainAliases({{"extra.test", {"x1.test"}}}));
    EXPECT_TRUE(ServerInfo::IsDomain("extra.test"));
    zan::string domain("x1.test");
    EXPECT_EQ(ServerInfo::GetRealDomain(domain), "extra.test");
    domain = "x2.test";
    EXPECT_EQ(ServerInfo::GetRealDomain(domain), "x2.test");

    // A scan keeps supplied domains.
    Scan();
    EXPECT_TRUE(ServerInfo::IsDomain("extra.test"));
    ServerInfo::DomainAliasTable copy;
    ServerInfo::GetDomainAliases(copy);
    EXPECT_EQ(Show(copy["extra.test"]), "x1.test");
    EXPECT_EQ(Show(copy["alpha.test"]), "a2.test alpha-alias.test");
}

TEST_F(Domains, PerDomainTables)
{
    Scan();
    const zan::string d("alpha.test");
    // Bob comes before Carol: "info" stays Bob's; "staff-on" from the file
    // is not replaced by the list's name.
    EXPECT_EQ(ShowCache([&](auto& c) { return Show(c.AccountAliases[d], ShowText); }),
              "info>bob sales>bob staff-admin>staff staff-confirm>staff staff-digest>staff "
              "staff-feed>staff staff-index>staff staff-null>staff staff-off>staff "
              "staff-on>carol staff-report>staff staff-request>staff staff-subscribe>staff "
              "staff-unsubscribe>staff");
    EXPECT_EQ(ShowCache([&](auto& c) { return Show(c.ForwarderTables[d], ShowAddress); }),
              "fwd>target@other.test local>bob@ ping>pong@ pong>ping@");
    EXPECT_EQ(ShowCache([&](auto& c) { return Show(c.GroupSets[d]); }), "staff-group");
    EXPECT_EQ(ShowCache([&](auto& c) { return Show(c.ListSets[d]); }), "staff");
    EXPECT_EQ(ShowCache([](auto& c) { return Show(c.AccountAliases["main.example"], ShowText); }),
              "pm>postmaster root>postmaster");
}

TEST_F(Domains, AliasFilesAreReadAgainOnlyWhenChanged)
{
    const std::string domainAliases = "Domains/alpha.test/Settings/domainAliases.data";
    const std::string aliases = "Domains/alpha.test/Settings/aliases.data";
    Touch(domainAliases, 1000);
    Touch(aliases, 1000);
    Scan();
    auto real = [](const char* name) {
        zan::string domain(name);
        return std::string(ServerInfo::GetRealDomain(domain));
    };
    auto account = [this](const char* alias) {
        return ShowCache([&](ServerInfo::Caches& c) {
            auto& table = c.AccountAliases["alpha.test"];
            auto found = table.find(alias);
            return found == table.end() ? std::string("-") : std::string(found->second);
        });
    };

    // Same time: not read again.
    Write(domainAliases, "(new.test)", 1000);
    Write(aliases, "{ Zed = (Info); }", 1000);
    Scan();
    EXPECT_EQ(real("a2.test"), "alpha.test");
    EXPECT_EQ(account("info"), "bob");

    // New time: read again.
    Touch(domainAliases, 2000);
    Touch(aliases, 2000);
    Scan();
    EXPECT_EQ(real("a2.test"), "a2.test");
    EXPECT_EQ(real("new.test"), "alpha.test");
    EXPECT_EQ(account("info"), "zed");
    EXPECT_EQ(account("sales"), "-");
    EXPECT_EQ(account("staff-on"), "staff");

    // A file that does not parse keeps the names, and is read again on the
    // next pass, even when it is mended within the same second.
    CaptureStdout();
    Write(domainAliases, "(broken", 3000);
    Write(aliases, "{ Yan = (Info", 3000);
    Scan();
    EXPECT_NE(GetCapturedStdout().find("while parsing"), std::string::npos);
    EXPECT_EQ(real("new.test"), "alpha.test");
    EXPECT_EQ(account("info"), "zed");
    Write(domainAliases, "(mended.test)", 3000);
    Write(aliases, "{ Yan = (Info); }", 3000);
    Scan();
    EXPECT_EQ(real("new.test"), "new.test");
    EXPECT_EQ(real("mended.test"), "alpha.test");
    EXPECT_EQ(account("info"), "yan");

    // Removed: the aliases go, the domain still maps to itself.
    std::filesystem::remove(scratch.path / domainAliases);
    std::filesystem::remove(scratch.path / aliases);
    Scan();
    EXPECT_EQ(real("mended.test"), "mended.test");
    EXPECT_EQ(real("alpha.test"), "alpha.test");
    EXPECT_EQ(account("info"), "-");
    EXPECT_EQ(account("staff-on"), "staff");
}

// A list or a domain that has gone stops answering for its names, and a
// gone domain supplied again with its old aliases is a domain once more.
TEST_F(Domains, GoneListsAndDomainsStopAnswering)
{
    Scan();
    auto canonical = [](const char* address) {
        return std::string(ServerInfo::GetCanonicalAddress(address));
    };
    const struct {
        const char* address;
        const char* withList;   // after the first scan
        const char* withoutList;  // after Staff.list is removed
        const char* gone;       // after alpha.test is removed
    } cases[] = {
        {"staff-subscribe@alpha.test", "staff@alpha.test", "staff-subscribe@alpha.test",
         "staff-subscribe@alpha.test"},
        {"staff-on@alpha.test", "carol@alpha.test", "carol@alpha.test", "staff-on@alpha.test"},
        {"info@a2.test", "bob@alpha.test", "bob@alpha.test", "info@a2.test"},
        {"info@alpha.test", "bob@alpha.test", "bob@alpha.test", "info@alpha.test"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonical(c.address), c.withList) << c.address;

    std::filesystem::remove(scratch.path / "Domains/alpha.test/LISTS/Staff.list");
    Scan();
    for (const auto& c : cases)
        EXPECT_EQ(canonical(c.address), c.withoutList) << c.address;
    EXPECT_FALSE(ServerInfo::IsList({"staff", "alpha.test"}));

    std::filesystem::remove_all(scratch.path / "Domains/alpha.test");
    Scan();
    EXPECT_FALSE(ServerInfo::IsDomain("alpha.test"));
    for (const auto& c : cases)
        EXPECT_EQ(canonical(c.address), c.gone) << c.address;

    // Supplied with the very set its directory gave it.
    EXPECT_TRUE(ServerInfo::SetDomainAliases({{"alpha.test", {"a2.test", "alpha-alias.test"}}}));
    EXPECT_TRUE(ServerInfo::IsDomain("alpha.test"));
    zan::string domain("a2.test");
    EXPECT_EQ(ServerInfo::GetRealDomain(domain), "alpha.test");
    EXPECT_FALSE(ServerInfo::SetDomainAliases({{"alpha.test", {"a2.test", "alpha-alias.test"}}}));
}

// A file stamped with the epoch (as some packaging tools leave them) is
// still read.
TEST_F(Domains, FileWithTimeZeroIsRead)
{
    Touch("Domains/alpha.test/Settings/domainAliases.data", 0);
    Touch("Domains/alpha.test/Settings/aliases.data", 0);
    Scan();
    zan::string domain("a2.test");
    EXPECT_EQ(ServerInfo::GetRealDomain(domain), "alpha.test");
    EXPECT_EQ(ShowCache([](auto& c) { return c.AccountAliases["alpha.test"]["sales"]; }), "bob");
}

// Threads that ask for the main domain name while the first call loads it
// all get the name. A long settings file keeps the load going.
TEST(MainDomainName, ThreadsWaitForTheFirstLoad)
{
    // A fresh process, in which the name was never read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            zan_test::TempDir base;
            std::filesystem::create_directory(base.path / "Settings");
            std::string settings = "{ DomainName = Main.Example;";
            for (int i = 0; i < 20000; ++i)
                settings += " Filler" + std::to_string(i) + " = (a, b, c);";
            base.Write("Settings/Main.settings", settings + " }");
            const std::filesystem::path previous = std::filesystem::current_path();
            std::filesystem::current_path(base.path);
            std::atomic<bool> start{false};
            std::atomic<int> wrong{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 8; ++t)
                threads.emplace_back([&] {
                    while (!start)
                        std::this_thread::yield();
                    if (ServerInfo::GetMainDomainName() != "main.example")
                        ++wrong;
                });
            start = true;
            for (auto& thread : threads)
                thread.join();
            // exit() skips the clean-up of this child's scratch directory.
            std::filesystem::current_path(previous);
            std::error_code ignored;
            std::filesystem::remove_all(base.path, ignored);
            std::exit(wrong == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(GetEntriesIn, Table)
{
    const struct {
        const char* text;
        const char* names;
        const char* forwarders;
    } cases[] = {
        {"{ B = x; a = y; }", "a b", "a>y@ b>x@"},
        // An empty value undoes the key met before it in byte order.
        {"{ A = x; a = \"\"; }", "", ""},
        {"{ a = (); b = {}; c = (x); d = {k = v;}; }", "c d", "c>@ d>@"},
        {"{ F = \"Joe@Dom.COM\"; g = \"Ann%Else\"; }", "f g", "f>joe@dom.com g>ann@else"},
        {"(a, b)", "", ""},  // not a dictionary: no entries
        {"text", "", ""},
    };
    for (const auto& c : cases) {
        const cgp::DataSet data = cgp::DataSet::Parse(c.text);
        ServerInfo::NameSet names = {"old"};
        cgp::GetEntriesIn(data, names);
        EXPECT_EQ(Show(names), c.names) << c.text;
        ServerInfo::ForwarderTable forwarders = {{"old", {"o", "d"}}};
        cgp::GetEntriesIn(data, forwarders);
        EXPECT_EQ(Show(forwarders, ShowAddress), c.forwarders) << c.text;
    }

    // A missing file (a null value) leaves the container as it was.
    ServerInfo::NameSet names = {"old"};
    cgp::GetEntriesIn(std::string("/nonexistent/file.data"), names);
    EXPECT_EQ(Show(names), "old");

    ServerInfo::ForwarderTable table;
    cgp::AddForwarderEntry(table, "k", "first@x");
    cgp::AddForwarderEntry(table, "k", "second@x");
    EXPECT_EQ(Show(table, ShowAddress), "k>first@x");
}

} // namespace
