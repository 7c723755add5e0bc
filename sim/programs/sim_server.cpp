// The simulated mail server's helper side, for people and demos: starts a
// filter in a base directory, sends it "INTF" and one "FILE" request per
// queued message file, and prints the conversation and every message the
// filter submitted (taking it over, as the server does).
//
//   sim_server --base DIR [--arg ARG]... HELPER QUEUED_FILE...
//
// QUEUED_FILE paths are sent as given (relative to DIR, the helper's working
// directory). Lines sent are shown as "> ", lines read as they come, each
// submitted message under "=== <name>". Exit status: 0 when the helper ended
// normally with status 0, else 1; 2 for a usage error.
#include <sys/wait.h>

#include <iostream>
#include <string>
#include <vector>

#include "foundation/exception.h"
#include "sim/helper_driver.h"

namespace {

int Usage()
{
    std::cerr << "usage: sim_server --base DIR [--arg ARG]... HELPER QUEUED_FILE...\n";
    return 2;
}

void Show(const sim::RequestResult& result)
{
    for (const sim::Submission& submission : result.submitted) {
        std::cout << "=== " << submission.name << '\n' << submission.content;
        if (!submission.content.empty() && submission.content.back() != '\n')
            std::cout << '\n';
        std::cout << "===\n";
    }
    std::cout << std::flush;
}

} // namespace

int main(int argc, char** argv)
{
    std::string base;
    std::vector<std::string> helper_arguments;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if ((argument == "--base" || argument == "--arg") && i + 1 < argc) {
            (argument == "--base" ? base : helper_arguments.emplace_back()) = argv[++i];
        } else if (argument.rfind("--", 0) == 0) {
            return Usage();
        } else {
            positional.push_back(argument);
        }
    }
    if (base.empty() || positional.empty())
        return Usage();

    sim::HelperDriver::Options options;
    options.working_directory = base;
    options.echo = &std::cout;
    try {
        sim::HelperDriver server(positional[0], helper_arguments, options);
        std::cout << "> 1 INTF 3" << std::endl;
        server.Intf();
        for (size_t i = 1; i < positional.size(); ++i) {
            std::cout << "> " << i + 1 << " FILE " << positional[i] << std::endl;
            Show(server.File(positional[i]));
        }
        const int status = server.Finish();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    } catch (const zan::Exception& error) {
        std::cerr << "sim_server: " << error.Message() << '\n';
        return 1;
    }
}
