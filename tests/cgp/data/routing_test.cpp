#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cgp/data/router.h"
#include "cgp/data/server_info.h"
#include "tests/cgp/data/server_base.h"
#include "tests/cgp/memory_limit.h"

namespace {

using cgp::EntryValue;
using cgp::Router;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// The pair of "user@domain" cut at the first "@", case kept.
Router::Address Pair(const std::string& address)
{
    const size_t at = address.find('@');
    if (at == std::string::npos)
        return {address, ""};
    return {address.substr(0, at), address.substr(at + 1)};
}

std::string Show(const Router::Address& address) { return address.first + "@" + address.second; }

TEST(MatchEntry, Table)
{
    const struct {
        const char* key;
        const char* value;
        const char* text;
        bool matches;
        const char* result;
    } cases[] = {
        {"*@old", "*@new", "joe@old", true, "joe@new"},
        {"info@*", "boss", "INFO@there", true, "boss"},   // the head folds A..Z
        {"*", "pre*post", "", true, "prepost"},
        {"*", "x", "anything", true, "x"},
        {"a*a", "x", "a", false, "a"},                    // shorter than head + tail
        {"*.com", "x", "host.COM", false, "host.COM"},    // the tail does not fold
        {"a\\*b*c", "<*>", "a\\*bXYc", true, "<XY>"},  // "\*" is no wildcard
        {"a*", "b*", "a", true, "b"},
    };
    for (const auto& c : cases) {
        const EntryValue key(c.key, false, false);
        const EntryValue value(c.value, false, false);
        zan::string text(c.text);
        EXPECT_EQ(Router::MatchEntry(text, key, value), c.matches) << c.key << " " << c.text;
        EXPECT_EQ(text, c.result) << c.key << " " << c.text;
    }
}

class Routing : public zan_test::ServerBase {
protected:
    void SetUp() override
    {
        ServerBase::SetUp();
        cgp::ServerInfo::ScanDomains("");
    }

    // Writes the router's settings and table with a time of their own, so
    // that every call reloads.
    bool Load(const std::string& table, const std::string& settings = "{}")
    {
        ++m_time;
        Write("Settings/Router.settings", settings, m_time);
        Write("Settings/Router.data", table, m_time);
        return Router::LoadRouter();
    }

    std::string Route(const std::string& address) { return Show(Router::Route(Pair(address))); }

private:
    long m_time = 1000000;
};

TEST_F(Routing, Table)
{
    const char* const kInvalid = "), check the Router webadmin page of CGPro\n";
    const std::string kLoop =
        "* Internal loop into filter's router. If there's no internal loop into Communigate Pro "
        "router, please contact Zantrel.\n";
    const struct {
        const char* table;
        const char* address;
        const char* routed;
        std::string log = "";
        const char* settings = "{}";
    } cases[] = {
        {"<*@old> = *@new", "joe@old", "joe@new"},
        {"<joe> = ann", "joe@main.example", "ann@main.example"},
        {"<info@*> = boss@hq.test", "info@elsewhere", "boss@hq.test"},
        {"a = ", "u@a", "u@main.example"},
        {"x = y\ny = x", "a@x", "a@x", kLoop},
        // An address entry into another server ends routing ...
        {"<a@b> = c@host.smtp\nhost.smtp = other", "a@b", "c@host.smtp"},
        {"<a@b> = c@x.local\nx.local = other", "a@b", "c@x.local"},
        {"<a@b> = c@x.pipe\nx.pipe = other", "a@b", "c@x.pipe"},
        {"<a@b> = c@x@y\n<c@x@y> = no", "a@b", "c@x@y"},
        {"<a@b> = c@x.net\nx.net = other", "a@b", "c@other"},
        {"", "u@h.SMTP", "u@h.SMTP"},
        // ... a domain entry does not.
        {"d = host.smtp\nhost.smtp = final", "u@d", "u@final"},
        {"d = d.here", "u@d", "u@d"},
        {"", "u@d.HERE", "u@d.HERE"},
        {"", "a%b@blacklisted", "a@b"},
        {"", "u@x@blacklisted", "u@x"},
        {"", "@", "@"},
        {"<a@b> = c*d", "a@b", "c*d@main.example",
         std::string("* Invalid router entry (<a@b> = c*d") + kInvalid},
        {"x = y*z", "u@x", "u@y*z", std::string("* Invalid router entry (<x> = y*z") + kInvalid},
        // IP literals are mapped through the server information first.
        {"alpha.test = beta.test", "u@[10.1.2.3]", "u@beta.test"},
        {"", "u@[10.4.4.4]", "u@beta.test"},
        {"", "info@anywhere", "joe@dom", "",
         "{GlobalAliases = {Info = \"Joe@Dom\";};}"},
        // Global aliases come before the table's lines.
        {"<info@x> = ann@x\n", "info@x", "joe@dom", "", "{GlobalAliases = {info = joe@dom;};}"},
        // An alias without a name or without a target is left out.
        {"", "foo@any", "foo@any", "", "{GlobalAliases = {foo = \"\";};}"},
        {"", "@any", "@any", "", "{GlobalAliases = {\"\" = joe@dom;};}"},
        {"", "x@any", "x@any", "", "{GlobalAliases = {\"\" = joe@dom;};}"},
        // An unqualified key takes the qualifier, whatever its case.
        {"<joe> = ann", "joe@corp.example", "ann@corp.example", "",
         "{DomainQualifier = Corp.Example; ExtendNonQualifiedDomains = YES;}"},
        {"<joe> = ann", "joe@corp.example", "joe@corp.example", "",
         "{DomainQualifier = Corp.Example; ExtendNonQualifiedDomains = NO;}"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Load(c.table, c.settings)) << c.table;
        CaptureStdout();
        const std::string routed = Route(c.address);
        EXPECT_EQ(GetCapturedStdout(), c.log) << c.table << " / " << c.address;
        EXPECT_EQ(routed, c.routed) << c.table << " / " << c.address;
    }
}

TEST_F(Routing, LoopStopsAfterTwentyPasses)
{
    ASSERT_TRUE(Load("x = y\ny = x\n"));
    CaptureStdout();
    Router::Route(Pair("a@x"));
    EXPECT_EQ(Router::LoopCount, Router::MaxLoopCount + 1);
    // A new route starts counting again.
    Router::Route(Pair("a@x"));
    const std::string log = GetCapturedStdout();
    EXPECT_EQ(log.size(), 2 * log.find('\n') + 2) << log;
}

TEST_F(Routing, TraceLines)
{
    ASSERT_TRUE(Load("<*@old> = *@new\nnew = final\n"));
    Router::Verbose = true;
    CaptureStdout();
    EXPECT_EQ(Route("joe@old"), "joe@final");
    Route("@");
    EXPECT_EQ(GetCapturedStdout(),
              "* Entering Router Loop 1\n"
              "* Trying to route joe@old\n"
              "* Testing address entry @old\n"
              "* Matched. Replacing by joe@new\n"
              "* Entering Router Loop 2\n"
              "* Trying to route joe@new\n"
              "* Testing address entry @old\n"
              "* Testing domain entry new\n"
              "* Matched. Replacing by final\n"
              "* Entering Router Loop 3\n"
              "* Trying to route joe@final\n"
              "* Testing address entry @old\n"
              "* Testing domain entry new\n"
              "* Router: Empty address\n");
}

TEST_F(Routing, ReloadOnlyWhenAFileChanges)
{
    EXPECT_FALSE(Router::LoadRouter());  // no Router.data yet
    ASSERT_TRUE(Load("a = b\n"));
    EXPECT_FALSE(Router::LoadRouter());
    EXPECT_EQ(Route("u@a"), "u@b");

    // A new table time reloads from empty tables.
    Write("Settings/Router.data", "c = d\n", 5);
    EXPECT_TRUE(Router::LoadRouter());
    EXPECT_EQ(Route("u@a"), "u@a");
    EXPECT_EQ(Route("u@c"), "u@d");

    // The table gone: kept as loaded.
    std::filesystem::remove(scratch.path / "Settings/Router.data");
    EXPECT_FALSE(Router::LoadRouter());
    EXPECT_EQ(Route("u@c"), "u@d");

    // A syntax error keeps the lines before it.
    CaptureStdout();
    Write("Settings/Router.data", "e = f\ng = h i\nj = k\n", 8);
    EXPECT_TRUE(Router::LoadRouter());
    const std::string log = GetCapturedStdout();
    EXPECT_NE(log.find("while parsing \"Settings/Router.data\""), std::string::npos) << log;
    EXPECT_EQ(Route("u@e"), "u@f");
    EXPECT_EQ(Route("u@j"), "u@j");
}

// Each change of either file, in time or in size, reloads; settings that do
// not parse keep the tables and are tried again on the next call.
TEST_F(Routing, EitherFileReloads)
{
    Write("Settings/Router.settings", "{}", 1);
    Write("Settings/Router.data", "<joe> = ann\nc = d\n", 1);
    ASSERT_TRUE(Router::LoadRouter());
    const struct {
        const char* file;
        const char* text;  // nullptr: removed
        long time;
        bool loaded;
        const char* address;
        const char* routed;
    } steps[] = {
        {"Router.data", "<joe> = ann\nc = dd\n", 1, true, "u@c", "u@dd"},  // a size alone
        {"Router.settings", "{GlobalAliases = {info = joe@dom;};}", 2, true, "info@x", "joe@dom"},
        {"Router.settings", "{GlobalAliases = {info = anna@dom;};}", 2, true, "info@x", "anna@dom"},
        {"Router.settings", "{DomainQualifier = q.test; ExtendNonQualifiedDomains = yes;}", 3,
         true, "joe@q.test", "ann@q.test"},
        // Broken: the tables stay as loaded ...
        {"Router.settings", "{{", 4, false, "joe@q.test", "ann@q.test"},
        // ... and mended at the same time and size, it is read.
        {"Router.settings", "{}", 4, true, "joe@main.example", "ann@main.example"},
        {"Router.settings", "{GlobalAliases = {info = joe@dom;};}", 5, true, "info@x", "joe@dom"},
        // Missing settings are an empty dictionary.
        {"Router.settings", nullptr, 0, true, "info@x", "info@x"},
        {"Router.settings", nullptr, 0, false, "u@c", "u@dd"},
    };
    for (const auto& step : steps) {
        const std::string path = std::string("Settings/") + step.file;
        const std::string what = path + " " + (step.text ? step.text : "removed");
        if (step.text)
            Write(path, step.text, step.time);
        else
            std::filesystem::remove(scratch.path / path);
        CaptureStdout();
        EXPECT_EQ(Router::LoadRouter(), step.loaded) << what;
        const std::string log = GetCapturedStdout();
        // Only the broken settings (a written file not loaded) make the parser speak.
        const bool broken = step.text && !step.loaded;
        EXPECT_EQ(log.find("while parsing") != std::string::npos, broken) << what << "\n" << log;
        EXPECT_EQ(Route(step.address), step.routed) << what;
    }
}

// A router file too long for the parser, or too large for the memory left,
// cannot be read: the reload answers false, the tables stay as loaded, and
// the process goes on.
TEST_F(Routing, FilesThatCannotBeHeldKeepTheTables)
{
    if (zan_test::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    constexpr uintmax_t kHeadroom = 64 << 20;
    const struct {
        const char* file;
        uintmax_t size;
    } cases[] = {
        {"Settings/Router.data", 4 * kHeadroom},
        {"Settings/Router.settings", 4 * kHeadroom},
        {"Settings/Router.data", uintmax_t{3} << 30},
        {"Settings/Router.settings", uintmax_t{3} << 30},
    };
    long time = 10;
    for (const auto& c : cases) {
        ASSERT_TRUE(Load("a = b\n"));
        time += 10;
        Write(c.file, "", time);
        std::filesystem::resize_file(scratch.path / c.file, c.size);
        Touch(c.file, time);
        const std::string failures = zan_test::RunUnderMemoryLimit(kHeadroom, [this] {
            std::string failures;
            if (Router::LoadRouter())
                failures += "reloaded; ";
            if (Route("u@a") != "u@b")
                failures += "tables lost; ";
            return failures;
        });
        EXPECT_EQ(failures, "") << c.file << " of " << c.size << " bytes";
    }
}

// A reload whose parse runs out of memory keeps the tables loaded before,
// also for a route that waits on it, and records nothing: the same files,
// once they parse, load at the next call at the time and size they had.
TEST_F(Routing, AReloadThatRunsOutOfMemoryKeepsTheTables)
{
    if (zan_test::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    constexpr size_t kHeadroom = 64 << 20;
    constexpr size_t kLength = 8 << 20;
    const auto repeated = [](const std::string& item) {
        std::string text;
        while (text.size() < kLength)
            text += item;
        return text;
    };
    // The mended text, of the large one's size: a comment or blanks after it.
    const auto padded = [](const std::string& text, size_t size, char pad) {
        return text + std::string(size - text.size(), pad);
    };
    const std::string table = repeated("<a@b> = c@d\n");
    const std::string settings = "{GlobalAliases = {" + repeated("x = y;") + "};}";
    const struct {
        const char* file;
        const std::string& large;
        std::string mended;
        const char* address;
        const char* routed;
    } cases[] = {
        {"Settings/Router.data", table, padded("c = d\n;", table.size(), 'x'), "u@c", "u@d"},
        {"Settings/Router.settings", settings,
         padded("{GlobalAliases = {info = joe@dom;};}", settings.size(), ' '), "info@x", "joe@dom"},
    };
    long time = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(Load("a = b\n"));
        time += 10;
        Write(c.file, c.large, time);
        const std::string failures = zan_test::RunUnderMemoryLimit(kHeadroom, [&] {
            std::string failures;
            const time_t recorded[] = {Router::RouterDataTime, Router::RouterSettingsTime};
            std::atomic<bool> done{false};
            std::atomic<int> wrong{0};
            std::thread router([&] {
                while (!done)
                    if (Route("u@a") != "u@b")
                        ++wrong;
            });
            for (int call = 0; call < 2; ++call)
                if (Router::LoadRouter())
                    failures += "reloaded; ";
            done = true;
            router.join();
            if (wrong > 0 || Route("u@a") != "u@b")
                failures += "tables lost; ";
            if (Router::RouterDataTime != recorded[0] || Router::RouterSettingsTime != recorded[1])
                failures += "times recorded; ";
            Write(c.file, c.mended, time);
            if (!Router::LoadRouter())
                failures += "the mended file not loaded; ";
            if (Route(c.address) != c.routed)
                failures += "the mended file not routing; ";
            return failures;
        });
        EXPECT_EQ(failures, "");
    }
}

// Runs fn with the file permissions of an unprivileged user on this thread
// alone, so that a file without read permission cannot be read even when
// the tests run as root (whom file modes do not stop). False, fn not run,
// when root may not take up another user's file permissions here.
bool WithoutFilePrivileges(const std::function<void()>& fn)
{
    if (::geteuid() != 0) {
        fn();
        return true;
    }
    constexpr uid_t kNobody = 65534;
    ::setfsuid(kNobody);
    // The answer is the ID before the call: it tells whether the first took.
    if (static_cast<uid_t>(::setfsuid(kNobody)) != kNobody)
        return false;
    fn();
    ::setfsuid(0);
    return true;
}

// A table that cannot be read keeps the tables loaded before, and nothing
// is recorded: once it can be read, the next call loads it, even at the
// time and size it had while unreadable.
TEST_F(Routing, AnUnreadableTableKeepsTheTables)
{
    ASSERT_TRUE(Load("a = b\n"));
    const std::string table = "Settings/Router.data";

    // A FIFO is never opened.
    std::filesystem::remove(table);
    ASSERT_EQ(::mkfifo(table.c_str(), 0644), 0);
    EXPECT_FALSE(Router::LoadRouter());
    EXPECT_EQ(Route("u@a"), "u@b");
    std::filesystem::remove(table);
    Write(table, "c = d\n", 20);
    EXPECT_TRUE(Router::LoadRouter());
    EXPECT_EQ(Route("u@c"), "u@d");

    // No read permission, then the same file readable.
    Write(table, "e = f\n", 30);
    for (const char* path : {".", "Settings", "Settings/Router.settings"})
        ASSERT_EQ(::chmod(path, 0755), 0) << path;
    ASSERT_EQ(::chmod(table.c_str(), 0), 0);
    bool loaded = true;
    const bool unprivileged = WithoutFilePrivileges([&] {
        ASSERT_TRUE(std::ifstream("Settings/Router.settings").is_open());
        ASSERT_FALSE(std::ifstream(table).is_open());
        loaded = Router::LoadRouter();
    });
    if (!unprivileged)
        GTEST_SKIP() << "file permissions cannot be dropped here";
    EXPECT_FALSE(loaded);
    EXPECT_EQ(Route("u@c"), "u@d");
    ASSERT_EQ(::chmod(table.c_str(), 0644), 0);
    EXPECT_TRUE(Router::LoadRouter());
    EXPECT_EQ(Route("u@e"), "u@f");
    EXPECT_EQ(Route("u@c"), "u@c");
}

// A table stamped with the epoch (as some packaging tools leave files) is
// still loaded, once.
TEST_F(Routing, TableWithTimeZeroIsLoaded)
{
    Write("Settings/Router.settings", "{}", 0);
    Write("Settings/Router.data", "a = b\n", 0);
    EXPECT_TRUE(Router::LoadRouter());
    EXPECT_EQ(Route("u@a"), "u@b");
    EXPECT_FALSE(Router::LoadRouter());
}

// Routes on several threads while the table is reloaded: every route sees
// one whole table, never a half-cleared one.
TEST_F(Routing, RoutesWhileReloading)
{
    ASSERT_TRUE(Load("<*@old> = *@new\nnew = final\n"));
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                const std::string routed = Route("joe@old");
                if (routed != "joe@final" && routed != "joe@other")
                    wrong = true;
            }
        });
    for (int i = 0; i < 50; ++i) {
        Write("Settings/Router.data", i % 2 ? "<*@old> = *@new\nnew = final\n" : "old = other\n",
              10 + i);
        Router::LoadRouter();
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(wrong);
}

TEST_F(Routing, EntryTargets)
{
    ASSERT_TRUE(Load("<a> = b@c\n<*@x> = d@e\n<f> = g*h\nm = n\n"));
    CaptureStdout();
    EXPECT_TRUE(Router::IsEntryTarget({"b", "c"}));
    EXPECT_FALSE(Router::IsEntryTarget({"d", "e"}));          // the key has a wildcard
    EXPECT_FALSE(Router::IsEntryTarget({"g*h", "main.example"}));  // the value has one
    EXPECT_FALSE(Router::IsEntryTarget({"n", ""}));           // domain entries do not count
    EXPECT_FALSE(Router::IsEntryTarget({"b", "x"}));
    EXPECT_EQ(GetCapturedStdout(), "");
}

} // namespace
