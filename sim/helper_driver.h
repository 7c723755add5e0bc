// The simulated mail server's side of the helper protocol. It starts a
// helper program (a filter) in the server's base directory, sends numbered
// requests ("INTF", "FILE <path>", ...), reads exactly one reply line per
// request while collecting the "* " log lines written before it, and after
// each request takes over the new ".sub" files in "Submitted/" as the server
// does: reads them and removes them.
//
//     sim::HelperDriver server("build/quillmate", {}, {.working_directory = base});
//     server.Intf();                                 // "1 INTF 3"
//     std::string queued = server.Enqueue("a@b.c", {"d@e.f"}, "Subject: x\n\nbody\n");
//     sim::RequestResult r = server.File(queued);    // "2 FILE Queue/1.msg"
//     // r.word == "DISCARD", r.submitted[0].content == "Return-Path: ..."
//     int status = server.Finish();                  // closes input, waits
//
// Sequence numbers count from 1 per driver. Not thread-safe: one thread
// drives one helper, one request at a time, as the server does.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/helper_process.h"

namespace sim {

// A ".sub" file the helper handed over.
struct Submission {
    std::string name;    // relative to the base directory: "Submitted/....tmp.sub"
    std::string content; // the whole file
};

// What one request was answered, as the server sees it.
struct RequestResult {
    uint32_t sequence = 0;
    std::string reply; // the whole reply line
    // The reply's first word after the sequence number ("OK", "DISCARD",
    // "ERROR", "REJECTED", "ADDHEADER", "FAILURE", "INTF"), and what follows
    // it (a quoted text stays quoted and escaped, as sent).
    std::string word;
    std::string text;
    std::vector<std::string> log;      // "* " lines read before the reply
    std::vector<std::string> other;    // any other line read before it
    std::vector<Submission> submitted; // new ".sub" files, by name
};

class HelperDriver {
public:
    struct Options {
        // The server's base directory: the helper's working directory, the
        // home of "Submitted/" and of the queue files made by Enqueue. Empty
        // means the current directory.
        std::string working_directory;
        // Receives the helper's standard error; empty: inherited.
        std::string stderr_path;
        // When set, every line read from the helper is echoed here as the
        // server's log would record it.
        std::ostream* echo = nullptr;
        // Longest wait for one reply line (a hung helper fails the request).
        int timeout_ms = HelperProcess::DefaultTimeoutMs;
        // Added to the helper's environment (see HelperProcess::Options).
        std::vector<std::string> environment = {};
    };

    // Starts the helper (see HelperProcess). Throws zan::Exception when it
    // cannot be started.
    HelperDriver(const std::string& program, const std::vector<std::string>& arguments,
                 const Options& options);
    // Ends the conversation like Finish when it was not called.
    ~HelperDriver();

    // Sends "<n> INTF <version>".
    RequestResult Intf(int version = 3);
    // Sends "<n> FILE <path>".
    RequestResult File(const std::string& path);
    // Sends "<n> <command and parameters>" and reads its reply.
    // Throws zan::ConnectionResetException when the helper's output ends
    // before the reply (it died or exited), zan::ProtocolException when no
    // reply arrives in time.
    RequestResult Request(const std::string& command_and_parameters);

    // Writes a new queued message file "Queue/<n>.msg" (n: the first free
    // number) under the base directory
    // (the directory is made when missing): "P I 000000 <return path>", one
    // "R W 000000 <recipient>" per recipient, an empty line, then the message as
    // given. Returns its path relative to the base directory. Throws
    // zan::Exception when it cannot be written.
    std::string Enqueue(const std::string& return_path, const std::vector<std::string>& recipients,
                        const std::string& message);

    // Ends the conversation: closes the helper's input, reads what it still
    // writes (into TrailingLines), waits for it to exit and returns its wait
    // status (waitpid's form); a helper that has not ended within the time
    // limit is killed. Later calls return the same status.
    int Finish();
    const std::vector<std::string>& TrailingLines() const { return m_trailing; }

    // Every "* " log line read so far, in order.
    const std::vector<std::string>& Log() const { return m_log; }

private:
    std::vector<Submission> TakeSubmitted();
    std::string BasePath(const std::string& relative) const;

    Options m_options;
    HelperProcess m_process;
    uint32_t m_next_sequence = 1;
    uint32_t m_next_queue_number = 1;
    std::vector<std::string> m_log;
    std::vector<std::string> m_trailing;
    bool m_finished = false;
    int m_status = 0;
};

} // namespace sim
