// The filter started with a settings file too large for its memory: the
// load fails as for any settings file that does not load (the parser says
// why), and the filter serves with the meta-tags off instead of ending.
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/settings.h"
#include "sim/helper_driver.h"
#include "tests/app/scratch.h"
#include "tests/cgp/memory_limit.h"

namespace {

using testing::ElementsAre;
using testing::StartsWith;

const std::string kData = TEST_DATA_DIR "/app/e2e/";

TEST(SettingsMemory, ASettingsFileThatCannotBeHeldLeavesTheMetaTagsOff)
{
    if (zan_test::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    zan_test::TempDir scratch;
    const std::string base = scratch.path.string() + "/base/";
    const std::string programDir = scratch.path.string() + "/program/";
    LayOutFilter(base, programDir);
    // Some 4 Mi domains: the parse needs far more than the limit.
    std::string domains;
    while (domains.size() < (8u << 20))
        domains += "a,";
    WriteFile(programDir + kSettingsFileName,
              "{Extension = Signatures; Domains = (" + domains + "a);}");

    sim::HelperDriver::Options options;
    options.working_directory = base;
    options.stderr_path = scratch.path.string() + "/stderr";
    // The whole filter in 256 MiB of address space.
    sim::HelperDriver filter(
        "/bin/sh", {"-c", "ulimit -v 262144 && exec \"$0\"", programDir + "quillmate"}, options);
    EXPECT_THAT(filter.Intf().log,
                ElementsAre("* Zantrel's Quillmate filter 1.41...",
                            StartsWith("* while parsing \"" + programDir + kSettingsFileName
                                       + "\" file: memory exhausted : near \""),
                            "* Ready to receive INTF command."));
    std::filesystem::copy_file(kData + "plain-final-newline.in", base + "Queue/plain.msg");
    const sim::RequestResult result = filter.File("Queue/plain.msg");
    EXPECT_EQ(result.word, "DISCARD");
    ASSERT_EQ(result.submitted.size(), 1u);
    EXPECT_EQ(result.submitted[0].content, ReadFile(kData + "plain-final-newline.out"));
    const int status = filter.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(scratch.path / "stderr"), "");
}

} // namespace
