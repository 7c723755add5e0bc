// MIME part analysis of a queued message: one pass over the open message
// stream that records, per content type, where the footer of the last part
// of that type goes. Parts are remembered as stream positions (tellg after
// zan::getline), never copied; composition reads the file again the same way
// so the positions name the same lines. Every operation here runs on the
// caller's thread and touches no shared state but the read-only placeholder
// expression.
#pragma once

#include <algorithm>
#include <cstdint>
#include <istream>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/regex.hpp>

#include "foundation/string.h"

// The marker header written into every new message; a message whose
// top-level headers carry it is never given footers again.
inline constexpr const char* kMarkerHeader = "X-ZevAvizadi: Zantrel's Quillmate filter";

// The facts of one header block, reused from part to part during a walk.
struct PartHeaders {
    zan::string contentType;   // lower-cased; kept when a block names none
    zan::string boundary;      // of the container being walked
    int64_t offset = 0;        // after the part's last placeholder line; 0 for none
    bool quotedPrintable = false;
    bool base64 = false;
    bool utf8 = false;
    bool attachment = false;
    bool processed = false;    // the block holds the marker header
};

// One recorded text part.
struct Part {
    int64_t offset = 0;        // the stream position at which composition acts
    bool quotedPrintable = false;
    bool hasPlaceholder = false;
    bool atEnd = false;        // ended at the end of the input, not at a boundary
    bool utf8 = false;
    zan::string footer;        // chosen footer file; empty until chosen
};

using PartsByType = zan::string_map<Part>;
using PartsByOffset = std::unordered_map<int64_t, Part>;

// The placeholder a footer takes the place of, matched case-sensitively.
inline constexpr const char* kPlaceholder = "%signature%";

// The placeholder as a regular expression. Built on first use, read-only.
const boost::regex& PlaceholderExpression();

// Whether the line holds the placeholder.
bool HasPlaceholder(const std::string& line);

// A line is read in pieces of at most this many characters, so that a line
// of any length costs no more memory than this: large enough that real
// lines come in one piece.
inline constexpr size_t kLinePiece = 64 * 1024;

// Thrown where a message would need more memory than the filter may use for
// it (a boundary, a media type or an address beyond its limit): the message
// is then accepted unchanged, as when memory runs out.
class MessageTooLarge : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "message too large"; }
};

// Copies a line handed over in pieces with every placeholder replaced; an
// occurrence may straddle two pieces. One line per object.
class PlaceholderReplacer {
public:
    // Passes the piece to write with each placeholder replaced by
    // replacement, holding back the last characters that may begin one;
    // answers whether a placeholder ended in this piece.
    template <class Write>
    bool Feed(std::string_view piece, std::string_view replacement, Write&& write)
    {
        return FeedWith(piece, [&write, replacement] { write(replacement); }, write);
    }
    // The same, calling writeReplacement in place of each placeholder.
    template <class WriteReplacement, class Write>
    bool FeedWith(std::string_view piece, WriteReplacement&& writeReplacement, Write&& write)
    {
        std::string joined;
        std::string_view text = piece;
        if (!m_held.empty()) {
            joined = m_held + std::string(piece);
            text = joined;
        }
        const std::string_view placeholder = kPlaceholder;
        bool found = false;
        size_t from = 0;
        for (size_t at; (at = text.find(placeholder, from)) != std::string_view::npos;
             from = at + placeholder.size()) {
            write(text.substr(from, at - from));
            writeReplacement();
            found = true;
        }
        // A placeholder that begins before the held characters would have
        // ended in this text.
        const size_t hold = std::min(text.size() - from, placeholder.size() - 1);
        write(text.substr(from, text.size() - from - hold));
        m_held.assign(text.substr(text.size() - hold));
        return found;
    }
    // Passes the characters held back, at the end of the line.
    template <class Write>
    void Finish(Write&& write)
    {
        write(std::string_view(m_held));
        m_held.clear();
    }

private:
    std::string m_held;
};

// The length of the run of whole lines at the head of input that reading
// line by line takes as they stand: each ends in a lone LF (no CR in the run
// or just after it, and the character after the run is known), none holds
// the placeholder and, with boundaryLines, none begins with "-" (every
// boundary line does). The run also ends at or before limit characters.
size_t PlainLinesLength(std::string_view input, size_t limit, bool boundaryLines);

// Finds "name=" anywhere in the header, ignoring case; writes the quoted or
// bare value after it and answers true, or answers false leaving value as is.
bool GetHeaderParameter(const zan::string& header, const zan::string& name, zan::string& value);

// Reads one header block up to and including its empty line, folding
// continuation lines, and updates the record's type, boundary and flags.
// A header still pending when the input ends is not examined.
// Lines are read in pieces of pieceSize characters (smaller in tests).
// Throws MessageTooLarge for a media type or boundary beyond its limit.
void ParsePartHeaders(std::istream& in, PartHeaders& headers, size_t pieceSize = kLinePiece);

// Reads a part's body up to the line that begins with "--" and the
// boundary, noting the position after each placeholder line in
// headers.offset. Returns 0 at a boundary line, 1 at the closing one, 2 at
// the end of the input or when the boundary is empty.
int FindBoundary(std::istream& in, PartHeaders& headers, size_t pieceSize = kLinePiece);

// Walks the message from its first header line and fills parts (emptied
// first) with one entry per text content type. False, with the table empty,
// when nothing was recorded, when the top-level headers carry the marker
// header (logged) or when the message or one of its parts is signed (logged).
// Throws MessageTooLarge where the message needs more memory than its
// limits allow (see ParsePartHeaders; also too many content types).
bool AnalyseParts(std::istream& in, PartsByType& parts, size_t pieceSize = kLinePiece);
