// The request loop of a helper program that the mail server starts: one
// request per line on standard input, one reply line per request on standard
// output, log lines ("* ...") in between. cgp::Helper reads and splits the
// lines, answers the protocol's own commands (intf, key, quit, crash),
// refuses malformed lines, and hands every other command to its subclass.
//
// A request runs either inline on the reading thread (the next line is read
// only after its reply is written) or, in threaded mode, on a detached thread
// of its own, with at most MaxActiveRequests in flight.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "foundation/mutex.h"
#include "foundation/noncopyable.h"

namespace cgp {

class Helper : private zan::noncopyable {
public:
    // One request as handed to RunRequest. An inline request lives on the
    // loop's stack; a threaded one is allocated by the loop and freed by its
    // thread.
    struct Request {
        uint32_t sequence;
        Helper* helper; // not owned
        std::string command; // lower-cased
        std::string parameters;
    };

    // Requests in flight at once in threaded mode; more are refused.
    static constexpr size_t MaxActiveRequests = 50;
    // Longest request line kept, far above any queue path: the rest of a
    // longer line is skipped unread into memory, and the line is answered
    // "<sequence text> FAILURE" without being echoed.
    static constexpr size_t MaxRequestLine = 64 * 1024;

    // busy_word makes the refusal prefix " <busy_word> " (" REJECTED " for
    // the external filter).
    Helper(bool threaded, const std::string& busy_word);
    virtual ~Helper();

    // The protocol version to announce; asked with the server's version.
    // Answers 3 whatever is asked.
    virtual int Intf(int version);
    // Called once, when the first "quit" arrives. Does nothing here.
    virtual void OnQuit();
    // Handles one request the subclass supports and writes its one reply
    // line itself (zan::outline), beginning with the sequence number. In
    // threaded mode it runs on a worker thread. What it throws leaves the
    // loop (inline) or ends the process (threaded).
    virtual void ProcessRequest(uint32_t sequence, const std::string& command,
                                const std::string& parameters) = 0;
    // Whether the subclass handles the (lower-cased) command.
    virtual bool IsCommandSupported(const std::string& command) = 0;

    // Reads and answers requests from standard input until it ends, or
    // until standard output has failed for good (zan::OutputFailed: the
    // reason then goes to standard error), then waits for threaded requests
    // still in flight and returns. A non-blocking standard input is waited
    // on (zan::StandardInput). Catches no exception: "crash" throws
    // zan::Exception "unhandled exception request". Call from one thread
    // only.
    void MainLoop();

    // The body of one request, shaped as a thread routine: runs
    // ProcessRequest; for a threaded helper also retires the request's
    // number and frees the record. Returns 0.
    static unsigned RunRequest(Request* request);

private:
    // Replies for a request the subclass would get; dispatches it when it
    // passes the checks.
    void HandleSubclassCommand(const std::string& sequence_text, uint32_t sequence,
                               const std::string& command, const std::string& parameters);
    void StartThreadedRequest(uint32_t sequence, const std::string& command,
                              const std::string& parameters);
    void FinishThreadedRequest(uint32_t sequence);
    void WaitForActiveRequests();

    bool m_intf_done = false;
    zan::MutexInterface m_active_lock; // guards m_active and m_active_done
    bool m_threaded;
    std::set<uint32_t> m_active;
    std::string m_busy_prefix;
    pthread_cond_t m_active_done; // signalled whenever m_active shrinks
};

} // namespace cgp
