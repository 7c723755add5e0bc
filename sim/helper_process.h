// A helper program run as the mail server runs it: a child process with a
// given working directory, its standard input and output on pipes. The raw
// layer under sim::HelperDriver; tests of the request loop use it directly
// to send arbitrary bytes and read single lines.
//
// Not thread-safe: one thread drives one HelperProcess.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "foundation/noncopyable.h"

namespace sim {

class HelperProcess : private zan::noncopyable {
public:
    struct Options {
        // Directory the child starts in; empty keeps the caller's.
        std::string working_directory;
        // File that receives the child's standard error (created or
        // truncated); empty lets the child inherit ours.
        std::string stderr_path;
        // The child's ends of its standard input and output pipes are
        // non-blocking, as a server may hand them over.
        bool nonblocking_input = false;
        bool nonblocking_output = false;
        // The child starts with SIGPIPE ignored, as under a parent that
        // ignores it; otherwise at its default (the signal ends the child)
        // and unblocked, as under a parent that leaves it alone.
        bool ignore_sigpipe = false;
        // When not 0, the capacity asked for the child's standard output
        // pipe (the kernel rounds it up to whole pages). One page makes a
        // pipe that holds exactly that many bytes of small writes: the
        // child's next write then waits for the reader, at a known line.
        size_t output_pipe_size = 0;
        // "NAME=value" entries the child's environment gets on top of ours
        // (one of the same name replaced).
        std::vector<std::string> environment = {};
    };

    // Starts program (a path, relative to the current directory; no PATH
    // search) with arguments (argv[1]...).
    // Throws zan::Exception when the pipes or the process cannot be made;
    // a program that cannot be executed exits with status 127.
    HelperProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const Options& options);
    HelperProcess(const std::string& program, const std::vector<std::string>& arguments = {});
    // Closes its standard input, waits up to 10 seconds for it to end, then
    // kills it.
    ~HelperProcess();

    // Writes bytes to the child's standard input as they are (no line end
    // added). Throws zan::ConnectionResetException when the child no longer
    // reads (input closed or process gone).
    void Send(const std::string& bytes);
    // Send(line + "\n").
    void SendLine(const std::string& line) { Send(line + "\n"); }
    // Closes the child's standard input: the end of the conversation.
    void CloseInput();
    // Closes our end of the child's standard output, unread lines with it:
    // the reader goes away. ReadLine then answers false.
    void CloseOutput();

    // Reads one line of the child's output, without its LF (a CR before it
    // is kept). False when the output ended first (a last unterminated piece
    // is returned as a line first). Throws zan::ProtocolException when no
    // line arrives within timeout_ms, or the line passes MaxLineLength.
    bool ReadLine(std::string& line, int timeout_ms = DefaultTimeoutMs);
    // ReadLine until the output ends: every line still to come.
    std::vector<std::string> ReadRemainingLines();

    // The capacity of the child's standard output pipe, in bytes.
    size_t OutputPipeCapacity() const;
    // Waits until the child's standard output pipe holds at least bytes not
    // yet read (nothing is read). Throws zan::ProtocolException when that
    // does not happen within timeout_ms or our end is closed.
    void WaitForUnreadOutput(size_t bytes, int timeout_ms = DefaultTimeoutMs);

    // Waits for the child to end (up to timeout_ms; then kills it) and
    // returns its wait status (as waitpid gives it). Idempotent.
    int Wait(int timeout_ms = DefaultTimeoutMs);

    pid_t Pid() const { return m_pid; }

    // Generous: a helper under a sanitizer on a loaded machine is slow, and
    // only a hung helper should ever reach it.
    static constexpr int DefaultTimeoutMs = 30000;
    // A reply or log line longer than this is a broken helper, not a reply.
    static constexpr size_t MaxLineLength = 1 << 20;

private:
    void Start(const std::string& program, const std::vector<std::string>& arguments,
               const Options& options);

    pid_t m_pid = -1;
    int m_input = -1;  // write end of the child's standard input
    int m_output = -1; // read end of the child's standard output
    std::string m_buffer; // output read but not yet returned
    bool m_output_ended = false;
    bool m_waited = false;
    int m_status = 0;
};

} // namespace sim
