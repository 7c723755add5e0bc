// The simulated CLI server as a program, for demonstrations and benchmarks:
//   sim_cli --data FILE [--port N]
// Serves 127.0.0.1:N (default 1106; 0 picks a free port), prints the port
// it listens on and runs until SIGINT or SIGTERM. The data file format is
// described in sim/cli_server.h.
#include "sim/cli_server.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

int main(int argc, char** argv)
{
    std::string data;
    long port = 1106;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--data" && i + 1 < argc) {
            data = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            usage = usage || *end != '\0' || port < 0 || port > 65535;
        } else {
            usage = true;
        }
    }
    if (usage || data.empty()) {
        std::fprintf(stderr, "usage: sim_cli --data FILE [--port N]\n");
        return 2;
    }
    auto config = sim::LoadCLIServerConfig(data);
    if (!config) {
        std::fprintf(stderr, "sim_cli: cannot read %s as a data-set dictionary\n", data.c_str());
        return 1;
    }
    config->record = false;

    // Block the stop signals before any thread starts, then wait for one.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        // Moved: a copy of a large data file's tables could run out of memory.
        sim::CLIServer server(std::move(*config), static_cast<uint16_t>(port));
        std::printf("sim_cli: listening on 127.0.0.1:%u\n", server.Port());
        std::fflush(stdout);
        int signal = 0;
        sigwait(&stop, &signal);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sim_cli: cannot listen on port %ld: %s\n", port, e.what());
        return 1;
    }
    return 0;
}
