// End-to-end benchmark driver. Two modes:
//
//   e2e_bench helper <label> <base-dir> <message-list> -- <program> [args...]
//     Starts <program> as the simulated server starts a helper, with <base-dir> as working directory,
//     sends "INTF", then one "FILE" request per message path listed in
//     <message-list> (one path per line, relative to <base-dir> or
//     absolute) and waits for each reply before the next request, as the
//     server does. "* " log lines are skipped.
//
//   e2e_bench command <label> <base-dir> <message-list> -- <program> [args...]
//     Runs <program> [args...] once per message, with {} in the arguments
//     replaced by a scratch copy of the message without its
//     envelope lines (the copy is made outside the timed span).
//
// Prints one tab-separated line: label, messages, MB, seconds, messages/s,
// MB/s, median ms, 99th percentile ms, peak resident KB, and the reply
// counts. New ".sub" files in <base-dir>/Submitted are removed between
// requests, outside the timed span, so the directory stays small.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sim/helper_process.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> ReadList(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

long long FileSize(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_size : 0;
}

void CleanSubmitted(const std::string& base)
{
    const std::string dir = base + "/Submitted";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sub") == 0)
            unlink((dir + "/" + name).c_str());
    }
    closedir(d);
}

struct Result {
    std::vector<double> latencies_ms;
    double seconds = 0;
    long peak_kb = 0;
    int ok = 0, discard = 0, other = 0;
};

// Peak resident memory of a running process, from the kernel's high-water
// mark; read before the process ends.
long PeakResidentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

bool RunHelper(const std::string& base, const std::vector<std::string>& messages,
               char** argv, Result& result)
{
    std::vector<std::string> arguments;
    for (char** arg = argv + 1; *arg; ++arg)
        arguments.emplace_back(*arg);
    sim::HelperProcess helper(argv[0], arguments, {base, base + "/helper-stderr.log"});

    auto ask = [&](const std::string& sequence, const std::string& request, std::string& reply) {
        helper.SendLine(sequence + " " + request);
        while (helper.ReadLine(reply, 600000)) {
            if (reply.rfind(sequence + " ", 0) == 0)
                return true;
        }
        return false;
    };

    std::string reply;
    if (!ask("1", "INTF 3", reply))
        return false;
    Clock::duration total{};
    for (size_t i = 0; i < messages.size(); ++i) {
        const std::string sequence = std::to_string(i + 2);
        const auto start = Clock::now();
        if (!ask(sequence, "FILE " + messages[i], reply)) {
            std::cerr << "e2e_bench: helper ended early\n";
            return false;
        }
        const auto elapsed = Clock::now() - start;
        total += elapsed;
        result.latencies_ms.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
        const std::string verdict = reply.substr(sequence.size() + 1);
        if (verdict.rfind("DISCARD", 0) == 0)
            ++result.discard;
        else if (verdict.rfind("OK", 0) == 0)
            ++result.ok;
        else
            ++result.other;
        CleanSubmitted(base);
    }
    result.seconds = std::chrono::duration<double>(total).count();
    result.peak_kb = PeakResidentKb(helper.Pid());
    helper.CloseInput();
    helper.Wait();
    return true;
}

bool RunPerMessage(const std::string& base, const std::vector<std::string>& messages,
                   char** argv, Result& result)
{
    const std::string scratch = base + "/bench-scratch.msg";
    Clock::duration total{};
    for (const auto& message : messages) {
        const std::string source = message[0] == '/' ? message : base + "/" + message;
        {
            // A tool outside the server sees the message without the
            // server's envelope lines.
            std::ifstream in(source, std::ios::binary);
            std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
            std::string line;
            while (std::getline(in, line) && !line.empty()) {
            }
            out << in.rdbuf();
        }
        std::vector<std::string> words;
        for (char** arg = argv; *arg; ++arg) {
            std::string word = *arg;
            const size_t at = word.find("{}");
            if (at != std::string::npos)
                word.replace(at, 2, scratch);
            words.push_back(word);
        }
        const long long size_before = FileSize(scratch);
        std::vector<char*> args;
        for (auto& word : words)
            args.push_back(word.data());
        args.push_back(nullptr);

        const auto start = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp(args[0], args.data());
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const auto elapsed = Clock::now() - start;
        total += elapsed;
        result.latencies_ms.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
        result.peak_kb = std::max(result.peak_kb, usage.ru_maxrss);
        // A tool that exits 0 without touching the message did no work.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && FileSize(scratch) != size_before)
            ++result.ok;
        else
            ++result.other;
    }
    unlink(scratch.c_str());
    result.seconds = std::chrono::duration<double>(total).count();
    return true;
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
    return values[index];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 7 || std::strcmp(argv[5], "--") != 0) {
        std::cerr << "usage: e2e_bench helper|command <label> <base-dir> <message-list> -- "
                     "<program> [args...]\n";
        return 2;
    }
    const std::string mode = argv[1], label = argv[2], base = argv[3];
    const auto messages = ReadList(argv[4]);
    long long bytes = 0;
    for (const auto& message : messages)
        bytes += FileSize(message[0] == '/' ? message : base + "/" + message);

    Result result;
    const bool ran = mode == "helper" ? RunHelper(base, messages, argv + 6, result)
                                      : RunPerMessage(base, messages, argv + 6, result);
    if (!ran) {
        std::cerr << "e2e_bench: " << label << " failed\n";
        return 1;
    }
    const double mb = bytes / 1e6;
    std::printf("%s\t%zu\t%.1f\t%.3f\t%.1f\t%.1f\t%.3f\t%.3f\t%ld\tok=%d discard=%d other=%d\n",
                label.c_str(), messages.size(), mb, result.seconds,
                messages.size() / std::max(result.seconds, 1e-9), mb / std::max(result.seconds, 1e-9),
                Percentile(result.latencies_ms, 0.5), Percentile(result.latencies_ms, 0.99),
                result.peak_kb, result.ok, result.discard, result.other);
    return 0;
}
