// The simulated mail server's helper side, for people and demos: starts a
// filter in a base directory, sends it "INTF" and one "FILE" request per
// queued message file, and prints the conversation and every message the
// filter submitted (taking it over, as the server does).
//
//   sim_server --base DIR [--diff] [--arg ARG]... HELPER QUEUED_FILE...
//
// HELPER is taken relative to the current directory, QUEUED_FILE paths are
// sent as given (relative to DIR, the helper's working directory). Lines sent
// are shown as "> ", lines read as they come, each submitted message under
// "=== <name>"; with --diff as a unified diff against its queued file
// instead. Exit status: 0 when the helper ended normally with status 0, else
// 1; 2 for a usage error or a missing base directory or helper.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "sim/helper_driver.h"

namespace {

int Usage()
{
    std::cerr << "usage: sim_server --base DIR [--diff] [--arg ARG]... HELPER QUEUED_FILE...\n";
    return 2;
}

std::string CurrentDirectory()
{
    char here[4096];
    return getcwd(here, sizeof here) != nullptr ? here : ".";
}

// What keeps the helper from starting, or empty. Without this a missing
// directory or program shows only as the helper's output ending at once.
std::string MissingPath(const std::string& base, const std::string& helper)
{
    struct stat info {};
    if (stat(base.c_str(), &info) != 0)
        return "base directory " + base + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode))
        return "base directory " + base + ": not a directory";
    if (stat(helper.c_str(), &info) != 0) {
        std::string error = "filter program " + helper + ": " + std::strerror(errno)
                            + " (taken relative to the current directory, " + CurrentDirectory() + ")";
        struct stat in_base {};
        if (helper[0] != '/' && stat((base + "/" + helper).c_str(), &in_base) == 0)
            error += "; " + base + "/" + helper + " exists: name it from the current directory";
        return error;
    }
    if (!S_ISREG(info.st_mode))
        return "filter program " + helper + ": not a regular file";
    if (access(helper.c_str(), X_OK) != 0)
        return "filter program " + helper + ": not executable: " + std::strerror(errno);
    return {};
}

// Prints "diff -u" of the queued file against the submitted message; false
// when diff cannot be run.
bool ShowDiff(const std::string& queued_path, const std::string& queued, const sim::Submission& submission)
{
    char temporary[] = "/tmp/sim_server.XXXXXX";
    const int fd = mkstemp(temporary);
    if (fd < 0)
        return false;
    close(fd);
    std::ofstream(temporary, std::ios::binary) << submission.content;
    const char* argv[] = {"diff", "-u", "--label", queued.c_str(), "--label", submission.name.c_str(),
                          queued_path.c_str(), temporary, nullptr};
    std::cout << std::flush;
    pid_t pid = 0;
    int status = 0;
    const bool ran = posix_spawnp(&pid, "diff", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0
                     && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) <= 1;
    unlink(temporary);
    return ran;
}

void Show(const sim::RequestResult& result, const std::string& base, const std::string& queued, bool diff)
{
    for (const sim::Submission& submission : result.submitted) {
        std::cout << "=== " << submission.name << '\n';
        const bool shown = diff && ShowDiff(queued[0] == '/' ? queued : base + "/" + queued, queued, submission);
        if (diff && !shown)
            std::cout << "sim_server: cannot run diff; the new message as it is:\n";
        if (!shown) {
            std::cout << submission.content;
            if (!submission.content.empty() && submission.content.back() != '\n')
                std::cout << '\n';
        }
        std::cout << "===\n";
    }
    std::cout << std::flush;
}

} // namespace

int main(int argc, char** argv)
{
    std::string base;
    bool diff = false;
    std::vector<std::string> helper_arguments;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--base" || argument == "--arg") && i + 1 < argc) {
            (argument == "--base" ? base : helper_arguments.emplace_back()) = argv[++i];
        } else if (argument == "--diff") {
            diff = true;
        } else if (argument.rfind("--", 0) == 0) {
            return Usage();
        } else {
            positional.push_back(argument);
        }
    }
    if (base.empty() || positional.empty())
        return Usage();
    if (const std::string missing = MissingPath(base, positional[0]); !missing.empty()) {
        std::cerr << "sim_server: " << missing << '\n';
        return 2;
    }

    sim::HelperDriver::Options options;
    options.working_directory = base;
    options.echo = &std::cout;
    try {
        sim::HelperDriver server(positional[0], helper_arguments, options);
        std::cout << "> 1 INTF 3" << std::endl;
        server.Intf();
        for (size_t i = 1; i < positional.size(); ++i) {
            std::cout << "> " << i + 1 << " FILE " << positional[i] << std::endl;
            Show(server.File(positional[i]), base, positional[i], diff);
        }
        const int status = server.Finish();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    } catch (const zan::Exception& error) {
        std::cerr << "sim_server: " << error.Message() << '\n';
        return 1;
    }
}
