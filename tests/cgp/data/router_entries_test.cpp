#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cgp/data/file_parser.h"
#include "cgp/data/router.h"
#include "cgp/data/server_info.h"
#include "tests/cgp/temp_dir.h"

namespace {

using cgp::EntryValue;
using cgp::FileParser;
using cgp::Router;
namespace fs = std::filesystem;

// An entry value shown as [address ]head[*tail].
std::string Show(const EntryValue& value)
{
    return std::string(value.address ? "<" : "") + value.head +
           (value.wildcard ? "*" + value.tail : "") + (value.address ? ">" : "");
}

std::string ShowTables()
{
    std::string shown;
    for (const auto* table : {&Router::AddressEntries(), &Router::DomainEntries()})
        for (const Router::Entry& entry : *table)
            shown += Show(*entry.first) + " = " + Show(*entry.second) + "\n";
    return shown;
}

// Runs in a directory whose Settings/Main.settings names the main domain,
// so that a line without a value has something to route to.
class RouterTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(scratch.path / "Settings");
        scratch.Write("Settings/Main.settings", "{DomainName = Main.Example;}");
        previous = fs::current_path();
        fs::current_path(scratch.path);
        Router::SetDefaultDomain("dom");
    }
    void TearDown() override
    {
        zan::ScopedLock lock(Router::RouterMutex());
        Router::ClearTables();
        fs::current_path(previous);
    }

    // Parses a table as the router loader does: main domain read first,
    // router mutex held.
    std::string Parse(const std::string& text, bool expected = true)
    {
        cgp::ServerInfo::GetMainDomainName();
        zan::ScopedLock lock(Router::RouterMutex());
        Router::ClearTables();
        EXPECT_EQ(FileParser::ParseString(text, FileParser::RouterTable), expected) << text;
        return ShowTables();
    }

    // Ends a death-test child with status 0 when ok, else 1; exit() skips
    // the fixture's clean-up there.
    [[noreturn]] void ExitChild(bool ok)
    {
        std::error_code ignored;
        fs::current_path(previous, ignored);
        fs::remove_all(scratch.path, ignored);
        std::exit(ok ? 0 : 1);
    }

    zan_test::TempDir scratch;
    fs::path previous;
};

struct TableCase {
    const char* text;
    const char* entries;
};

TEST_F(RouterTable, LinesBecomeEntries)
{
    const TableCase cases[] = {
        {"a = b", "a = b\n"},
        {"a = b\n", "a = b\n"},
        {"a = ", "a = main.example\n"},
        {"Relay:x = y\nMail:Relay: z = w\n", "x = y\nz = w\n"},
        {"<joe@x> = y ; note\n", "<joe@x> = y\n"},
        {"<Joe> = Ann", "<joe@dom> = ann\n"},
        {"<*@old> = *@new", "<*@old> = *@new\n"},
        {"a\\*b*c = x", "a\\*b*c = x\n"},
        {"<a> = \"x y\"@dom.com", "<a@dom> = \"x y\"@dom.com\n"},
        {"\n\n; only a comment\r\n\r\na = b\r\n\r\n", "a = b\n"},
        {"", ""},
        {"\xEF\xBB\xBF" "a = b", "a = b\n"},
        // Address entries come first whatever the file order.
        {"d = e\n<f> = g\n", "<f@dom> = g\nd = e\n"},
    };
    for (const TableCase& c : cases)
        EXPECT_EQ(Parse(c.text), c.entries) << "table: " << c.text;
}

TEST_F(RouterTable, EntriesBeforeAnErrorStay)
{
    ::testing::internal::CaptureStdout();
    // The broken line's key and value are freed with the failed parse.
    EXPECT_EQ(Parse("a = b\nc = d e\nf = g\n", false), "a = b\n");
    EXPECT_EQ(Parse("a = b\n<c = d\n", false), "a = b\n");
    EXPECT_EQ(Parse("\"x\" = y\n", false), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(RouterTable, PipeValuesAndClearing)
{
    auto pipe = Router::NewPipeEntryValue("[Prog Name]");
    EXPECT_EQ(Show(*pipe), "prog name@pipe");
    EXPECT_FALSE(pipe->address);

    zan::ScopedLock lock(Router::RouterMutex());
    Router::AddEntry({std::make_unique<EntryValue>("k", true, false), std::move(pipe)});
    Router::AddEntry({std::make_unique<EntryValue>("Lit*", false, true),
                      std::make_unique<EntryValue>("v", false, false)});
    EXPECT_EQ(ShowTables(), "<k@dom> = prog name@pipe\nlit* = v\n");
    Router::ClearTables();
    EXPECT_EQ(ShowTables(), "");
}

// A router table parsed before anything read the main domain name reads it
// first, outside the parse: a line without a value routes to it.
TEST_F(RouterTable, FirstParseReadsTheMainDomainName)
{
    // A fresh process, in which the main domain name was never read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            zan::ScopedLock lock(Router::RouterMutex());
            bool parsed = FileParser::ParseString("a = \nb = c\n", FileParser::RouterTable);
            bool ok = parsed && ShowTables() == "a = main.example\nb = c\n" &&
                      cgp::ServerInfo::GetMainDomainName() == "main.example";
            ExitChild(ok);
        },
        ::testing::ExitedWithCode(0), "");
}

// A router table parsed directly on one thread while another reads the main
// domain name for the first time: neither waits for the other, and both get
// the name. The long table keeps the parse going after the read has begun.
TEST_F(RouterTable, ParseAndFirstReadOnTwoThreads)
{
    // A fresh process, in which the main domain name was never read; the
    // alarm ends one that hangs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(60);
            std::string table;
            for (int i = 0; i < 100000; ++i)
                table += "d" + std::to_string(i) + " = x\n";
            scratch.Write("Router.data", table + "a = \n");
            std::atomic<bool> done{false};
            bool parsed = false;
            std::thread parse([&] {
                zan::ScopedLock lock(Router::RouterMutex());
                parsed = FileParser::ParseFile("Router.data", FileParser::RouterTable);
                done = true;
            });
            // The read begins while the parse holds the parser's lock.
            pthread_mutex_t* parser = FileParser::ParserMutex().NativeHandle();
            while (!done && pthread_mutex_trylock(parser) == 0) {
                pthread_mutex_unlock(parser);
                std::this_thread::yield();
            }
            zan::string name;
            std::thread read([&] { name = cgp::ServerInfo::GetMainDomainName(); });
            parse.join();
            read.join();
            const Router::Entry& last = Router::DomainEntries().back();
            bool ok = parsed && name == "main.example" && Router::DomainEntries().size() == 100001 &&
                      Show(*last.first) == "a" && Show(*last.second) == "main.example";
            ExitChild(ok);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
