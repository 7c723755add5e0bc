// Starts a program that loads a large file under address-space limits swept
// in small steps, to meet each step of the load that can run out of memory
// (reading the file, parsing it, building from what it holds), and checks
// that the sweep met them all.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace zan_test {

// A shell command that runs its first argument ("$0", with the rest as its
// arguments) in an address space of limit_mib MiB: for /bin/sh -c.
inline std::string UnderAddressSpaceLimit(size_t limit_mib)
{
    return "ulimit -v " + std::to_string(limit_mib * 1024) + " && exec \"$0\" \"$@\"";
}

// A list of count domain names, "d0000000, d0000001, ...": a file that
// lists a million of them (10 MB) needs a few hundred MiB to be loaded.
inline std::string DomainList(int count)
{
    std::string domains;
    char domain[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(domain, sizeof domain, "%sd%07d", i ? ", " : "", i);
        domains += domain;
    }
    return domains;
}

// How a start under one limit went.
struct LimitedStart {
    enum Outcome {
        NotStarted,  // the system could not start the program at all
        Served,      // it loaded the file and served
        Named,       // it named the file as too large for its memory
        Neither,     // it started, but did neither
    };
    size_t limit_mib;
    Outcome outcome;
    std::string near;  // the token a Named file's line is near
};

// The token a log line that begins with prefix (up to the opening quote of
// its near text) is near.
inline std::string NearToken(const std::string& line, const std::string& prefix)
{
    return line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size());
}

inline std::string Describe(const std::vector<LimitedStart>& starts)
{
    std::string text;
    for (const LimitedStart& start : starts)
        text += std::to_string(start.limit_mib) + " MiB: "
                + (start.outcome == LimitedStart::NotStarted ? "no start"
                   : start.outcome == LimitedStart::Served   ? "served"
                   : start.outcome == LimitedStart::Named    ? "named near \"" + start.near + "\""
                                                             : "neither")
                + "\n";
    return text;
}

// Starts a program under limits from from_mib up in steps of step_mib, as
// many at once as there are processors: start(limit) starts one (its object
// ends it when destroyed), finish(child, limit) checks it to its end and
// tells how it went. Ends after a round that served throughout (past the
// most the program needs) or at max_mib; answers every start's outcome.
template <typename Child>
std::vector<LimitedStart> SweepAddressSpaceLimits(
    size_t from_mib, size_t step_mib, size_t max_mib,
    const std::function<std::unique_ptr<Child>(size_t)>& start,
    const std::function<LimitedStart(Child&, size_t)>& finish)
{
    const size_t parallel = std::max(2u, std::thread::hardware_concurrency());
    std::vector<LimitedStart> starts;
    for (size_t first = from_mib; first <= max_mib; first += parallel * step_mib) {
        std::vector<std::pair<size_t, std::unique_ptr<Child>>> round;
        for (size_t limit = first; limit <= max_mib && round.size() < parallel; limit += step_mib)
            round.emplace_back(limit, start(limit));
        bool served = true;
        for (auto& [limit, child] : round) {
            starts.push_back(finish(*child, limit));
            served = served && starts.back().outcome == LimitedStart::Served;
        }
        if (served)
            break;
    }
    return starts;
}

// That the sweep met every step of the load that can run out: reading the
// file (named near no token, below every limit its parse ran out at), the
// parse (near a token) and building from it (near no token again, above
// them); that the program served once it had the memory; and that it did
// not start only below every limit it started at.
inline void ExpectEveryStepOfTheLoadMet(const std::vector<LimitedStart>& starts)
{
    size_t firstParse = SIZE_MAX;
    size_t lastParse = 0;
    size_t firstStart = SIZE_MAX;
    size_t lastNoStart = 0;
    for (const LimitedStart& start : starts) {
        if (start.outcome == LimitedStart::Named && !start.near.empty()) {
            firstParse = std::min(firstParse, start.limit_mib);
            lastParse = std::max(lastParse, start.limit_mib);
        }
        if (start.outcome == LimitedStart::NotStarted)
            lastNoStart = std::max(lastNoStart, start.limit_mib);
        else
            firstStart = std::min(firstStart, start.limit_mib);
    }
    const auto namedWithoutToken = [&](bool beforeParse) {
        return std::any_of(starts.begin(), starts.end(), [&](const LimitedStart& start) {
            return start.outcome == LimitedStart::Named && start.near.empty()
                   && (beforeParse ? start.limit_mib < firstParse : start.limit_mib > lastParse);
        });
    };
    EXPECT_LT(lastNoStart, firstStart) << Describe(starts);
    EXPECT_NE(firstParse, SIZE_MAX) << "no limit ran out in the parse\n" << Describe(starts);
    EXPECT_TRUE(namedWithoutToken(true)) << "no limit ran out reading the file\n" << Describe(starts);
    EXPECT_TRUE(namedWithoutToken(false)) << "no limit ran out after the parse\n" << Describe(starts);
    EXPECT_TRUE(!starts.empty() && starts.back().outcome == LimitedStart::Served) << Describe(starts);
}

} // namespace zan_test
