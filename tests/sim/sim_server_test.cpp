// The simulated mail server as a program: what it says when a path it is
// given leads nowhere, and its diff of each new message against its queued
// original.
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/helper_process.h"
#include "tests/cgp/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Both programs are taken from the build tree. The filter is copied into each test's base rather
// than run in place.
const std::string kSimServer = TEST_BINARY_DIR "/sim/sim_server";
const std::string kFilter = TEST_BINARY_DIR "/app/quillmate";

// status is the raw wait status, decoded with the W* macros. output is stdout rejoined with a "\n"
// after each line, and errors is the whole stderr file.
struct Outcome {
    int status = 0;
    std::string output;
    std::string errors;
};

// Runs sim_server with arguments in the directory here.
Outcome RunSimServer(const fs::path& here, const std::vector<std::string>& arguments)
{
    // The child runs with here as its current directory, and its stderr goes to here/stderr, read
    // back once it has exited.
    const std::string errors = (here / "stderr").string();
    sim::HelperProcess process(kSimServer, arguments, {here.string(), errors});
    // Closing input first means the program never waits on stdin. Reading everything before Wait
    // keeps it from blocking on a full output pipe.
    process.CloseInput();
    Outcome run;
    for (const std::string& line : process.ReadRemainingLines())
        run.output += line + "\n";
    run.status = process.Wait();
    run.errors = zan_test::ReadFile(errors);
    return run;
}

// A base directory "base" in the scratch directory, the filter in its
// "Quillmate/" with a footer, and one queued message.
void MakeBase(const zan_test::TempDir& scratch)
{
    fs::create_directories(scratch.path / "base/Quillmate");
    fs::create_directories(scratch.path / "base/Queue");
    // The copy at base/Quillmate/quillmate is what the unresolved-path case points the user to,
    // and what the diff test runs.
    fs::copy_file(kFilter, scratch.path / "base/Quillmate/quillmate");
    // The diff test expects this footer appended to the plain-text body.
    scratch.Write("base/Quillmate/text-plain.footer", "-- \nthe footer\n");
    scratch.Write("base/Queue/1.msg", "P I 000000 <a@example.test>\nR W 000000 <b@example.net>\n\n"
                                      "Subject: hello\n\nthe body\n");
}

TEST(SimServer, NamesWhatIsMissingBeforeStartingTheFilter)
{
    zan_test::TempDir scratch;
    MakeBase(scratch);
    const std::string here = scratch.path.string();
    // Paths are taken from the scratch directory, where sim_server runs. In every case it must
    // stop with status 2 before starting the filter.
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {"no base directory", {"--base", "nowhere", kFilter, "Queue/1.msg"},
         "sim_server: base directory nowhere: No such file or directory\n"},
        {"a file for base directory", {"--base", "base/Queue/1.msg", kFilter, "Queue/1.msg"},
         "sim_server: base directory base/Queue/1.msg: not a directory\n"},
        {"no filter program", {"--base", "base", "bin/quillmate", "Queue/1.msg"},
         "sim_server: filter program bin/quillmate: No such file or directory (taken relative to the "
         "current directory, " + here + ")\n"},
        // Named from the base directory instead of the current one.
        {"a filter path that does not resolve", {"--base", "base", "Quillmate/quillmate", "Queue/1.msg"},
         "sim_server: filter program Quillmate/quillmate: No such file or directory (taken relative to the "
         "current directory, " + here + "); base/Quillmate/quillmate exists: name it from the current "
         "directory\n"},
        {"a directory for filter", {"--base", "base", "base/Quillmate", "Queue/1.msg"},
         "sim_server: filter program base/Quillmate: not a regular file\n"},
    };
    // SCOPED_TRACE labels any failure with the case's description.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome run = RunSimServer(scratch.path, c.arguments);
        EXPECT_EQ(run.errors, c.error);
        EXPECT_EQ(run.output, "");  // nothing was started, nothing sent
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << run.status;
    }
}

TEST(SimServer, ShowsEachNewMessageAsADiffAgainstItsOriginal)
{
    zan_test::TempDir scratch;
    MakeBase(scratch);
    // The filter is named from the current directory, which the cases above show is how the path
    // is resolved.
    const Outcome run = RunSimServer(scratch.path, {"--base", "base", "--diff", "base/Quillmate/quillmate", "Queue/1.msg"});
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    // After the DISCARD reply, each submitted file is introduced by "===" and then diffed: "---"
    // is the queued original and "+++" the new file. Removed lines start with "-", added lines
    // with "+", and unchanged lines with a space.
    EXPECT_THAT(run.output, HasSubstr("2 DISCARD\n=== Submitted/"));
    EXPECT_THAT(run.output, HasSubstr("\n--- Queue/1.msg\n+++ Submitted/"));
    // The envelope and its blank line are replaced by Return-Path and Envelope-To headers plus the
    // filter's own marker header. "Subject" stays as an unchanged line.
    EXPECT_THAT(run.output, HasSubstr("\n-P I 000000 <a@example.test>\n-R W 000000 <b@example.net>\n-\n"
                                      "+Return-Path: a@example.test\n+Envelope-To: b@example.net\n"
                                      "+X-ZevAvizadi: Zantrel's Quillmate filter\n Subject: hello\n"));
    // After the unchanged body, the filter adds a blank line and the footer's two lines.
    EXPECT_THAT(run.output, HasSubstr("\n the body\n+\n+-- \n+the footer\n"));
}

} // namespace
