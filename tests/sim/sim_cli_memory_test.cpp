// The simulated CLI server's program given a data file too large for its
// memory: it refuses the file with its own message and status, as any data
// file that does not load, instead of aborting; whichever step of the load
// runs out, reading the file, parsing it or building its tables from it.
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/exception.h"
#include "sim/helper_process.h"
#include "tests/cgp/memory_limit.h"
#include "tests/cgp/memory_sweep.h"
#include "tests/cgp/temp_dir.h"

namespace {

TEST(SimCLIMemory, ADataFileThatCannotBeHeldIsRefused)
{
    if (zan_test::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    zan_test::TempDir scratch;
    std::string accounts;
    while (accounts.size() < (8u << 20))
        accounts += "a,";
    const std::string data = scratch.Write("cli.data", "{Domains = (" + accounts + "a);}");
    const std::string errors = scratch.path.string() + "/stderr";
    // In 256 MiB of address space; had it loaded, it would serve until
    // stopped, which the time-out does.
    const std::string command =
        "ulimit -v 262144 && exec timeout 60 \"$0\" --port 0 --data \"$1\"";
    sim::HelperProcess program("/bin/sh", {"-c", command, TEST_BINARY_DIR "/sim/sim_cli", data},
                               {"", errors});
    program.CloseInput();
    const std::vector<std::string> lines = program.ReadRemainingLines();
    const int status = program.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(zan_test::ReadFile(errors),
              "sim_cli: cannot read " + data + " as a data-set dictionary\n");
    ASSERT_EQ(lines.size(), 1u);
    const std::string exhausted =
        "* while parsing \"" + data + "\" file: memory exhausted : near \"";
    EXPECT_EQ(lines[0].rfind(exhausted, 0), 0u) << lines[0];
}

TEST(SimCLIMemory, AtEveryLimitItServesOrRefusesTheDataFile)
{
    if (zan_test::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    using zan_test::LimitedStart;
    zan_test::TempDir scratch;
    // A million domains (10 MB), which the program copies into its own table
    // once they are parsed: the load needs a few hundred MiB in all.
    const std::string data = scratch.Write("cli.data", "{Domains = (" + zan_test::DomainList(1000000) + ");}");
    const std::string exhausted =
        "* while parsing \"" + data + "\" file: memory exhausted : near \"";
    const auto errorsAt = [&](size_t limit) {
        return scratch.path.string() + "/stderr" + std::to_string(limit);
    };
    const std::function<std::unique_ptr<sim::HelperProcess>(size_t)> start = [&](size_t limit) {
        return std::make_unique<sim::HelperProcess>(
            "/bin/sh",
            std::vector<std::string>{"-c", zan_test::UnderAddressSpaceLimit(limit),
                                     TEST_BINARY_DIR "/sim/sim_cli", "--port", "0", "--data", data},
            sim::HelperProcess::Options{"", errorsAt(limit)});
    };
    const std::function<LimitedStart(sim::HelperProcess&, size_t)> finish =
        [&](sim::HelperProcess& program, size_t limit) {
            const std::string at = "under " + std::to_string(limit) + " MiB";
            program.CloseInput();
            std::vector<std::string> lines;
            std::string line;
            try {
                if (program.ReadLine(line))
                    lines.push_back(line);
            } catch (const zan::Exception&) {
            }
            if (lines.size() == 1 && lines[0].rfind("sim_cli: listening on 127.0.0.1:", 0) == 0) {
                // Loaded and listening: it serves until stopped.
                ::kill(program.Pid(), SIGTERM);
                const int status = program.Wait();
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << at << ": status " << status;
                EXPECT_EQ(zan_test::ReadFile(errorsAt(limit)), "") << at;
                return LimitedStart{limit, LimitedStart::Served, ""};
            }
            for (const std::string& more : program.ReadRemainingLines())
                lines.push_back(more);
            const int status = program.Wait();
            const std::string errors = zan_test::ReadFile(errorsAt(limit));
            if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && lines.empty()
                && errors.find("error while loading shared libraries") != std::string::npos)
                return LimitedStart{limit, LimitedStart::NotStarted, ""};
            // Refused with its message, the file named as too large.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << at << ": status " << status;
            EXPECT_EQ(errors, "sim_cli: cannot read " + data + " as a data-set dictionary\n") << at;
            const bool named = lines.size() == 1 && lines[0].rfind(exhausted, 0) == 0;
            EXPECT_TRUE(named) << at << ":\n" << testing::PrintToString(lines);
            if (!named)
                return LimitedStart{limit, LimitedStart::Neither, ""};
            return LimitedStart{limit, LimitedStart::Named, zan_test::NearToken(lines[0], exhausted)};
        };
    // Steps well below the file's size, so that reading it runs out at some
    // limit too.
    const std::vector<LimitedStart> starts =
        zan_test::SweepAddressSpaceLimits<sim::HelperProcess>(4, 4, 1024, start, finish);
    zan_test::ExpectEveryStepOfTheLoadMet(starts);
}

} // namespace
