// The simulated CLI server's program given a data file too large for its
// memory: it refuses the file with its own message and status, as any data
// file that does not load, instead of aborting.
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/helper_process.h"
#include "tests/cgp/memory_limit.h"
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

} // namespace
