// The example server in example/, as scripts/demo.sh runs it: set-up mode
// against its simulated CLI, then every queued message through the filter.
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/scratch.h"
#include "sim/cli_server.h"
#include "sim/helper_driver.h"

namespace {

namespace fs = std::filesystem;

TEST(Example, EveryQueuedMessageGetsItsAnswer)
{
    // The example directory is copied into a fresh scratch directory together with the freshly
    // built binary. The set-up run then writes its config file there rather than in the checked-in
    // example.
    const std::string example = TEST_DATA_DIR "/../../example";
    zan_test::TempDir base;
    fs::copy(example, base.path.string(), fs::copy_options::recursive);
    fs::copy_file(TEST_BINARY_DIR "/app/quillmate", base.path.string() + "/Quillmate/quillmate");

    // The simulated CLI's settings come from the example itself. ASSERT stops the test when they
    // can't be loaded, because the set-up run below needs the port the server listens on.
    auto config = sim::LoadCLIServerConfig(example + "/cli.data");
    ASSERT_TRUE(config.has_value());
    sim::CLIServer cli(*config);
    // Set-up mode is pointed at the simulated CLI through its port. The two domains are passed as
    // repeated --domain options.
    sim::HelperProcess setup(base.path.string() + "/Quillmate/quillmate",
                             {"--setup", "--extension", "Signatures", "--username", "postmaster",
                              "--password", "demo-secret", "--port", std::to_string(cli.Port()),
                              "--domain", "example.test", "--domain", "branch.example.test"},
                             {base.path.string(), ""});
    // The helper's output is read to the end before Wait collects its exit status. The
    // saved-parameters line is looked for anywhere among those lines.
    const std::vector<std::string> lines = setup.ReadRemainingLines();
    EXPECT_THAT(lines, testing::Contains("* Parameters correctly saved in config file."));
    EXPECT_EQ(setup.Wait(), 0);

    // The filter gets no arguments but the same base directory, so it runs on the config file the
    // set-up step just wrote.
    sim::HelperDriver filter(base.path.string() + "/Quillmate/quillmate", {}, {base.path.string(), "", nullptr});
    EXPECT_THAT(filter.Intf().log, testing::Contains("* Signatures extension enabled."));
    const struct {
        const char* queued;
        const char* word;
        size_t submitted;
    } cases[] = {
        {"Queue/1.msg", "DISCARD", 2},  // one message per recipient group
        {"Queue/2.msg", "DISCARD", 1},
        {"Queue/3.msg", "DISCARD", 1},
        {"Queue/4.msg", "OK", 0},       // already processed
        {"Queue/5.msg", "OK", 0},       // no footer for its type
    };
    // DISCARD with submissions means rewritten copies were sent on, and OK with none means the
    // message was left alone. A '%' left in any submitted copy would show a placeholder that was
    // not replaced.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queued);
        const sim::RequestResult result = filter.File(c.queued);
        EXPECT_EQ(result.word, c.word);
        EXPECT_EQ(result.submitted.size(), c.submitted);
        for (const sim::Submission& submission : result.submitted)
            EXPECT_THAT(submission.content, testing::Not(testing::HasSubstr("%")));
    }
    // Finish is expected to report a zero exit status after all queued files have been handled.
    EXPECT_EQ(filter.Finish(), 0);
}

} // namespace
