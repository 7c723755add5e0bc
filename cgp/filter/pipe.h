// New messages for the mail server, handed over as files in "Submitted/"
// below the working directory (the server's base directory). A message is
// written under a unique name ending ".tmp"; Commit appends ".sub", and only
// then does the server take the file (and own it). Several processes may
// share "Submitted/": no name is used twice while its file is there, and
// no commit replaces another file (a commit whose ".sub" name another
// process has taken goes to a fresh name instead).
//
// A submission file: "Return-Path: <return path>", one "Envelope-To: <r>"
// per recipient, then the message (headers, empty line, body); LF line ends.
#pragma once

#include <set>
#include <string>

#include "foundation/mutex.h"
#include "foundation/outline.h"
#include "foundation/string.h"

namespace cgp {

class Pipe {
public:
    Pipe() = delete;

    // Serialises the unique-name counter (and the creation of the file that
    // a name stands for). Built on first use, never destroyed.
    static zan::MutexInterface& UniqueIDMutex();

    // Creates a new empty file "Submitted/zantrelmailer_<time>_<count>.tmp"
    // that did not exist before (exclusive creation: unique against other
    // threads, processes and files already there), skipping a name whose
    // ".sub" exists, and returns its name. Returns "" when no file could be
    // created (no "Submitted" directory, no permission, no space...).
    // Thread-safe.
    static std::string CreateTempFile();

    // Flushes the file's data to disk, opens its directory, renames name to
    // name + ".sub", which hands it to the server, and flushes the directory
    // (a file system that cannot flush directories counts as flushed).
    // Never replaces an existing ".sub": when another file holds that name
    // (a process drawing the same names committed it), the file is renamed
    // to a fresh name of the same form, "Submitted/zantrelmailer_<time>_
    // <count>.tmp.sub", within a bounded number of tries. False, with the
    // file keeping its name, when it cannot be flushed, the directory cannot
    // be opened, every name tried is taken, or a name cannot be given. False
    // too when the directory flush fails after the rename: the file is then
    // the server's already, but may not survive a crash. Thread-safe.
    static bool Commit(const std::string& name);

    // Writes the envelope and message into a new temporary file and commits
    // it. False on any failure; no file of it remains then, unless it was
    // handed over and only the directory flush failed (as for Commit).
    // Thread-safe.
    static bool Submit(const std::string& return_path, const std::set<zan::string>& recipients,
                       const std::string& message);

    // The calls a commit makes on the directory: open for the flush, and
    // flush; each answers as open(2) and fsync(2) do (-1 and errno).
    struct DirectorySyncCalls {
        int (*open)(const char* directory);
        int (*sync)(int descriptor);
    };
    // For tests: replaces those calls (to play an unreadable directory or a
    // failing disk); nullptr restores the real ones. Not while committing.
    static void SetDirectorySyncForTesting(const DirectorySyncCalls* calls);

    // A unique Message-ID: "<" time "." count "@zantrelmailer>". Thread-safe.
    static std::string NewMessageID();

    // Prints the envelope lines; refers to its arguments, so it must not
    // outlive them (build it around one write).
    class Envelope : public zan::ostream_func {
    public:
        Envelope(const std::string& return_path, const std::set<zan::string>& recipients)
            : m_return_path(return_path), m_recipients(recipients)
        {
        }
        std::ostream& operator()(std::ostream& out) const override;

    private:
        const std::string& m_return_path;
        const std::set<zan::string>& m_recipients;
    };

    // Prints a simple header block (Message-ID, From, To, Subject and the
    // current local Date with its zone) followed by two empty lines. Refers
    // to its arguments, like Envelope.
    class Headers : public zan::ostream_func {
    public:
        Headers(const std::string& message_id, const std::string& from, const std::string& to,
                const std::string& subject)
            : m_message_id(message_id), m_from(from), m_to(to), m_subject(subject)
        {
        }
        std::ostream& operator()(std::ostream& out) const override;

    private:
        const std::string& m_message_id;
        const std::string& m_from;
        const std::string& m_to;
        const std::string& m_subject;
    };
};

} // namespace cgp
