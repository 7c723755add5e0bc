// Runs a check in a forked child whose address space may grow only a little
// past what it holds, as under a container's memory limit: a larger
// allocation fails there with std::bad_alloc.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <exception>
#include <functional>
#include <string>

namespace zan_test {

// AddressSanitizer reserves terabytes of address space at start: under an
// address-space limit it cannot allocate at all.
constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// Runs check in a child process whose address space may grow by headroom
// bytes. Answers what check answered (empty when it held), the exception
// that escaped it, or how the child ended when it did not end normally.
inline std::string RunUnderMemoryLimit(size_t headroom, const std::function<std::string()>& check)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return "no fork";
    }
    if (child == 0) {
        ::close(channel[0]);
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t held = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
        const struct rlimit limit = {held + headroom, held + headroom};
        std::string answer = "no address-space limit";
        // An exception must not unwind into the test framework's copy in
        // the child; in the program it would end the process.
        try {
            if (pages > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0)
                answer = check();
        } catch (const std::exception& error) {
            answer = std::string("an exception escaped: ") + error.what();
        } catch (...) {
            answer = "an exception escaped";
        }
        const bool written =
            ::write(channel[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[256];
    ssize_t count;
    while ((count = ::read(channel[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<size_t>(count));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return answer + "child killed by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return answer + "child exited with " + std::to_string(WEXITSTATUS(status));
    return answer;
}

} // namespace zan_test
