// The floor of the meta-tag cost: bare CLI request/reply round trips on one
// logged-in session. Prints the mean time of one round trip in milliseconds.
//   cli_roundtrip <port> <user> <password> <count>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cgp/cli/cli.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: cli_roundtrip <port> <user> <password> <count>\n";
        return 2;
    }
    const int count = std::atoi(argv[4]);
    try {
        cgp::CLI session("127.0.0.1", static_cast<uint16_t>(std::atoi(argv[1])), argv[2], argv[3], 0);
        session.MainDomainName(); // warm the connection up
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
            session.MainDomainName();
        const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("%.4f\n", elapsed.count() / count);
    } catch (const zan::Exception& e) {
        std::cerr << "cli_roundtrip: " << e.Message() << "\n";
        return 1;
    }
    return 0;
}
