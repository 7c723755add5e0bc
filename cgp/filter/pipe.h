// New messages for the mail server, handed over as files in "Submitted/"
// below the working directory (the server's base directory). A message is
// written under a unique name ending ".tmp"; Commit appends ".sub", and only
// then does the server take the file (and own it).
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
    // threads, processes and files already there) and returns its name.
    // Returns "" when no file could be created (no "Submitted" directory,
    // no permission, no space...). Thread-safe.
    static std::string CreateTempFile();

    // Flushes the file's data to disk, renames name to name + ".sub", which
    // hands it to the server, and flushes the directory. False when the file
    // cannot be flushed or renamed (it then keeps its name), or when the
    // directory cannot be opened or flushed after the rename: the file is
    // then the server's already, but may not survive a crash. Thread-safe.
    static bool Commit(const std::string& name);

    // Writes the envelope and message into a new temporary file and commits
    // it. False on any failure; no file of it remains then, unless it was
    // handed over and only the directory flush failed (as for Commit).
    // Thread-safe.
    static bool Submit(const std::string& return_path, const std::set<zan::string>& recipients,
                       const std::string& message);

    // Flushes a directory to disk; true when that worked.
    using DirectorySync = bool (*)(const std::string& directory);
    // For tests: replaces the directory flush after a rename (to play a
    // failing disk); nullptr restores the real one. Not while committing.
    static void SetDirectorySyncForTesting(DirectorySync sync);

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
