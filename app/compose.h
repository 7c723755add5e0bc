// Composition of the new messages that replace a queued message: a copy of
// the message with each recorded part's footer placed, the filter's marker
// header after the envelope, written under "Submitted/" as temporary files
// and committed together once all of them are complete. One request thread.
#pragma once

#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/mime.h"
#include "cgp/data/dataset.h"
#include "foundation/noncopyable.h"
#include "foundation/string.h"

// What one new message is made of; the references must outlive the call.
struct Composition {
    const zan::string& returnPath;
    const std::set<zan::string>& recipients;
    bool local;                   // the "Domains" group: ".local" footers apply
    std::ifstream& message;       // the queued message, read again from its start
    const PartsByOffset& parts;   // each with its footer path chosen
    const cgp::DataSet& values;   // meta-tag values
    bool metaTags;                // the meta-tags extension is on
    size_t pieceSize = kLinePiece; // lines are read in pieces of this size
};

// Writes the new message to out: envelope lines, the marker header, then
// the queued message's lines from its first header line with LF line ends,
// each part's footer before the line at its recorded position (or in place
// of its placeholders), other placeholders removed; in a quoted-printable
// part the footer's lines keep within 76 characters, at a placeholder too,
// and a footer at the part's end starts a decoded line of its own.
// A footer file that does not open leaves its part as it is, with a log
// line. False when out fails or the queued message cannot be read to its
// end. Throws MessageTooLarge when a line longer than a piece holds the
// placeholder of a footer whose replacement format uses the text around it.
bool WriteNewMessage(std::ostream& out, const Composition& composition);

// The new messages of one queued message. Each is written to its own
// temporary file; none becomes visible to the server before CommitAll, and
// every file not committed is removed when the object goes.
class PendingSubmissions : private zan::noncopyable {
public:
    PendingSubmissions() = default;
    ~PendingSubmissions();

    // Writes one new message into a new temporary file under "Submitted/".
    // False, with the reason logged and no file left, when it cannot be
    // created or written. What WriteNewMessage throws passes on, with no
    // file left.
    bool Compose(const Composition& composition);
    // Commits every written message, in order. False, with the reason logged,
    // when one cannot be committed, and without committing any more once
    // standard output has failed (zan::OutputFailed: no answer could reach
    // the server); those not yet committed are removed.
    bool CommitAll();

private:
    std::vector<std::string> m_files;
};
