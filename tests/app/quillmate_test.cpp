// The quillmate program end to end: run as the mail server runs it, through
// the simulated server's helper driver, with the simulated CLI in process.
// New messages are compared byte for byte with tests/data/app/e2e/*.out.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/scratch.h"

#include "app/cli_backoff.h"
#include "app/settings.h"
#include "sim/cli_server.h"
#include "tests/cgp/memory_limit.h"
#include "tests/foundation/loopback.h"
#include "sim/helper_driver.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::Contains;
using testing::Not;

const std::string kData = TEST_DATA_DIR "/app/e2e/";

sim::CLIServerConfig CliConfig()
{
    sim::CLIServerConfig config;
    config.main_domain = "example.test";
    config.domains = {"example.test"};
    config.accounts["postmaster"].password = "secret";
    config.accounts["alice@example.test"].settings =
        "{RealName = \"Alice M\xC3\xBCller\"; Phone = \"+1 555 0100\";}";
    config.routes["sales@example.test"] = "alice@example.test";
    return config;
}

// Settings naming the extension and a CLI on the port, as set-up writes them.
std::string TagSettings(uint16_t port, const std::string& ip = "127.0.0.1")
{
    const zan::des_cipher cipher(SettingsKeyText());
    return "{CLIIp = \"" + ip + "\"; CLIPort = " + std::to_string(port)
           + "; CLIUsername = postmaster; CLIPassword = \"" + StorePassword(cipher, "secret")
           + "\"; Extension = Signatures; Domains = (example.test);}";
}

// A server base directory and a program directory holding a link to the
// filter, its footers and (once set up) its settings file.
class QuillmateTest : public testing::Test {
protected:
    void SetUp() override { LayOutFilter(m_base, m_programDir); }

    std::string Program() const { return m_programDir + "quillmate"; }
    std::string SettingsPath() const { return m_programDir + kSettingsFileName; }

    // Queues tests/data/app/e2e/<name>.in; returns its path for FILE.
    std::string Queue(const std::string& name)
    {
        const std::string path = "Queue/" + name + ".msg";
        fs::copy_file(kData + name + ".in", m_base + path, fs::copy_options::overwrite_existing);
        return path;
    }

    std::unique_ptr<sim::HelperDriver> StartFilter(const std::vector<std::string>& arguments = {},
                                                   const std::vector<std::string>& environment = {})
    {
        sim::HelperDriver::Options options;
        options.environment = environment;
        options.working_directory = m_base;
        options.stderr_path = m_root + "/stderr";
        // A message may wait on a failing CLI for its whole budget.
        options.timeout_ms = 90000;
        return std::make_unique<sim::HelperDriver>(Program(), arguments, options);
    }

    struct Finished {
        int status;
        std::vector<std::string> lines;
    };
    // Runs the program with arguments to its end (set-up mode). Its input
    // is closed at once: a run that serves requests instead ends there too.
    Finished RunToEnd(const std::vector<std::string>& arguments)
    {
        sim::HelperProcess process(Program(), arguments, {m_base, m_root + "/stderr"});
        process.CloseInput();
        Finished finished;
        finished.lines = process.ReadRemainingLines();
        finished.status = process.Wait();
        return finished;
    }

    Finished Setup(uint16_t port, const std::string& domain = "example.test", const std::string& ip = "127.0.0.1")
    {
        return RunToEnd({"--setup", "--extension", "Signatures", "--username", "postmaster",
                         "--password", "secret", "--ip", ip, "--port",
                         std::to_string(port), "--domain", domain});
    }

    // The submitted messages must be the golden files (in any order).
    void ExpectSubmitted(const sim::RequestResult& result, const std::vector<std::string>& golden)
    {
        std::vector<std::string> actual;
        for (const sim::Submission& submission : result.submitted)
            actual.push_back(submission.content);
        std::vector<std::string> expected;
        for (const std::string& name : golden)
            expected.push_back(ReadFile(kData + name + ".out"));
        if (std::getenv("QUILLMATE_UPDATE_GOLDEN") && actual.size() == golden.size()) {
            std::vector<std::string> sorted = actual;
            std::sort(sorted.begin(), sorted.end());
            for (size_t i = 0; i < golden.size(); ++i)
                WriteFile(kData + golden[i] + ".out", sorted[i]);
            expected = sorted;
        }
        std::sort(actual.begin(), actual.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(actual, expected);
    }

    // A message whose meta-tags are blank because of the CLI begins its log
    // with the reason and the consequence.
    static void ExpectBlankTagsWarning(const sim::RequestResult& result, const std::string& reason)
    {
        const std::vector<std::string> lines = {"* Warning: Unable to connect to CGP CLI: " + reason,
                                                "* Meta-tags in the next signature will be blank."};
        ASSERT_GE(result.log.size(), lines.size());
        EXPECT_EQ(std::vector<std::string>(result.log.begin(), result.log.begin() + 2), lines);
    }

    // A message in the wait-out after a failure that cost time: blank tags,
    // the two warning lines with the last reason, and no contact with the CLI.
    void ExpectLeftAlone(sim::HelperDriver& filter, const std::string& reason, const sim::CLIServer& cli)
    {
        const std::vector<std::string> received = cli.Received();
        const size_t connections = cli.Connections();
        const sim::RequestResult result = filter.File(Queue("tags-two-groups"));
        EXPECT_EQ(result.word, "DISCARD");
        ExpectBlankTagsWarning(result, reason);
        ExpectSubmitted(result, {"tags-blank.others", "tags-blank.local"});
        EXPECT_EQ(cli.Connections(), connections);
        EXPECT_EQ(cli.Received(), received);
    }

    // A CLI (by config) that fails every attempt with reason, once up from
    // start-up on and once up only from the first message on (refused at
    // once before: no wait-out). The failure must start the wait-out: the
    // later messages leave the CLI alone, which saw one connection, sent.
    void ExpectTriedOnceThenLeftAlone(const sim::CLIServerConfig& config, const std::string& reason,
                                      const std::string& sent)
    {
        for (const bool atStartUp : {true, false}) {
            SCOPED_TRACE(atStartUp ? "failing at start-up" : "failing for a message");
            std::optional<zan_test::LoopbackPort> down(std::in_place, false);
            ::fcntl(down->descriptor, F_SETFD, FD_CLOEXEC);
            std::optional<sim::CLIServer> cli;
            if (atStartUp) {
                down.reset();
                cli.emplace(config);
            }
            WriteFile(SettingsPath(), TagSettings(atStartUp ? cli->Port() : down->port));
            auto filter = StartFilter();
            EXPECT_THAT(filter->Intf().log,
                        Contains("* Warning: Unable to connect to CGP CLI: "
                                 + (atStartUp ? reason : std::string("UnableToConnectException"))));
            if (!atStartUp) {
                const uint16_t port = down->port;
                down.reset();
                cli.emplace(config, port);
                const sim::RequestResult result = filter->File(Queue("tags-two-groups"));
                EXPECT_EQ(result.word, "DISCARD");
                ExpectBlankTagsWarning(result, reason);
                ExpectSubmitted(result, {"tags-blank.others", "tags-blank.local"});
            }
            ExpectLeftAlone(*filter, reason, *cli);
            ExpectLeftAlone(*filter, reason, *cli);
            ASSERT_EQ(cli->Connections(), 1u);
            EXPECT_EQ(cli->Received().at(0), sent);
            EXPECT_EQ(filter->Finish(), 0);
        }
    }

    // Starts the filter with the CLI of config up from start-up on, or up
    // only once start-up has found nothing at its port (refused at once: no
    // wait-out), so that the first message opens a session of its own.
    // Start-up's log lines go to startUpLog when given.
    std::unique_ptr<sim::HelperDriver> StartFilterWithCli(const sim::CLIServerConfig& config, bool atStartUp,
                                                          std::optional<sim::CLIServer>& cli,
                                                          std::vector<std::string>* startUpLog = nullptr)
    {
        std::optional<zan_test::LoopbackPort> down(std::in_place, false);
        ::fcntl(down->descriptor, F_SETFD, FD_CLOEXEC);
        const uint16_t port = down->port;
        if (atStartUp) {
            down.reset();
            cli.emplace(config, port);
        }
        WriteFile(SettingsPath(), TagSettings(port));
        auto filter = StartFilter();
        const std::vector<std::string> log = filter->Intf().log;
        EXPECT_THAT(log, Contains("* Signatures extension enabled."));
        if (startUpLog)
            *startUpLog = log;
        if (!atStartUp) {
            down.reset();
            cli.emplace(config, port);
        }
        return filter;
    }

    std::vector<std::string> SubmittedLeft() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_base + "Submitted"))
            names.push_back(entry.path().filename());
        return names;
    }

    zan_test::TempDir m_scratch;
    const std::string m_root = m_scratch.path.string();
    const std::string m_base = m_root + "/base/";
    const std::string m_programDir = m_root + "/program/";
};

TEST_F(QuillmateTest, AddsFootersWithoutMetaTags)
{
    const struct {
        const char* name;
        const char* logLine;  // a line the request must log
    } cases[] = {
        {"plain-final-newline", "* Submitting new message and discarding original"},
        {"plain-no-final-newline", "* Creating a new message with the footer(s)"},
        {"placeholder", "* Creating a new message with the footer(s)"},
        {"alternative-qp", "* Creating a new message with the footer(s)"},
        {"alternative-qp-soft-break", "* Creating a new message with the footer(s)"},
        {"report-address", "* Creating a new message with the footer(s)"},
    };
    auto filter = StartFilter();
    const sim::RequestResult intf = filter->Intf();
    EXPECT_EQ(intf.reply, "1 INTF 3");
    EXPECT_THAT(intf.log, ElementsAre("* Zantrel's Quillmate filter 1.41...",
                                      "* Ready to receive INTF command."));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::RequestResult result = filter->File(Queue(c.name));
        EXPECT_EQ(result.word, "DISCARD");
        EXPECT_THAT(result.log, Contains(c.logLine));
        ExpectSubmitted(result, {c.name});
    }
    EXPECT_EQ(filter->Finish(), 0);
    EXPECT_TRUE(SubmittedLeft().empty());
}

TEST_F(QuillmateTest, AcceptsWhatItDoesNotChange)
{
    const struct {
        const char* name;
        std::vector<std::string> log;
    } cases[] = {
        {"already-processed", {"* This file has already been processed, skipping"}},
        {"no-footer-file", {"* No matching footer file found"}},
        {"no-sender", {}},
        {"no-recipient", {}},
        {"envelope-not-ended", {}},
    };
    auto filter = StartFilter();
    filter->Intf();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sim::RequestResult result = filter->File(Queue(c.name));
        EXPECT_EQ(result.reply, std::to_string(result.sequence) + " OK");
        std::vector<std::string> log;
        for (const std::string& line : result.log)
            if (line.rfind("* [", 0) != 0)  // the framework's own decision line
                log.push_back(line);
        EXPECT_EQ(log, c.log);
        EXPECT_TRUE(result.submitted.empty());
    }
    EXPECT_EQ(filter->Finish(), 0);
}

TEST_F(QuillmateTest, NeverDiscardsWhenTheNewMessageCannotBeWritten)
{
    // "Submitted" taken by a file: no new message can be created there.
    WriteFile(m_base + "Submitted", "not a directory");
    auto filter = StartFilter();
    filter->Intf();
    const sim::RequestResult result = filter->File(Queue("plain-final-newline"));
    EXPECT_EQ(result.reply, std::to_string(result.sequence) + " OK");
    EXPECT_THAT(result.log, Contains(testing::StartsWith("* Error: Unable to write a new message")));
    EXPECT_EQ(filter->Finish(), 0);
    EXPECT_EQ(ReadFile(m_base + "Submitted"), "not a directory");
}

// A message that would need more memory than the filter may use goes on
// unchanged, with a log line and nothing left in "Submitted/", and the
// filter goes on serving; a long line alone is no such message.
TEST_F(QuillmateTest, AcceptsAMessageTooLargeForItsMemoryAndGoesOn)
{
    // At a placeholder the footer is a replacement format; this one copies
    // the text before the placeholder, so a long line would be held whole.
    WriteFile(m_programDir + "text-plain.context@example.org.footer", "-- $` --\n");
    const std::string envelope = "P I 000000 <context@example.org>\nR W 000000 <ann@example.net>\n\n";
    const std::string longLine(1 << 20, 'x');
    const std::string boundary(64 * 1024 + 1, 'b');
    const struct {
        const char* name;
        std::string message;
        const char* word;
    } cases[] = {
        {"a boundary beyond its limit",
         envelope + "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary
             + "\nContent-Type: text/plain\n\nbody\n--" + boundary + "--\n",
         "OK"},
        {"a long line that holds the placeholder of that footer",
         envelope + "Subject: s\n\n" + longLine + "%signature%\n", "OK"},
        {"a long line with that footer after it", envelope + "Subject: s\n\n" + longLine + "\n", "DISCARD"},
    };
    auto filter = StartFilter();
    filter->Intf();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(m_base + "Queue/large.msg", c.message);
        const sim::RequestResult result = filter->File("Queue/large.msg");
        EXPECT_EQ(result.word, c.word);
        const std::string error = "* Error: Message too large to be handled in memory, original message left unchanged";
        if (result.word == "OK") {
            EXPECT_THAT(result.log, Contains(error));
            EXPECT_TRUE(result.submitted.empty());
        } else {
            EXPECT_THAT(result.log, Not(Contains(error)));
            ASSERT_EQ(result.submitted.size(), 1u);
            // Without a placeholder the footer is written as it stands.
            EXPECT_THAT(result.submitted[0].content, testing::EndsWith("\n" + longLine + "\n\n-- $` --\n\n\n\n"));
        }
        EXPECT_THAT(SubmittedLeft(), Not(Contains(testing::EndsWith(".tmp"))));
    }
    EXPECT_EQ(filter->Finish(), 0);
}

// One filter process talked to by hand: unlike sim::HelperDriver nothing
// collects its new messages, as when the server has not got to them yet.
class UncollectedFilter {
public:
    UncollectedFilter(const std::string& program, const std::string& base, const std::string& stderrPath)
        : m_process(program, {}, {base, stderrPath})
    {
        Request("INTF 3");
    }

    void Request(const std::string& command)
    {
        m_process.SendLine(std::to_string(++m_sequence) + " " + command);
    }
    // The reply to the last request, after its sequence number.
    std::string Reply()
    {
        const std::string prefix = std::to_string(m_sequence) + " ";
        std::string line;
        while (m_process.ReadLine(line))
            if (line.rfind(prefix, 0) == 0)
                return line.substr(prefix.size());
        return "(output ended)";
    }
    int End()
    {
        m_process.CloseInput();
        m_process.ReadRemainingLines();
        return m_process.Wait();
    }

private:
    sim::HelperProcess m_process;
    unsigned m_sequence = 0;
};

// Filter processes that share "Submitted/" and draw their names from the
// same second: the server restarting a helper at once, or two instances.
class SharedSubmittedTest : public QuillmateTest {
protected:
    // Queues a message of its own, the plain golden case with its own last
    // line; returns its path and sets expected to its new message.
    std::string QueueNumbered(int number, std::vector<std::string>& expected)
    {
        zan::string in = ReadFile(kData + "plain-final-newline.in");
        zan::string out = ReadFile(kData + "plain-final-newline.out");
        const std::string own = "see you, " + std::to_string(number) + ".";
        in.replace_all("see you.", own);
        out.replace_all("see you.", own);
        const std::string path = "Queue/" + std::to_string(number) + ".msg";
        WriteFile(m_base + path, in);
        expected.push_back(out);
        return path;
    }

    std::unique_ptr<UncollectedFilter> Start()
    {
        const std::string stderrPath = m_root + "/stderr" + std::to_string(m_started++);
        return std::make_unique<UncollectedFilter>(Program(), m_base, stderrPath);
    }

    // Runs trial (which returns the new messages it expects) on an empty
    // "Submitted/" until one run lies within one second, at most ten times.
    // Every run must leave one ".sub" per DISCARD with its own message, and
    // no ".tmp".
    void ExpectEveryNewMessageKept(const std::function<std::vector<std::string>()>& trial)
    {
        bool withinOneSecond = false;
        for (int attempt = 0; attempt < 10 && !withinOneSecond; ++attempt) {
            fs::remove_all(m_base + "Submitted");
            fs::create_directory(m_base + "Submitted");
            // Start just after a second begins, so that the run fits in it.
            const time_t before = std::time(nullptr);
            while (std::time(nullptr) == before)
                usleep(1000);
            const time_t start = std::time(nullptr);
            std::vector<std::string> expected = trial();
            withinOneSecond = std::time(nullptr) == start;
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(CommittedContents(), expected) << "attempt " << attempt;
        }
        if (!withinOneSecond)
            GTEST_SKIP() << "no run fitted in one second on this machine";
    }

    // The contents of "Submitted/", sorted; every file must be committed.
    std::vector<std::string> CommittedContents() const
    {
        std::vector<std::string> contents;
        for (const auto& entry : fs::directory_iterator(m_base + "Submitted")) {
            EXPECT_EQ(entry.path().extension(), ".sub") << entry.path();
            contents.push_back(ReadFile(entry.path()));
        }
        std::sort(contents.begin(), contents.end());
        return contents;
    }

    int m_started = 0;
};

// Each run handles one message and ends; the next starts at once.
TEST_F(SharedSubmittedTest, RestartsWithinOneSecondKeepEveryNewMessage)
{
    int number = 0;
    ExpectEveryNewMessageKept([&] {
        std::vector<std::string> expected;
        for (int run = 0; run < 3; ++run) {
            auto filter = Start();
            filter->Request("FILE " + QueueNumbered(++number, expected));
            EXPECT_EQ(filter->Reply(), "DISCARD");
            EXPECT_EQ(filter->End(), 0);
        }
        return expected;
    });
}

// Instances started together: first one message each in turn, then one
// each all at once.
TEST_F(SharedSubmittedTest, InstancesStartedTogetherKeepEveryNewMessage)
{
    constexpr int kInstances = 4;
    int number = 0;
    ExpectEveryNewMessageKept([&] {
        std::vector<std::unique_ptr<UncollectedFilter>> filters;
        for (int i = 0; i < kInstances; ++i)
            filters.push_back(Start());
        std::vector<std::string> expected;
        for (auto& filter : filters) {
            filter->Request("FILE " + QueueNumbered(++number, expected));
            EXPECT_EQ(filter->Reply(), "DISCARD");
        }
        for (auto& filter : filters)
            filter->Request("FILE " + QueueNumbered(++number, expected));
        for (auto& filter : filters) {
            EXPECT_EQ(filter->Reply(), "DISCARD");
            EXPECT_EQ(filter->End(), 0);
        }
        return expected;
    });
}

// Filters that draw the same names (one per pid namespace, each pid 1 in
// its container, or one per host on a shared "Submitted/"), played by
// processes given the same seed: one may create a ".tmp" whose ".sub"
// another has just committed. Every DISCARD keeps its own new message all
// the same, and none is left unsubmitted.
TEST_F(SharedSubmittedTest, FiltersDrawingTheSameNamesKeepEveryNewMessage)
{
    // Two such filters meet about once in a run this long, three some
    // twenty times.
    constexpr int kFilters = 3;
    constexpr int kMessages = 300;
    fs::remove(Program());
    fs::create_symlink(TEST_TOOLS_DIR "/quillmate_seeded_tool", Program());
    std::vector<std::string> expected;
    std::vector<std::string> requests(kFilters);
    int number = 0;
    for (int sequence = 1; sequence <= kMessages; ++sequence)
        for (std::string& batch : requests)
            batch += std::to_string(sequence) + " FILE " + QueueNumbered(++number, expected) + "\n";
    std::vector<std::unique_ptr<sim::HelperProcess>> filters;
    for (int i = 0; i < kFilters; ++i)
        filters.push_back(std::make_unique<sim::HelperProcess>(
            Program(), std::vector<std::string>{"4711"},
            sim::HelperProcess::Options{m_base, m_root + "/stderr" + std::to_string(i)}));
    for (int i = 0; i < kFilters; ++i) {
        filters[i]->Send(requests[i]);
        filters[i]->CloseInput();
    }
    for (auto& filter : filters) {
        size_t discards = 0;
        for (const std::string& line : filter->ReadRemainingLines()) {
            discards += line.find(" DISCARD") != std::string::npos;
            EXPECT_EQ(line.find("Unable to submit"), std::string::npos) << line;
        }
        EXPECT_EQ(discards, size_t(kMessages));
        EXPECT_EQ(filter->Wait(), 0);
    }
    const std::vector<std::string> contents = CommittedContents();
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(contents == expected) << contents.size() << " new messages, " << expected.size() << " expected";
}

TEST_F(QuillmateTest, SetupWritesTheSettingsFile)
{
    sim::CLIServer cli(CliConfig());
    const Finished run = RunToEnd({"--setup", "--extension", "Signatures", "--username", "postmaster",
                                   "--password", "secret", "--port=" + std::to_string(cli.Port()),
                                   "--domain", "example.test", "--domain", "Other.Test", "--domain",
                                   "example.test"});
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
    EXPECT_THAT(run.lines, ElementsAre("* Zantrel's Quillmate filter 1.41...",
                                       "* Parameters correctly saved in config file.",
                                       "* Please now run this filter without parameter."));
    const zan::des_cipher cipher(SettingsKeyText());
    EXPECT_EQ(ReadFile(SettingsPath()),
              "\n{\n"
              "  CLIIp = 127.0.0.1;\n"
              "  CLIPassword = \"" + StorePassword(cipher, "secret") + "\";\n"
              "  CLIPort = " + std::to_string(cli.Port()) + ";\n"
              "  CLIUsername = postmaster;\n"
              "  Domains = \n"
              "  (\n"
              "    example.test,\n"
              "    Other.Test,\n"
              "    example.test\n"
              "  );\n"
              "  Extension = Signatures;\n"
              "}");
    struct stat info {};
    ASSERT_EQ(::stat(SettingsPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(QuillmateTest, SetupRefusesAndFailsClearly)
{
    sim::CLIServer cli(CliConfig());
    const std::string port = std::to_string(cli.Port());
    // Bound, not listening: refused, and held so no other test takes it.
    zan_test::LoopbackPort down(false);
    ::fcntl(down.descriptor, F_SETFD, FD_CLOEXEC);
    WriteFile(SettingsPath(), "earlier");
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> lines;  // after the banner
    } cases[] = {
        {"no password", {"--setup", "--extension", "S", "--username", "postmaster"}, 1,
         {"Error, invalid command specified, please contact Zantrel if you need help with a specific command."}},
        {"wrong password",
         {"--setup", "--extension", "S", "--username", "postmaster", "--password", "wrong", "--port", port}, 1,
         {"* ERROR: Unable to connect to CGP CLI: Invalid username or password (Incorrect user name or password)",
          "* Please verify your parameters. Config file NOT modified."}},
        {"address not dotted-quad",
         {"--setup", "--extension", "S", "--username", "postmaster", "--password", "secret", "--ip", "localhost"}, 1,
         {"* ERROR: Unable to connect to CGP CLI: Invalid IP Address",
          "* Please verify your parameters. Config file NOT modified."}},
        {"nothing listening",
         {"--setup", "--extension", "S", "--username", "postmaster", "--password", "secret", "--port",
          std::to_string(down.port)}, 1,
         {"* ERROR: Unable to connect to CGP CLI: UnableToConnectException",
          "* Please verify your parameters. Config file NOT modified."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = RunToEnd(c.arguments);
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(std::vector<std::string>(run.lines.begin() + 1, run.lines.end()), c.lines);
        EXPECT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), c.status);
        EXPECT_EQ(ReadFile(SettingsPath()), "earlier");
    }
}

// A reply that cannot be read is named by set-up as by the filter's warning
// for the same CLI: the line without its line end or the blanks around it,
// control characters as blanks, a long line in part with its length, and
// no parentheses when nothing remains.
TEST_F(QuillmateTest, SetupAndTheFilterNameAReplyTheyCannotReadAlike)
{
    const struct {
        const char* name;
        std::string reply;  // to the user name
        std::string reason;
    } cases[] = {
        {"a reply without a code", "garbage here\r\n", "Unreadable reply (garbage here)"},
        {"only blanks and a tab", "  \t \r\n", "Unreadable reply"},
        {"control bytes in the middle", "garbage\x1b[2J\a\r here\r\n", "Unreadable reply (garbage [2J   here)"},
        {"a long line", std::string(1 << 20, 'x') + "\r\n",
         "Unreadable reply (" + std::string(200, 'x') + "... [1048576 bytes])"},
        // Behind the answer to the user name: read on to its end for its length.
        {"a long notice that came unasked", "300 Enter password\r\n* " + std::string(4998, 'n') + "\r\n",
         "Unreadable reply (* " + std::string(198, 'n') + "... [5000 bytes])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::CLIServerConfig config = CliConfig();
        config.raw["user"].writes = {c.reply};
        sim::CLIServer cli(config);
        WriteFile(SettingsPath(), "earlier");
        const Finished run = Setup(cli.Port());
        EXPECT_THAT(run.lines, ElementsAre("* Zantrel's Quillmate filter 1.41...",
                                           "* ERROR: Unable to connect to CGP CLI: " + c.reason,
                                           "* Please verify your parameters. Config file NOT modified."));
        EXPECT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), 1);
        EXPECT_EQ(ReadFile(SettingsPath()), "earlier");

        WriteFile(SettingsPath(), TagSettings(cli.Port()));
        auto filter = StartFilter();
        EXPECT_THAT(filter->Intf().log,
                    ElementsAre("* Zantrel's Quillmate filter 1.41...",
                                "* Warning: Unable to connect to CGP CLI: " + c.reason,
                                "* Meta-tags will be blank until the CLI can be reached.",
                                "* Signatures extension enabled.", "* Ready to receive INTF command."));
        EXPECT_EQ(filter->Finish(), 0);
    }
}

// The CLI's address is four decimal numbers from 0 to 255, a leading zero
// read as decimal. Set-up and the filter (from its settings file) reach the
// host written, and nothing where the C library's reader would take
// "010" (octal 8); any other form is refused with no connection made.
TEST_F(QuillmateTest, TheCliAddressIsFourDecimalNumbers)
{
    sim::CLIServer local(CliConfig());
    const uint16_t port = local.Port();
    const auto serverAt = [port](uint32_t address) {
        sim::CLIServerConfig config = CliConfig();
        config.listen_address = address;
        return std::make_unique<sim::CLIServer>(config, port);
    };
    const auto ten = serverAt(0x7F00000A);
    const auto eight = serverAt(0x7F000008);
    const sim::CLIServer* const servers[] = {&local, ten.get(), eight.get()};
    const struct {
        std::string ip;
        const sim::CLIServer* reached;  // nullptr: refused
    } cases[] = {
        {"127.0.0.1", &local}, {"127.0.0.010", ten.get()}, {"127.000.000.001", &local},
        {"127.1", nullptr}, {"1.2.3", nullptr}, {"0x7f.0.0.1", nullptr}, {"256.0.0.1", nullptr},
        {"1.2.3.4.5", nullptr}, {"1..2.3", nullptr}, {" 127.0.0.1", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("--ip \"" + c.ip + "\"");
        std::vector<size_t> connections;
        for (const sim::CLIServer* server : servers)
            connections.push_back(server->Connections() + (server == c.reached ? 2 : 0));

        WriteFile(SettingsPath(), "earlier");
        const Finished run = Setup(port, "example.test", c.ip);
        EXPECT_TRUE(WIFEXITED(run.status));
        if (c.reached) {
            EXPECT_EQ(WEXITSTATUS(run.status), 0);
            EXPECT_THAT(run.lines, Contains("* Parameters correctly saved in config file."));
            // Kept as written: the filter reads it as set-up did.
            EXPECT_THAT(ReadFile(SettingsPath()), testing::HasSubstr("\n  CLIIp = " + c.ip + ";\n"));
        } else {
            EXPECT_EQ(WEXITSTATUS(run.status), 1);
            EXPECT_THAT(run.lines, ElementsAre("* Zantrel's Quillmate filter 1.41...",
                                               "* ERROR: Unable to connect to CGP CLI: Invalid IP Address",
                                               "* Please verify your parameters. Config file NOT modified."));
            EXPECT_EQ(ReadFile(SettingsPath()), "earlier");
            WriteFile(SettingsPath(), TagSettings(port, c.ip));
        }

        auto filter = StartFilter();
        const sim::RequestResult intf = filter->Intf();
        const sim::RequestResult result = filter->File(Queue("tags-two-groups"));
        EXPECT_EQ(result.word, "DISCARD");
        if (c.reached) {
            EXPECT_THAT(intf.log, Not(Contains(testing::HasSubstr("Warning"))));
            ExpectSubmitted(result, {"tags-two-groups.others", "tags-two-groups.local"});
        } else {
            EXPECT_THAT(intf.log, ElementsAre("* Zantrel's Quillmate filter 1.41...",
                                              "* Warning: Unable to connect to CGP CLI: Invalid IP Address",
                                              "* Meta-tags will be blank until the CLI can be reached.",
                                              "* Signatures extension enabled.", "* Ready to receive INTF command."));
            ExpectBlankTagsWarning(result, "Invalid IP Address");
            ExpectSubmitted(result, {"tags-blank.others", "tags-blank.local"});
        }
        EXPECT_EQ(filter->Finish(), 0);
        for (size_t i = 0; i < std::size(servers); ++i)
            EXPECT_EQ(servers[i]->Connections(), connections[i]) << "server " << i;
    }
}

// Typed by hand and not understood: said, with the usage, and nothing else
// happens (no CLI test, no settings file, no request loop).
TEST_F(QuillmateTest, SetupRefusesACommandLineThatDoesNotParse)
{
    sim::CLIServer cli(CliConfig());
    const std::string port = std::to_string(cli.Port());
    const auto setupWith = [&port](std::vector<std::string> tail) {
        std::vector<std::string> arguments = {"--setup", "--extension", "S", "--username", "postmaster",
                                              "--password", "secret", "--port", port};
        arguments.insert(arguments.end(), tail.begin(), tail.end());
        return arguments;
    };
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string reason;
    } cases[] = {
        {"misspelt option", {"--setup", "--extension", "S", "--usrname", "postmaster", "--password", "secret"},
         "unrecognised option '--usrname'"},
        {"port not a number", {"--setup", "--extension", "S", "--port", "abc"},
         "the argument ('abc') for option '--port' is invalid"},
        {"port out of range", {"--setup", "--extension", "S", "--port", "70000"},
         "the argument ('70000') for option '--port' is invalid"},
        {"negative port", {"--setup", "--extension", "S", "--port=-1"},
         "the argument ('-1') for option '--port' is invalid"},
        {"option without its value", setupWith({"--domain"}),
         "the required argument for option '--domain' is missing"},
        {"option given twice", setupWith({"--port", port}),
         "option '--port' cannot be specified more than once"},
        {"a value for the switch", {"--setup=yes", "--extension", "S", "--username", "postmaster"},
         "option '--setup' does not take any arguments"},
        {"set-up asked for by an abbreviation", {"--set", "--usrname", "postmaster"},
         "unrecognised option '--usrname'"},
        {"a line feed in the value stays on the line", {"--setup", "--port", "1\n2"},
         "the argument ('1\\e2') for option '--port' is invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = RunToEnd(c.arguments);
        EXPECT_THAT(run.lines,
                    ElementsAre("* Zantrel's Quillmate filter 1.41...",
                                "* ERROR: Invalid set-up command line: " + c.reason + ".",
                                "* Usage: quillmate --setup --extension NAME --username USER --password PASS"
                                " [--ip 127.0.0.1] [--port 106] [--domain LOCAL.DOMAIN]..."));
        EXPECT_THAT(run.lines, Not(Contains("* Ready to receive INTF command.")));
        EXPECT_TRUE(WIFEXITED(run.status));
        EXPECT_EQ(WEXITSTATUS(run.status), 1);
        EXPECT_FALSE(fs::exists(SettingsPath()));
        EXPECT_EQ(std::distance(fs::directory_iterator(m_programDir), fs::directory_iterator()),
                  std::distance(fs::directory_iterator(kData + "footers"), fs::directory_iterator()) + 1);
    }
    EXPECT_EQ(cli.Connections(), 0u);
}

TEST_F(QuillmateTest, SetupNeedsTheMainDomainAndAWritableSettingsFile)
{
    sim::CLIServer cli(CliConfig());
    fs::remove(m_base + "Settings/Main.settings");
    Finished run = Setup(cli.Port());
    EXPECT_THAT(run.lines, ElementsAre("* Zantrel's Quillmate filter 1.41...",
                                       "* Error: CGPro main domain name can't be read, can't continue.",
                                       "* Be sure the current working directoy is CGPro base directory"));
    EXPECT_EQ(WEXITSTATUS(run.status), 1);

    WriteFile(m_base + "Settings/Main.settings", "{ DomainName = example.test; }");
    fs::create_directory(SettingsPath());
    run = Setup(cli.Port());
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_THAT(run.lines[1], testing::StartsWith("* ERROR: Unable to write config file " + SettingsPath()));
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_TRUE(fs::is_directory(SettingsPath()));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_programDir), fs::directory_iterator()),
              std::distance(fs::directory_iterator(kData + "footers"), fs::directory_iterator()) + 2);
}

TEST_F(QuillmateTest, MetaTagsFillFootersPerRecipientGroup)
{
    sim::CLIServer cli(CliConfig());
    ASSERT_EQ(WEXITSTATUS(Setup(cli.Port()).status), 0);
    auto filter = StartFilter();
    const sim::RequestResult intf = filter->Intf();
    EXPECT_THAT(intf.log, Contains("* Signatures extension enabled."));
    // sales@ is routed to alice@: her values and her address as return path.
    sim::RequestResult result = filter->File(Queue("tags-two-groups"));
    EXPECT_EQ(result.word, "DISCARD");
    ExpectSubmitted(result, {"tags-two-groups.others", "tags-two-groups.local"});
    // A sender without an account: blank tags, one group.
    result = filter->File(Queue("tags-unknown-sender"));
    EXPECT_EQ(result.word, "DISCARD");
    ExpectSubmitted(result, {"tags-unknown-sender"});
    EXPECT_EQ(filter->Finish(), 0);
}

// Domain names carry no case: an entry written with capitals matches the
// routed domains, which are lowered, while the file keeps what was written.
TEST_F(QuillmateTest, DomainsCompareInAnyCase)
{
    sim::CLIServer cli(CliConfig());
    ASSERT_EQ(WEXITSTATUS(Setup(cli.Port(), "EXAMPLE.Test").status), 0);
    EXPECT_THAT(ReadFile(SettingsPath()), testing::HasSubstr("\n    EXAMPLE.Test\n"));
    auto filter = StartFilter();
    filter->Intf();
    const sim::RequestResult result = filter->File(Queue("tags-two-groups"));
    EXPECT_EQ(result.word, "DISCARD");
    ExpectSubmitted(result, {"tags-two-groups.others", "tags-two-groups.local"});
    EXPECT_EQ(filter->Finish(), 0);
}

// A footer, ".local" or ".addon" file that is a FIFO or a link to a device
// counts as absent: the new messages are those composed without it, and
// no open waits on a FIFO.
TEST_F(QuillmateTest, FooterFilesThatAreNotRegularCountAsAbsent)
{
    sim::CLIServer cli(CliConfig());
    ASSERT_EQ(WEXITSTATUS(Setup(cli.Port()).status), 0);
    { std::ofstream(m_programDir + "text-plain.footer", std::ios::app) << "%addon%\n"; }
    WriteFile(m_programDir + "text-plain.footer.addon", "-- added\n");
    const struct {
        const char* file;     // in the program's directory
        const char* message;  // one that reads it
    } cases[] = {
        {"text-plain.x@example.org.footer", "report-address"},
        {"text-plain.footer.local", "tags-two-groups"},
        {"text-plain.footer.addon", "tags-two-groups"},
    };
    auto filter = StartFilter();
    filter->Intf();
    const auto newMessages = [&filter, this](const char* message) {
        const sim::RequestResult result = filter->File(Queue(message));
        EXPECT_EQ(result.word, "DISCARD");
        std::vector<std::string> contents;
        for (const sim::Submission& submission : result.submitted)
            contents.push_back(submission.content);
        std::sort(contents.begin(), contents.end());
        return contents;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = m_programDir + c.file;
        const std::vector<std::string> present = newMessages(c.message);
        ASSERT_TRUE(fs::remove(path));
        const std::vector<std::string> absent = newMessages(c.message);
        EXPECT_NE(present, absent) << "the file must matter to the message";
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        EXPECT_EQ(newMessages(c.message), absent) << "a FIFO";
        fs::remove(path);
        fs::create_symlink("/dev/null", path);
        EXPECT_EQ(newMessages(c.message), absent) << "a link to a device";
        fs::remove(path);
    }
    EXPECT_EQ(filter->Finish(), 0);
}

TEST_F(QuillmateTest, ABrokenCliLeavesTagsBlankButStillComposes)
{
    std::optional<sim::CLIServer> cli(std::in_place, CliConfig());
    ASSERT_EQ(WEXITSTATUS(Setup(cli->Port()).status), 0);
    auto filter = StartFilter();
    filter->Intf();
    cli.reset();  // the CLI goes away after start-up
    const sim::RequestResult result = filter->File(Queue("tags-two-groups"));
    EXPECT_EQ(result.word, "DISCARD");
    EXPECT_THAT(result.log, Contains("* Warning: Unable to connect to CGP CLI: UnableToConnectException"));
    EXPECT_THAT(result.log, Contains("* Meta-tags in the next signature will be blank."));
    ExpectSubmitted(result, {"tags-blank.others", "tags-blank.local"});
    // The next message tries to open a session again.
    const sim::RequestResult next = filter->File(Queue("tags-two-groups"));
    EXPECT_EQ(next.word, "DISCARD");
    EXPECT_THAT(next.log, Contains("* Meta-tags in the next signature will be blank."));
    ExpectSubmitted(next, {"tags-blank.others", "tags-blank.local"});
    EXPECT_EQ(filter->Finish(), 0);
}

TEST_F(QuillmateTest, ACliThatDropsEveryQueryIsTriedTwice)
{
    sim::CLIServerConfig config = CliConfig();
    config.drop_on = "getAccountEffectiveSettings";
    sim::CLIServer cli(config);
    ASSERT_EQ(WEXITSTATUS(Setup(cli.Port()).status), 0);
    auto filter = StartFilter();
    filter->Intf();
    const sim::RequestResult result = filter->File(Queue("tags-two-groups"));
    EXPECT_EQ(result.word, "DISCARD");
    // The tags are blank because the CLI failed after the login: said so.
    ExpectBlankTagsWarning(result, "ConnectionResetException");
    ExpectSubmitted(result, {"tags-dropped.others", "tags-dropped.local"});
    // Set-up's session, start-up's, and one reopened for the message.
    EXPECT_EQ(cli.Connections(), 3u);
    // A dropped connection cost no time: the next message tries again.
    const sim::RequestResult next = filter->File(Queue("tags-two-groups"));
    ExpectBlankTagsWarning(next, "ConnectionResetException");
    EXPECT_EQ(cli.Connections(), 4u);
    EXPECT_EQ(filter->Finish(), 0);
}

TEST_F(QuillmateTest, StartUpWithoutAWorkingCliServesWithMetaTagsOff)
{
    const struct {
        const char* name;
        std::string settings;
        std::vector<std::string> log;
        bool fifo = false;
    } cases[] = {
        {"password stored as nothing",
         "{CLIIp = 127.0.0.1; CLIPort = PORT; CLIUsername = postmaster; CLIPassword = \"\"; "
         "Extension = Signatures;}",
         {"* Warning: Unable to read CLI password from config file.",
          "* Meta-tags extension will not be enabled."}},
        {"no extension", "{CLIIp = 127.0.0.1; CLIPort = PORT; CLIUsername = postmaster;}", {}},
        // Unreadable: opening it must not wait for a writer.
        {"a FIFO for a settings file", "", {}, true},
    };
    sim::CLIServer cli(CliConfig());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zan::string settings = c.settings;
        settings.replace_all("PORT", std::to_string(cli.Port()));
        fs::remove(SettingsPath());
        if (c.fifo)
            ASSERT_EQ(mkfifo(SettingsPath().c_str(), 0600), 0);
        else
            WriteFile(SettingsPath(), settings);
        auto filter = StartFilter();
        const sim::RequestResult intf = filter->Intf();
        std::vector<std::string> expected = {"* Zantrel's Quillmate filter 1.41..."};
        expected.insert(expected.end(), c.log.begin(), c.log.end());
        expected.push_back("* Ready to receive INTF command.");
        EXPECT_EQ(intf.log, expected);
        const sim::RequestResult result = filter->File(Queue("plain-final-newline"));
        EXPECT_EQ(result.word, "DISCARD");
        ExpectSubmitted(result, {"plain-final-newline"});
        EXPECT_EQ(filter->Finish(), 0);
    }
}

TEST_F(QuillmateTest, ACliDownAtStartUpIsTriedAgainByEachMessage)
{
    // Bound, not listening: refused, and held so no other test takes it.
    std::optional<zan_test::LoopbackPort> down(std::in_place, false);
    ::fcntl(down->descriptor, F_SETFD, FD_CLOEXEC);  // the filter must not hold it
    const uint16_t port = down->port;
    WriteFile(SettingsPath(), TagSettings(port));
    auto filter = StartFilter();
    EXPECT_THAT(filter->Intf().log,
                ElementsAre("* Zantrel's Quillmate filter 1.41...",
                            "* Warning: Unable to connect to CGP CLI: UnableToConnectException",
                            "* Meta-tags will be blank until the CLI can be reached.",
                            "* Signatures extension enabled.", "* Ready to receive INTF command."));
    sim::RequestResult result = filter->File(Queue("tags-two-groups"));
    EXPECT_EQ(result.word, "DISCARD");
    EXPECT_THAT(result.log, Contains("* Meta-tags in the next signature will be blank."));
    ExpectSubmitted(result, {"tags-blank.others", "tags-blank.local"});

    down.reset();
    sim::CLIServer cli(CliConfig(), port);
    result = filter->File(Queue("tags-two-groups"));
    EXPECT_EQ(result.word, "DISCARD");
    EXPECT_THAT(result.log, Not(Contains(testing::HasSubstr("Warning"))));
    ExpectSubmitted(result, {"tags-two-groups.others", "tags-two-groups.local"});
    EXPECT_EQ(filter->Finish(), 0);
}

TEST_F(QuillmateTest, ACliThatHangsAfterLoginCostsOneMessageItsBudgetThenIsLeftAlone)
{
    sim::CLIServerConfig config = CliConfig();
    config.hang_on = "MainDomainName";
    sim::CLIServer cli(config);
    WriteFile(SettingsPath(), TagSettings(cli.Port()));
    auto filter = StartFilter();
    EXPECT_THAT(filter->Intf().log, Not(Contains(testing::HasSubstr("Warning"))));
    // Bounded by the message's budget (the driver's own bound is far longer),
    // and said, not silent.
    const sim::RequestResult result = filter->File(Queue("tags-two-groups"));
    EXPECT_EQ(result.word, "DISCARD");
    ExpectBlankTagsWarning(result, "ConnectionResetException");
    ExpectSubmitted(result, {"tags-blank.others", "tags-blank.local"});
    // No second login: the budget was spent on the first session.
    EXPECT_EQ(cli.Connections(), 1u);
    EXPECT_THAT(cli.Received().at(0), testing::EndsWith("inline\r\nMainDomainName\r\n"));
    ExpectLeftAlone(*filter, "ConnectionResetException", cli);
    EXPECT_EQ(cli.Connections(), 1u);
    EXPECT_EQ(filter->Finish(), 0);
}

TEST_F(QuillmateTest, ARefusedPasswordIsTriedOnceNotByEveryMessage)
{
    sim::CLIServerConfig config = CliConfig();
    config.accounts["postmaster"].password = "changed";
    ExpectTriedOnceThenLeftAlone(config, "Invalid username or password (Incorrect user name or password)",
                                 "user postmaster\r\npass secret\r\nQuit\r\n");
}

// Connections accepted, held without a word, then closed (a proxy whose
// back end is down): no time-out, yet each attempt pays the hold, so the
// first one starts the wait-out.
TEST_F(QuillmateTest, ACliThatHoldsEachConnectionThenClosesItIsTriedOnceNotByEveryMessage)
{
    constexpr std::chrono::milliseconds kHold{3000};
    static_assert(kHold > CLIBackoff::kCostlyFailure);
    sim::CLIServerConfig config = CliConfig();
    config.hold_ms = static_cast<unsigned>(kHold.count());
    // The filter waits for a greeting: it says nothing.
    ExpectTriedOnceThenLeftAlone(config, "ConnectionResetException", "");
}

// Each new message's Return-Path, in the order submitted.
std::vector<std::string> ReturnPaths(const sim::RequestResult& result)
{
    std::vector<std::string> paths;
    for (const sim::Submission& submission : result.submitted)
        paths.push_back(submission.content.substr(0, submission.content.find('\n')));
    return paths;
}

// One line more than asked, at any point of the login or of a command: a
// notice, one whose leading digits would read as a code, or a line that has
// a code but answers nothing. Taken for an answer it would give each later
// command the answer before its own, and messages would go out under
// another message's sender. It costs one session; every message keeps its
// own sender and its tags, and no warning is logged for it.
TEST_F(QuillmateTest, AStrayLineAnywhereCostsOneSessionAndNoMessageTakesAnothersAnswers)
{
    const struct {
        const char* message;
        std::vector<std::string> golden;
        const char* returnPath;
    } messages[] = {
        {"tags-two-groups", {"tags-two-groups.others", "tags-two-groups.local"}, "Return-Path: alice@example.test"},
        {"tags-unknown-sender", {"tags-unknown-sender"}, "Return-Path: nobody@example.net"},
        {"tags-two-groups", {"tags-two-groups.others", "tags-two-groups.local"}, "Return-Path: alice@example.test"},
    };
    const char* const logins[] = {"greeting", "user", "pass", "inline"};
    const char* const commands[] = {"MainDomainName", "Route", "getAccountEffectiveSettings"};
    for (const char* stray : {"* notice", "2026-12-12 23:00:00 notice", "201 stray"}) {
        for (const bool atStartUp : {true, false}) {
            // A login the message opens itself and that fails gives the
            // message blank tags (with the warning lines): tested apart.
            std::vector<const char*> points(std::begin(commands), std::end(commands));
            if (atStartUp)
                points.insert(points.begin(), std::begin(logins), std::end(logins));
            for (const char* point : points) {
                SCOPED_TRACE(std::string(stray) + " before " + point
                             + (atStartUp ? ", session from start-up" : ", session of the message"));
                sim::CLIServerConfig config = CliConfig();
                config.stray_before = point;
                config.stray_line = stray;
                std::optional<sim::CLIServer> cli;
                auto filter = StartFilterWithCli(config, atStartUp, cli);
                for (const auto& m : messages) {
                    SCOPED_TRACE(m.message);
                    const sim::RequestResult result = filter->File(Queue(m.message));
                    EXPECT_EQ(result.word, "DISCARD");
                    EXPECT_THAT(result.log, Not(Contains(testing::HasSubstr("Warning"))));
                    for (const std::string& path : ReturnPaths(result))
                        EXPECT_EQ(path, m.returnPath);
                    ExpectSubmitted(result, m.golden);
                }
                EXPECT_EQ(cli->Connections(), 2u);
                EXPECT_EQ(filter->Finish(), 0);
            }
        }
    }
}

// Two filters on one CLI that adds a line before every few answers, to
// either session: each stray costs its session, and a message whose two
// logins both meet one gets blank tags with the warning lines; but no
// message goes out under another message's sender, whichever filter or
// session answered it.
TEST_F(QuillmateTest, TwoFiltersOnAStrayingCliKeepEachMessagesOwnSender)
{
    sim::CLIServerConfig config = CliConfig();
    config.stray_every = 11;
    config.record = false;
    // With the tags blank, the sender may be routed or not (its route was
    // not answered): either way its own.
    const struct {
        const char* message;
        std::vector<std::string> golden;
        std::vector<std::vector<std::string>> blank;
    } messages[] = {
        {"tags-two-groups",
         {"tags-two-groups.others", "tags-two-groups.local"},
         {{"tags-dropped.others", "tags-dropped.local"}, {"tags-blank.others", "tags-blank.local"}}},
        {"tags-unknown-sender", {"tags-unknown-sender"}, {{"tags-unknown-sender"}}},
    };
    for (const char* stray : {"* notice", "2026-12-12 23:00:00 notice", "201 stray"}) {
        SCOPED_TRACE(stray);
        config.stray_line = stray;
        sim::CLIServer cli(config);
        // Each filter a server of its own, so that each sees only its own
        // new messages; one CLI for both.
        const auto serve = [&](int filterNumber) {
            const std::string root = m_root + "/" + stray + "/" + std::to_string(filterNumber);
            const std::string base = root + "/base/";
            const std::string programDir = root + "/program/";
            LayOutFilter(base, programDir);
            WriteFile(programDir + kSettingsFileName, TagSettings(cli.Port()));
            sim::HelperDriver::Options options;
            options.working_directory = base;
            options.stderr_path = root + "/stderr";
            options.timeout_ms = 90000;
            auto filter = std::make_unique<sim::HelperDriver>(programDir + "quillmate", std::vector<std::string>{},
                                                              options);
            filter->Intf();
            for (int round = 0; round < 12; ++round) {
                const auto& m = messages[(round + filterNumber) % 2];
                SCOPED_TRACE(std::string(m.message) + ", filter " + std::to_string(filterNumber) + ", round "
                             + std::to_string(round));
                const std::string queued = "Queue/" + std::to_string(round) + ".msg";
                fs::copy_file(kData + m.message + ".in", base + queued);
                const sim::RequestResult result = filter->File(queued);
                EXPECT_EQ(result.word, "DISCARD");
                const bool warned = std::any_of(result.log.begin(), result.log.end(), [](const std::string& line) {
                    return line.starts_with("* Warning: Unable to connect to CGP CLI: Unreadable reply");
                });
                if (!warned) {
                    ExpectSubmitted(result, m.golden);
                    continue;
                }
                std::vector<std::string> actual;
                for (const sim::Submission& submission : result.submitted)
                    actual.push_back(submission.content);
                std::sort(actual.begin(), actual.end());
                bool matched = false;
                for (const auto& golden : m.blank) {
                    std::vector<std::string> expected;
                    for (const std::string& name : golden)
                        expected.push_back(ReadFile(kData + name + ".out"));
                    std::sort(expected.begin(), expected.end());
                    matched = matched || actual == expected;
                }
                EXPECT_TRUE(matched) << testing::PrintToString(actual);
            }
            EXPECT_EQ(filter->Finish(), 0);
        };
        std::thread other(serve, 1);
        serve(0);
        other.join();
    }
}

// A reply the filter cannot read, on the message's first session and again
// on the one new login: blank tags, and a reason that reads as one line.
// The message logs in no third time, and the failure, which cost no time,
// starts no wait-out. A login that meets one opens no session, so there is
// no new login to give (at start-up the same reason is logged).
TEST_F(QuillmateTest, AReplyThatCannotBeReadTwiceIsOneReadableReason)
{
    const std::string stray = "* stray notice\r\n";
    const std::string strayReason = "Unreadable reply (* stray notice)";
    const struct Case {
        const char* name;
        std::string reply;  // answers every "MainDomainName" (or every "user", or is before every greeting)
        std::string reason;
        std::vector<bool> atStartUp;
        enum { Command, Login, Greeting } where = Command;
    } cases[] = {
        {"a line that is no reply", stray, strayReason, {true, false}},
        {"control bytes in it", "*\x1b[2J stray\tnotice\r\r\n", "Unreadable reply (* [2J stray notice)", {false}},
        // Valid UTF-8 stays; C1 controls, also as UTF-8, and bytes that are
        // not UTF-8 do not (0x9B starts a terminal's control sequence).
        {"C1 controls and bytes that are not UTF-8",
         "*\x9B" "31m red\xC2\x9B" "1m \xFF\xC3 M\xC3\xBCller \xE2\x82\xAC \xC2\xA0\xED\xA0\x80 \xF0\x9F\x98\x80\r\n",
         "Unreadable reply (* 31m red 1m    M\xC3\xBCller \xE2\x82\xAC \xC2\xA0    \xF0\x9F\x98\x80)", {false}},
        {"a line of nothing", "\r\n", "Unreadable reply", {false}},
        {"a reply that begins with a blank", " 200 OK\r\n", "Unreadable reply (200 OK)", {false}},
        // Quoted in part: the warning is logged for every message.
        {"a long line", std::string(1 << 20, 'x') + "\r\n",
         "Unreadable reply (" + std::string(200, 'x') + "... [1048576 bytes])", {false}},
        {"a long line cut before a character", std::string(199, 'x') + "\xC3\xA9" + std::string(1000, 'y') + "\r\n",
         "Unreadable reply (" + std::string(199, 'x') + "... [1201 bytes])", {false}},
        // A notice behind the answer is read on to its end for its length,
        // in the answer's receive or after it.
        {"a long notice behind the answer", "201 example.test\r\n* " + std::string(4998, 'n') + "\r\n",
         "Unreadable reply (* " + std::string(198, 'n') + "... [5000 bytes])", {false}},
        {"a notice after an answer that fills a receive",
         "201 " + std::string(4090, 'd') + "\r\n* " + std::string(298, 'n') + "\r\n",
         "Unreadable reply (* " + std::string(198, 'n') + "... [300 bytes])", {false}},
        {"in the login", stray, strayReason, {true}, Case::Login},
        // Not read as a refused login, which would keep the CLI waiting out.
        {"before the greeting", "2026-12-12 23:00:00 notice\r\n",
         "Unreadable reply (2026-12-12 23:00:00 notice)", {true, false}, Case::Greeting},
        {"a code before the greeting", "201 stray\r\n", "Unreadable reply (201 stray)", {false}, Case::Greeting},
    };
    for (const auto& c : cases) {
        for (const bool atStartUp : c.atStartUp) {
            SCOPED_TRACE(std::string(c.name) + (atStartUp ? ", CLI up at start-up" : ", CLI up for the message"));
            sim::CLIServerConfig config = CliConfig();
            if (c.where == Case::Greeting)
                config.before_greeting = c.reply;
            else
                config.raw[c.where == Case::Login ? "user" : "MainDomainName"].writes = {c.reply};
            const std::string sent = c.where == Case::Greeting ? ""
                                     : c.where == Case::Login
                                         ? "user postmaster\r\n"
                                         : "user postmaster\r\npass secret\r\ninline\r\nMainDomainName\r\n";
            const bool inLogin = c.where != Case::Command;
            const size_t perMessage = inLogin ? 1 : 2;
            std::optional<sim::CLIServer> cli;
            std::vector<std::string> startUpLog;
            auto filter = StartFilterWithCli(config, atStartUp, cli, &startUpLog);
            const bool startUpFailed = atStartUp && inLogin;
            if (startUpFailed) {
                EXPECT_THAT(startUpLog, Contains("* Warning: Unable to connect to CGP CLI: " + c.reason));
            }
            for (size_t message = 1; message <= 2; ++message) {
                SCOPED_TRACE(message);
                const sim::RequestResult result = filter->File(Queue("tags-two-groups"));
                EXPECT_EQ(result.word, "DISCARD");
                ExpectBlankTagsWarning(result, c.reason);
                ExpectSubmitted(result, {"tags-blank.others", "tags-blank.local"});
                const std::vector<std::string> received = cli->Received();
                ASSERT_EQ(received.size(), (startUpFailed ? 1 : 0) + perMessage * message);
                for (const std::string& session : received)
                    EXPECT_EQ(session, sent);
            }
            EXPECT_EQ(filter->Finish(), 0);
        }
    }
}

// A CLI that sends an unasked line faster than the filter reads it keeps
// the socket full: each session still reads it for half a second only, so
// the message costs about a second over its two sessions, the line is
// quoted with the length that came by then, and no wait-out starts: the
// next message tries the CLI again.
TEST_F(QuillmateTest, AnUnaskedLineFasterThanTheFilterReadsStartsNoWaitOut)
{
    const size_t notice = size_t(60) << 20;
    sim::CLIServerConfig config = CliConfig();
    std::vector<std::string>& writes = config.raw["MainDomainName"].writes;
    writes.push_back("201 example.test\r\n* ");
    writes.insert(writes.end(), notice >> 20, std::string(size_t(1) << 20, 'n'));
    writes.push_back("\r\n");
    sim::CLIServer cli(config);
    WriteFile(SettingsPath(), TagSettings(cli.Port()));
    // About 40 MB a second: the whole line would take over a second a session.
    std::vector<std::string> slow = {"LD_PRELOAD=" TEST_TOOLS_DIR "/libslow_receive_preload.so",
                                     "ZAN_TEST_RECEIVE_DELAY_US=100"};
    if (zan_test::kAddressSanitizer) {
        const char* own = std::getenv("ASAN_OPTIONS");
        slow.push_back(std::string("ASAN_OPTIONS=") + (own ? own : "") + ":verify_asan_link_order=0");
    }
    auto filter = StartFilter({}, slow);
    EXPECT_THAT(filter->Intf().log, Contains("* Signatures extension enabled."));
    const std::string quoted = "* Warning: Unable to connect to CGP CLI: Unreadable reply (* " + std::string(198, 'n')
                               + "... [";
    for (size_t message = 1; message <= 2; ++message) {
        SCOPED_TRACE(message);
        const sim::RequestResult result = filter->File(Queue("tags-two-groups"));
        EXPECT_EQ(result.word, "DISCARD");
        ExpectSubmitted(result, {"tags-blank.others", "tags-blank.local"});
        ASSERT_FALSE(result.log.empty());
        const std::string& warning = result.log.front();
        ASSERT_THAT(warning, testing::StartsWith(quoted));
        EXPECT_LT(std::stoull(warning.substr(quoted.size())), notice);
        // The session set up at start-up and a fresh one, then two for the
        // next message: it was not left alone.
        EXPECT_EQ(cli.Connections(), 2 * message);
    }
    EXPECT_EQ(filter->Finish(), 0);
}

TEST_F(QuillmateTest, AnAddressThatDropsConnectionsCostsOneMessageThenIsLeftAlone)
{
    // Nothing listens at start-up (refused at once: no wait-out); then the
    // address's accept queue is full, so connection requests are dropped.
    std::optional<zan_test::LoopbackPort> full(std::in_place, false);
    ::fcntl(full->descriptor, F_SETFD, FD_CLOEXEC);
    const uint16_t port = full->port;
    WriteFile(SettingsPath(), TagSettings(port));
    auto filter = StartFilter();
    filter->Intf();
    ASSERT_EQ(::listen(full->descriptor, 0), 0);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = zan_test::Loopback(port);
    ASSERT_EQ(::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const sim::RequestResult result = filter->File(Queue("tags-two-groups"));
    EXPECT_EQ(result.word, "DISCARD");
    ExpectBlankTagsWarning(result, "UnableToConnectException");
    ExpectSubmitted(result, {"tags-blank.others", "tags-blank.local"});

    // A CLI on the address now would be used: within the wait-out it is not.
    ::close(filler);
    full.reset();
    sim::CLIServer cli(CliConfig(), port);
    ExpectLeftAlone(*filter, "UnableToConnectException", cli);
    EXPECT_EQ(cli.Connections(), 0u);
    EXPECT_EQ(filter->Finish(), 0);
}

TEST_F(QuillmateTest, NoTextFromTheCliCanForgeAReply)
{
    // The login refusal carries a CR, a would-be reply and a NUL.
    sim::CLIServerConfig config = CliConfig();
    config.raw["pass"].writes = {std::string("515 x\r2 DISCARD\0y\r\n", 19)};
    sim::CLIServer cli(config);
    WriteFile(SettingsPath(), TagSettings(cli.Port()));
    const std::string warning = "* Warning: Unable to connect to CGP CLI: "
                                "Invalid username or password (x\\r2 DISCARD?y)";
    auto filter = StartFilter();
    // At start-up, then for the message, which leaves the refusing CLI alone.
    EXPECT_THAT(filter->Intf().log, Contains(warning));
    const sim::RequestResult result = filter->File(Queue("tags-two-groups"));
    EXPECT_EQ(result.reply, "2 DISCARD");
    EXPECT_THAT(result.log, Contains(warning));
    EXPECT_TRUE(result.other.empty());
    EXPECT_EQ(filter->Finish(), 0);
    for (const std::string& line : filter->Log())
        EXPECT_EQ(line.find_first_of(std::string("\r\0", 2)), std::string::npos) << line;
}

TEST_F(QuillmateTest, ARoutedAddressHoldingAControlByteIsNotUsed)
{
    sim::CLIServerConfig config = CliConfig();
    // Used, the sender's route would add a recipient line, and carol's would
    // move her out of the local group.
    config.routes["sales@example.test"] = "alice@example.test\nEnvelope-To: mallory@evil.test";
    config.routes["carol@example.test"] = "carol@evil.test\x01";
    sim::CLIServer cli(config);
    WriteFile(SettingsPath(), TagSettings(cli.Port()));
    auto filter = StartFilter();
    filter->Intf();
    const sim::RequestResult result = filter->File(Queue("tags-two-groups"));
    EXPECT_EQ(result.word, "DISCARD");
    // As when the routes fail: the envelope's sender (no account: blank
    // tags), each recipient by its own domain.
    ExpectSubmitted(result, {"tags-blank.others", "tags-blank.local"});
    EXPECT_EQ(filter->Finish(), 0);
}

TEST_F(QuillmateTest, OptionsAreStartingValuesThatTheSettingsFileOverrides)
{
    sim::CLIServer cli(CliConfig());
    const zan::des_cipher cipher(SettingsKeyText());
    WriteFile(SettingsPath(), "{CLIUsername = postmaster; CLIPassword = \"" + StorePassword(cipher, "secret")
                                  + "\"; Extension = Signatures; CLIIp = 127.0.0.1;}");
    const std::string port = std::to_string(cli.Port());
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool connected;  // the port came from the command line
    } cases[] = {
        {"the port only from the command line", {"--port", port, "--username", "ignored"}, true},
        {"a command line that does not parse takes nothing", {"--port", port, "--bogus"}, false},
        // Only a hand-typed set-up is refused: the server's helper must serve.
        {"a misspelt option without set-up: normal mode all the same",
         {"--usrname", "postmaster", "--port", port}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = StartFilter(c.arguments);
        const sim::RequestResult intf = filter->Intf();
        EXPECT_EQ(intf.reply, "1 INTF 3");
        EXPECT_THAT(intf.log, Contains("* Signatures extension enabled."));
        if (c.connected)
            EXPECT_THAT(intf.log, Not(Contains(testing::HasSubstr("Warning"))));
        else
            EXPECT_THAT(intf.log, Contains("* Warning: Unable to connect to CGP CLI: UnableToConnectException"));
        EXPECT_EQ(filter->Finish(), 0);
    }
}

} // namespace
