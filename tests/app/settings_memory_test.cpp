// The filter started with a settings file too large for its memory: the
// load fails as for any settings file that does not load (the parser says
// why), and the filter serves with the meta-tags off instead of ending;
// whichever step of the load runs out, reading the file, parsing it or
// taking in what it holds.
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/settings.h"
#include "foundation/des_cipher.h"
#include "foundation/exception.h"
#include "sim/cli_server.h"
#include "sim/helper_driver.h"
#include "tests/app/scratch.h"
#include "tests/cgp/memory_limit.h"
#include "tests/cgp/memory_sweep.h"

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

TEST(SettingsMemory, AtEveryLimitTheFilterServesOrNamesTheSettingsFile)
{
    if (zan_test::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    zan_test::TempDir scratch;
    const std::string root = scratch.path.string() + "/";
    const std::string programDir = root + "program/";
    LayOutFilter(root + "unused/", programDir);
    sim::CLIServerConfig config;
    config.accounts["postmaster"].password = "secret";
    sim::CLIServer cli(config);
    // A million domains (10 MB): loaded, the filter holds its own copy of
    // them; the load needs a few hundred MiB in all.
    const zan::des_cipher cipher(SettingsKeyText());
    const std::string settings = "{CLIIp = 127.0.0.1; CLIPort = " + std::to_string(cli.Port())
                                 + "; CLIUsername = postmaster; CLIPassword = \""
                                 + StorePassword(cipher, "secret") + "\"; Extension = Signatures; Domains = ("
                                 + zan_test::DomainList(1000000) + ");}";
    WriteFile(programDir + kSettingsFileName, settings);
    const std::string exhausted =
        "* while parsing \"" + programDir + kSettingsFileName + "\" file: memory exhausted : near \"";

    using zan_test::LimitedStart;
    const std::function<std::unique_ptr<sim::HelperDriver>(size_t)> start = [&](size_t limit) {
        const std::string base = root + "base" + std::to_string(limit) + "/";
        std::filesystem::create_directories(base + "Settings");
        std::filesystem::create_directories(base + "Queue");
        WriteFile(base + "Settings/Main.settings", "{ DomainName = Example.Test; }");
        std::filesystem::copy_file(kData + "plain-final-newline.in", base + "Queue/plain.msg");
        sim::HelperDriver::Options options;
        options.working_directory = base;
        options.stderr_path = base + "stderr";
        return std::make_unique<sim::HelperDriver>(
            "/bin/sh", std::vector<std::string>{"-c", zan_test::UnderAddressSpaceLimit(limit),
                                                programDir + "quillmate"},
            options);
    };
    const std::function<LimitedStart(sim::HelperDriver&, size_t)> finish = [&](sim::HelperDriver& filter,
                                                                              size_t limit) {
        const std::string at = "under " + std::to_string(limit) + " MiB";
        const std::string errors = root + "base" + std::to_string(limit) + "/stderr";
        std::vector<std::string> log;
        sim::RequestResult result;
        try {
            log = filter.Intf().log;
            result = filter.File("Queue/plain.msg");
        } catch (const zan::Exception&) {
            // Ended before it answered: only a program the system could not
            // start at all may.
            const int status = filter.Finish();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127 && filter.Log().empty()
                        && ReadFile(errors).find("error while loading shared libraries") != std::string::npos)
                << at << ": status " << status << "\n" << ReadFile(errors);
            return LimitedStart{limit, LimitedStart::NotStarted, ""};
        }
        // Either the whole file was taken in (the meta-tags are on), or the
        // file is named and the filter serves without it.
        const bool served = log.size() == 3 && log[1] == "* Signatures extension enabled.";
        const bool named = log.size() == 3 && log[1].rfind(exhausted, 0) == 0;
        EXPECT_TRUE(served || named) << at << ":\n" << testing::PrintToString(log);
        EXPECT_EQ(result.word, "DISCARD") << at;
        EXPECT_EQ(result.submitted.size(), 1u) << at;
        if (named && result.submitted.size() == 1) {
            EXPECT_EQ(result.submitted[0].content, ReadFile(kData + "plain-final-newline.out")) << at;
        }
        const int status = filter.Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << at << ": status " << status;
        EXPECT_EQ(ReadFile(errors), "") << at;
        if (!named)
            return LimitedStart{limit, served ? LimitedStart::Served : LimitedStart::Neither, ""};
        return LimitedStart{limit, LimitedStart::Named, zan_test::NearToken(log[1], exhausted)};
    };
    // Steps well below the file's size, so that reading it runs out at some
    // limit too.
    const std::vector<LimitedStart> starts =
        zan_test::SweepAddressSpaceLimits<sim::HelperDriver>(8, 4, 1024, start, finish);
    zan_test::ExpectEveryStepOfTheLoadMet(starts);
}

} // namespace
