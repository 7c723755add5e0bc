// The request loop turned into an external message filter of the mail
// server: it accepts only "FILE <path>" requests, checks the queued message
// file, asks the subclass for a verdict (ProcessMessage) and writes the
// verdict as the request's reply line with a log line. Also offers the two
// readers of the envelope lines at the head of a queued message file.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "cgp/filter/helper.h"
#include "cgp/filter/helper_answer.h"
#include "foundation/string.h"

namespace cgp {

class ExtFilter : public Helper {
public:
    // Refusals of the loop read " REJECTED ". Seeds rand() with the time,
    // the process id, the host name and random bytes (the submission file
    // names draw on it).
    explicit ExtFilter(bool threaded);
    ~ExtFilter() override;

    // True only for "file".
    bool IsCommandSupported(const std::string& command) override;
    // Handles one FILE request and writes its reply: a path that is missing,
    // a directory, not a regular file or unreadable is answered
    // " OK \"Error: ...\"" without asking ProcessMessage; otherwise the
    // answer's log line and reply.
    // What ProcessMessage throws passes through.
    void ProcessRequest(uint32_t sequence, const std::string& command,
                        const std::string& path) override;
    // The verdict on the message file at path (as the server sent it; it
    // is a readable regular file). Answer the own failures, do not throw.
    virtual HelperAnswer ProcessMessage(uint32_t sequence, const zan::string& path) = 0;

    // The text between the double quotes of a reply: the lines joined by LF,
    // then escaped as data-set text (so LF travels as backslash and "e").
    static std::string FormatAnswerText(const std::vector<zan::string>& lines);

    // Whether the file begins with a server envelope line (a letter, white
    // space, more). Leaves the stream at the start of the file; false when
    // the stream is not an open file.
    static bool HasEnvelope(std::ifstream& message);
    // Skips the envelope and its closing empty line, leaving the stream at
    // the message's first header line; true when there was an envelope
    // (also when the file ends before an empty line), else false with the
    // stream at the start.
    static bool SkipEnvelope(std::ifstream& message);
};

} // namespace cgp
