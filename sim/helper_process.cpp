/*
 * Runs a helper program as a child process joined to the caller by two pipes. Start builds argv
 * and the environment before fork, then points the child's stdin, stdout and optionally stderr at
 * the pipes and a file; the parent keeps the write end of input and the read end of output. Send
 * writes whole strings with SIGPIPE held off, ReadLine splits the output into lines through
 * m_buffer against a deadline, and Wait reaps the child, killing it when time runs out. The
 * destructor closes input, waits up to ten seconds and then closes output.
 */
#include "sim/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "foundation/exception.h"

namespace sim {

namespace {

int64_t NowMs()
{
    timespec now;
    // CLOCK_MONOTONIC keeps deadlines unaffected by changes to the wall clock.
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void CloseDescriptor(int& fd)
{
    if (fd >= 0)
        close(fd);
    // Resetting to -1 makes a second close harmless and lets other code test for a closed
    // descriptor with fd < 0.
    fd = -1;
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end the
// driving process. Block it on this thread for the write and swallow a
// pending one, leaving the process's signal handling alone.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // Recording whether SIGPIPE was already pending means the destructor consumes only a
        // signal raised while the guard was active.
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set, &m_old_mask);
    }
    ~SigpipeGuard()
    {
        if (!m_was_pending) {
            sigset_t pipe_set;
            sigemptyset(&pipe_set);
            sigaddset(&pipe_set, SIGPIPE);
            const timespec zero{0, 0};
            // A zero timeout takes a pending SIGPIPE off the thread without waiting; when none is
            // pending the call fails with EAGAIN and the loop ends, and only EINTR retries.
            while (sigtimedwait(&pipe_set, nullptr, &zero) == -1 && errno == EINTR) {
            }
        }
        // The old mask is restored only after the signal has been consumed, so unblocking does not
        // deliver it.
        pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
    }

private:
    sigset_t m_old_mask;
    bool m_was_pending = false;
};

} // namespace

HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const Options& options)
{
    Start(program, arguments, options);
}

HelperProcess::HelperProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    Start(program, arguments, Options());
}

HelperProcess::~HelperProcess()
{
    CloseInput();
    Wait(10000);
    CloseDescriptor(m_output);
}

void HelperProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                          const Options& options)
{
    // Everything the child needs is prepared before fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<std::string> argv_storage;
    // A relative program path means the caller's directory, not the one the
    // child is about to change to.
    std::string path = program;
    // A relative program path is made absolute against the caller's directory: "build/quillmate"
    // run from "/work" becomes "/work/build/quillmate". If getcwd fails, the path stays relative.
    if (!path.empty() && path[0] != '/') {
        char here[4096];
        if (getcwd(here, sizeof here) != nullptr)
            path = std::string(here) + "/" + path;
    }
    argv_storage.push_back(path);
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argv_storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment_storage;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The name keeps its '=', so an own entry "PATH=..." replaces only PATH and not, say,
        // PATHX.
        const std::string_view name = text.substr(0, text.find('=') + 1);
        const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                          [&name](const std::string& own) { return own.starts_with(name); });
        if (!replaced)
            environment_storage.emplace_back(text);
    }
    // Own entries are appended after the inherited ones whose names they replaced were skipped, so
    // each such name appears once.
    environment_storage.insert(environment_storage.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (std::string& entry : environment_storage)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int to_child[2];
    int from_child[2];
    // O_CLOEXEC keeps the pipe ends out of programs this or any other thread later executes; dup2
    // onto 0, 1 and 2 clears the flag in the child, so the helper keeps its standard streams.
    if (pipe2(to_child, O_CLOEXEC) != 0)
        throw zan::Exception("cannot create a pipe: " + std::string(std::strerror(errno)));
    if (pipe2(from_child, O_CLOEXEC) != 0) {
        const int error = errno;
        close(to_child[0]);
        close(to_child[1]);
        throw zan::Exception("cannot create a pipe: " + std::string(std::strerror(error)));
    }
    int error_fd = -1;
    if (!options.stderr_path.empty()) {
        error_fd = open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (error_fd < 0) {
            const int error = errno;
            for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]})
                close(fd);
            throw zan::Exception("cannot create " + options.stderr_path + ": " + std::strerror(error));
        }
    }
    // The child's ends only: ours stay blocking.
    if (options.nonblocking_input)
        fcntl(to_child[0], F_SETFL, fcntl(to_child[0], F_GETFL) | O_NONBLOCK);
    if (options.nonblocking_output)
        fcntl(from_child[1], F_SETFL, fcntl(from_child[1], F_GETFL) | O_NONBLOCK);
    // Resizing the read end resizes the whole pipe, which limits how much the helper can write
    // before its writes block or fail. On failure every descriptor opened so far is closed.
    if (options.output_pipe_size != 0 &&
        fcntl(from_child[0], F_SETPIPE_SZ, static_cast<int>(options.output_pipe_size)) < 0) {
        const int error = errno;
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1], error_fd})
            if (fd >= 0)
                close(fd);
        throw zan::Exception("cannot size the output pipe: " + std::string(std::strerror(error)));
    }
    const char* directory = options.working_directory.empty() ? nullptr : options.working_directory.c_str();
    struct sigaction pipe_action = {};
    pipe_action.sa_handler = options.ignore_sigpipe ? SIG_IGN : SIG_DFL;
    sigemptyset(&pipe_action.sa_mask);
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);

    const pid_t pid = fork();
    if (pid == 0) {
        // Any failure before exec ends the child with status 127; the parent sees this only
        // through Wait, because fork itself succeeded.
        if (dup2(to_child[0], 0) < 0 || dup2(from_child[1], 1) < 0)
            _exit(127);
        if (error_fd >= 0 && dup2(error_fd, 2) < 0)
            _exit(127);
        if (directory != nullptr && chdir(directory) != 0)
            _exit(127);
        // An ignored signal stays ignored across exec, and the signal mask
        // is kept.
        if (sigaction(SIGPIPE, &pipe_action, nullptr) != 0 ||
            sigprocmask(SIG_UNBLOCK, &pipe_set, nullptr) != 0)
            _exit(127);
        // execve does no PATH search, so argv[0] must already be the full path built above.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // errno is saved right after fork, because the close calls below may overwrite it.
    const int fork_error = errno;
    // The parent drops the child's ends. Otherwise the helper would never see end-of-input when
    // m_input closes, and ReadLine would never see end-of-output after the helper exits.
    close(to_child[0]);
    close(from_child[1]);
    if (error_fd >= 0)
        close(error_fd);
    if (pid < 0) {
        close(to_child[1]);
        close(from_child[0]);
        throw zan::Exception("cannot start " + program + ": " + std::strerror(fork_error));
    }
    m_pid = pid;
    m_input = to_child[1];
    m_output = from_child[0];
}

void HelperProcess::Send(const std::string& bytes)
{
    if (m_input < 0)
        throw zan::ConnectionResetException();
    // With SIGPIPE blocked, a write to a helper that has gone fails with an error and becomes
    // ConnectionResetException instead of ending the process.
    SigpipeGuard guard;
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(m_input, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw zan::ConnectionResetException();
        sent += size_t(n);
    }
}

void HelperProcess::CloseInput()
{
    CloseDescriptor(m_input);
}

void HelperProcess::CloseOutput()
{
    CloseDescriptor(m_output);
    // Discarding buffered bytes means the next ReadLine returns false straight away instead of
    // handing out stale lines.
    m_buffer.clear();
}

bool HelperProcess::ReadLine(std::string& line, int timeout_ms)
{
    // The deadline is fixed once per line, so many partial reads together still cannot wait longer
    // than timeout_ms.
    const int64_t deadline = NowMs() + timeout_ms;
    for (;;) {
        const size_t end = m_buffer.find('\n');
        if (end != std::string::npos) {
            line.assign(m_buffer, 0, end);
            m_buffer.erase(0, end + 1);
            return true;
        }
        if (m_buffer.size() > MaxLineLength)
            throw zan::ProtocolException("helper output line too long");
        // Once output has ended, an unterminated last fragment is returned as a line, and the call
        // after that returns false.
        if (m_output_ended || m_output < 0) {
            if (m_buffer.empty())
                return false;
            line.swap(m_buffer);
            m_buffer.clear();
            return true;
        }
        const int64_t left = deadline - NowMs();
        if (left <= 0)
            throw zan::ProtocolException("helper did not answer in time");
        pollfd waiting{m_output, POLLIN, 0};
        const int ready = poll(&waiting, 1, int(left));
        if (ready < 0 && errno != EINTR)
            throw zan::ProtocolException("cannot wait for the helper: " + std::string(std::strerror(errno)));
        // Zero means poll timed out, and EINTR also lands here; the loop then rechecks the
        // deadline and throws if it has passed.
        if (ready <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = read(m_output, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file; any other read error is also treated as the end of output.
        if (n <= 0)
            m_output_ended = true;
        else
            m_buffer.append(chunk, size_t(n));
    }
}

std::vector<std::string> HelperProcess::ReadRemainingLines()
{
    std::vector<std::string> lines;
    std::string line;
    // Stops when the output ends; a helper that keeps the pipe open without writing makes ReadLine
    // throw.
    while (ReadLine(line))
        lines.push_back(line);
    return lines;
}

size_t HelperProcess::OutputPipeCapacity() const
{
    const int capacity = m_output < 0 ? -1 : fcntl(m_output, F_GETPIPE_SZ);
    // 0 is returned when the output is closed or the size cannot be read.
    return capacity < 0 ? 0 : size_t(capacity);
}

void HelperProcess::WaitForUnreadOutput(size_t bytes, int timeout_ms)
{
    const int64_t deadline = NowMs() + timeout_ms;
    for (;;) {
        int unread = 0;
        // FIONREAD counts only bytes still in the pipe, not bytes already moved into m_buffer; the
        // loop polls once per millisecond.
        if (m_output < 0 || ioctl(m_output, FIONREAD, &unread) != 0)
            throw zan::ProtocolException("cannot see the helper's output");
        if (size_t(unread) >= bytes)
            return;
        if (NowMs() >= deadline)
            throw zan::ProtocolException("helper did not write in time");
        const timespec pause{0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

int HelperProcess::Wait(int timeout_ms)
{
    // The child is reaped only once; every later call returns the cached status.
    if (m_waited || m_pid < 0)
        return m_status;
    const int64_t deadline = NowMs() + timeout_ms;
    for (;;) {
        const pid_t done = waitpid(m_pid, &m_status, WNOHANG);
        // Zero means the child is still running. An error other than EINTR stops the wait and
        // leaves m_status as it was.
        if (done == m_pid || (done < 0 && errno != EINTR))
            break;
        if (NowMs() >= deadline) {
            kill(m_pid, SIGKILL);
            // The blocking wait after SIGKILL reaps the child, so no zombie is left and m_status
            // holds the kill status.
            while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        // No child-exit notification without a process-wide SIGCHLD
        // handler: poll gently.
        const timespec pause{0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    m_waited = true;
    return m_status;
}

} // namespace sim
