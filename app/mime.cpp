#include "app/mime.h"

#include <algorithm>

#include "foundation/outline.h"

namespace {

// A folded header longer than this is examined only up to here: real
// headers are far shorter, and a hostile message must not grow memory.
constexpr size_t kMaxPendingHeader = 1 << 20;
// The longest boundary and media type held: far beyond what the MIME rules
// allow (70 and 255 characters), small beside the filter's memory.
constexpr size_t kMaxBoundary = 64 * 1024;
constexpr size_t kMaxContentType = 4 * 1024;
// The most content types recorded for one message: each costs a table
// entry and up to four footer file look-ups.
constexpr size_t kMaxPartTypes = 1024;

// Searches a text handed over in pieces, each already lowered through the
// lower-case table, for a lower-case needle; an occurrence may straddle
// pieces.
class PiecewiseSearch {
public:
    explicit PiecewiseSearch(std::string_view needle) : m_needle(needle) {}

    // Takes the next lowered piece; answers the index in it just past the
    // first occurrence when that ends in this piece, npos otherwise.
    size_t Feed(std::string_view lowered)
    {
        if (m_found)
            return std::string_view::npos;
        const size_t held = m_tail.size();
        // Joined with the tail only when one is held: most headers come whole.
        std::string joined;
        std::string_view window = lowered;
        if (held != 0) {
            joined = m_tail;
            joined.append(lowered);
            window = joined;
        }
        const size_t at = window.find(m_needle);
        if (at != std::string::npos) {
            // Not found in the earlier pieces, so it ends in this one.
            m_found = true;
            m_tail.clear();
            return at + m_needle.size() - held;
        }
        const size_t keep = std::min(window.size(), m_needle.size() - 1);
        m_tail.assign(window.substr(window.size() - keep));
        return std::string_view::npos;
    }
    bool Found() const { return m_found; }

private:
    std::string_view m_needle;
    std::string m_tail; // the last characters seen that may begin the needle
    bool m_found = false;
};

// Appends to word the characters of piece from from on up to the first
// delimiter; true when one ended the word. Throws MessageTooLarge when the
// word grows past limit.
bool AppendWord(std::string_view piece, size_t from, std::string_view delimiters, size_t limit,
                zan::string& word)
{
    const size_t end = piece.find_first_of(delimiters, from);
    const std::string_view taken = piece.substr(from, end == std::string_view::npos ? end : end - from);
    if (taken.size() > limit - word.size())
        throw MessageTooLarge();
    word.append(taken);
    return end != std::string_view::npos;
}

// The value of a "name=" parameter, as GetHeaderParameter reads it, from a
// header handed over in pieces. Throws MessageTooLarge past limit characters.
class ParameterReader {
public:
    ParameterReader(std::string_view key, size_t limit) : m_search(key), m_limit(limit) {}

    // Takes the next piece and the same piece lowered.
    void Feed(std::string_view piece, std::string_view lowered)
    {
        size_t from = 0;
        if (m_state == State::Searching) {
            from = m_search.Feed(lowered);
            if (from == std::string_view::npos)
                return;
            m_state = State::Start;
        }
        if (m_state == State::Done || from >= piece.size())
            return;
        if (m_state == State::Start) {
            m_state = piece[from] == '"' ? State::Quoted : State::Bare;
            if (m_state == State::Quoted)
                ++from;
        }
        if (AppendWord(piece, from, m_state == State::Quoted ? "\"" : " \t;\"", m_limit, m_value))
            m_state = State::Done;
    }
    bool Found() const { return m_state != State::Searching; }
    const zan::string& Value() const { return m_value; }

private:
    enum class State { Searching, Start, Quoted, Bare, Done };
    PiecewiseSearch m_search;
    size_t m_limit;
    State m_state = State::Searching;
    zan::string m_value;
};

// The media type of a Content-Type header handed over in pieces: the word
// after the colon, past blanks, tabs and double quotes.
class MediaTypeReader {
public:
    void Feed(std::string_view piece)
    {
        constexpr size_t kAfterColon = 13; // the length of "Content-Type:"
        size_t from = m_seen < kAfterColon ? std::min(piece.size(), kAfterColon - m_seen) : 0;
        m_seen += piece.size();
        if (m_state == State::Done)
            return;
        if (m_state == State::Before) {
            from = piece.find_first_not_of(" \t\"", from);
            if (from == std::string_view::npos)
                return;
            m_state = State::Inside;
        }
        if (AppendWord(piece, from, " \t\";", kMaxContentType, m_type))
            m_state = State::Done;
    }
    bool Found() const { return m_state != State::Before; }
    const zan::string& Type() const { return m_type; }

private:
    enum class State { Before, Inside, Done };
    size_t m_seen = 0;
    State m_state = State::Before;
    zan::string m_type;
};

// Examines one header (folded lines joined by a blank) handed over in
// pieces, so that its length costs no memory: the header's first
// characters decide its kind, and only what that kind needs is kept.
class HeaderExaminer {
public:
    void Add(std::string_view text)
    {
        m_size += text.size();
        if (m_kind == Kind::Undecided) {
            const size_t take = std::min(text.size(), kDecisive - m_head.size());
            m_head.append(text.substr(0, take));
            text.remove_prefix(take);
            if (m_head.size() < kDecisive)
                return;
            Decide();
        }
        Scan(text);
    }
    size_t Size() const { return m_size; }

    // Updates the record from the whole header.
    void Examine(PartHeaders& headers)
    {
        if (m_kind == Kind::Undecided)
            Decide();
        switch (m_kind) {
        case Kind::ContentType:
            if (m_type.Found()) {
                headers.contentType = zan::string(m_type.Type()).lowerize();
                if (m_boundary.Found())
                    headers.boundary = m_boundary.Value();
            }
            if (m_utf8.Found() || m_utf_8.Found())
                headers.utf8 = true;
            break;
        case Kind::Disposition:
            if (m_attachment.Found())
                headers.attachment = true;
            break;
        case Kind::Encoding:
            if (m_quotedPrintable.Found())
                headers.quotedPrintable = true;
            else if (m_base64.Found())
                headers.base64 = true;
            break;
        case Kind::Marker:
            headers.processed = true;
            break;
        case Kind::Undecided:
        case Kind::Other:
            break;
        }
    }

private:
    enum class Kind { Undecided, ContentType, Disposition, Encoding, Marker, Other };
    // Enough characters to tell every kind apart: the marker header's length.
    static constexpr size_t kDecisive = std::char_traits<char>::length(kMarkerHeader);

    void Decide()
    {
        if (m_head.istarts("Content-Type:"))
            m_kind = Kind::ContentType;
        else if (m_head.istarts("Content-Disposition:"))
            m_kind = Kind::Disposition;
        else if (m_head.istarts("Content-Transfer-Encoding:"))
            m_kind = Kind::Encoding;
        else if (m_head.istarts(kMarkerHeader))
            m_kind = Kind::Marker;
        else
            m_kind = Kind::Other;
        Scan(m_head);
    }

    void Scan(std::string_view text)
    {
        if (text.empty())
            return;
        if (m_kind != Kind::ContentType && m_kind != Kind::Disposition && m_kind != Kind::Encoding)
            return;
        // Lowered once for every word looked for.
        m_lowered.assign(text);
        m_lowered.lowerize();
        switch (m_kind) {
        case Kind::ContentType:
            m_type.Feed(text);
            m_boundary.Feed(text, m_lowered);
            m_utf8.Feed(m_lowered);
            m_utf_8.Feed(m_lowered);
            break;
        case Kind::Disposition:
            m_attachment.Feed(m_lowered);
            break;
        case Kind::Encoding:
            m_quotedPrintable.Feed(m_lowered);
            m_base64.Feed(m_lowered);
            break;
        default:
            break;
        }
    }

    Kind m_kind = Kind::Undecided;
    size_t m_size = 0;
    zan::string m_head; // the first characters, until the kind is decided
    zan::string m_lowered; // the piece being scanned, lowered
    MediaTypeReader m_type;
    ParameterReader m_boundary{"boundary=", kMaxBoundary};
    PiecewiseSearch m_utf8{"utf8"};
    PiecewiseSearch m_utf_8{"utf-8"};
    PiecewiseSearch m_attachment{"attachment"};
    PiecewiseSearch m_quotedPrintable{"quoted-printable"};
    PiecewiseSearch m_base64{"base64"};
};

// Reads one line in pieces, keeping its first headSize characters in head
// and its length; answers whether it holds the placeholder.
bool ReadLineHead(std::istream& in, size_t pieceSize, size_t headSize, zan::string& head, size_t& length)
{
    head.clear();
    length = 0;
    PlaceholderReplacer placeholders;
    const auto ignore = [](std::string_view) {};
    bool found = false;
    std::string piece;
    std::streamoff taken = 0;
    for (bool continued = false, ended = false; !ended; continued = true) {
        ended = zan::getline_piece(in, piece, pieceSize, continued, taken);
        if (head.size() < headSize)
            head.append(piece, 0, headSize - head.size());
        length += piece.size();
        found = placeholders.Feed(piece, {}, ignore) || found;
    }
    return found;
}

} // namespace

const boost::regex& PlaceholderExpression()
{
    static const boost::regex expression(kPlaceholder, boost::regex::perl | boost::regex::no_mod_s);
    return expression;
}

bool HasPlaceholder(const std::string& line)
{
    // The expression is this literal text: a plain search decides the same.
    return line.find(kPlaceholder) != std::string::npos;
}

size_t PlainLinesLength(std::string_view input, size_t limit, bool boundaryLines)
{
    if (input.size() < 2)
        return 0;
    if (boundaryLines && input[0] == '-')
        return 0;
    // The run ends after an LF at most here, with the character after it
    // still in the input. Each search below only looks where the run may
    // still reach.
    size_t end = std::min(limit, input.size() - 1);
    if (boundaryLines) {
        // "-" is rarer than a line end: look for it, then at what precedes.
        const std::string_view window = input.substr(0, end);
        for (size_t dash = window.find('-', 1); dash != std::string_view::npos; dash = window.find('-', dash + 1)) {
            if (input[dash - 1] == '\n') {
                end = dash;
                break;
            }
        }
    }
    // No CR in the run, nor just after it.
    const size_t cr = input.substr(0, end + 1).find('\r');
    if (cr != std::string_view::npos) {
        if (cr == 0)
            return 0;
        end = std::min(end, cr - 1);
    }
    const size_t placeholder = input.substr(0, end).find(kPlaceholder);
    if (placeholder != std::string_view::npos)
        end = placeholder;
    const size_t lastLineEnd = input.substr(0, end).rfind('\n');
    return lastLineEnd == std::string_view::npos ? 0 : lastLineEnd + 1;
}

bool GetHeaderParameter(const zan::string& header, const zan::string& name, zan::string& value)
{
    const zan::string key = zan::string(name + "=").ToLower();
    ParameterReader reader(key, std::string::npos);
    reader.Feed(header, header.ToLower());
    if (!reader.Found())
        return false;
    value = reader.Value();
    return true;
}

void ParsePartHeaders(std::istream& in, PartHeaders& headers, size_t pieceSize)
{
    headers.quotedPrintable = headers.base64 = headers.utf8 = false;
    headers.attachment = headers.processed = false;
    HeaderExaminer pending;
    std::string piece;
    std::streamoff taken = 0;
    for (;;) {
        bool ended = zan::getline_piece(in, piece, pieceSize, false, taken);
        const bool empty = ended && piece.empty();
        const bool continuation = !piece.empty() && (piece[0] == ' ' || piece[0] == '\t');
        // A continuation line is joined by a blank, up to the limit.
        const bool joined = continuation && pending.Size() < kMaxPendingHeader;
        if (!continuation) {
            pending.Examine(headers);
            pending = HeaderExaminer();
        } else if (joined) {
            pending.Add(" ");
        }
        for (;;) {
            if (!continuation)
                pending.Add(piece);
            else if (joined)
                pending.Add(std::string_view(piece).substr(0, kMaxPendingHeader - std::min(kMaxPendingHeader,
                                                                                             pending.Size())));
            if (ended)
                break;
            ended = zan::getline_piece(in, piece, pieceSize, true, taken);
        }
        if (empty || !in.good())
            return;
    }
}

int FindBoundary(std::istream& in, PartHeaders& headers, size_t pieceSize)
{
    if (headers.boundary.empty())
        return 2;
    const zan::string marker = "--" + headers.boundary;
    const zan::string closing = marker + "--";
    zan::string head;
    size_t length = 0;
    for (;;) {
        // Not good() rather than eof(): a read error must end the walk too.
        if (!in.good())
            return 2;
        // Lines that can neither end the part nor hold the placeholder are
        // passed over where the buffer already holds them.
        zan::SkipBufferedInput(in, PlainLinesLength(zan::BufferedInput(in), std::string_view::npos, true));
        if (ReadLineHead(in, pieceSize, closing.size(), head, length))
            headers.offset = static_cast<int64_t>(in.tellg());
        if (head.istarts(marker))
            break;
    }
    return length == closing.size() && head.iequals(closing) ? 1 : 0;
}

namespace {

enum class Step { Restart, Dispatch, NextAlternative, EnterContainer, Skip, Scan, Continue, Finish };

void Record(std::istream& in, const PartHeaders& headers, int result, PartsByType& parts)
{
    Part part;
    part.quotedPrintable = headers.quotedPrintable;
    // A placeholder on a last line without line end sits at position -1,
    // which is a placeholder all the same.
    part.hasPlaceholder = headers.offset != 0;
    part.atEnd = result == 2;
    part.utf8 = headers.utf8;
    part.offset = part.hasPlaceholder ? headers.offset : static_cast<int64_t>(in.tellg());
    if (parts.size() >= kMaxPartTypes && !zan::has_key(parts, headers.contentType))
        throw MessageTooLarge();
    parts[headers.contentType] = part;
}

// Reads past the boundary line that ends the current part and then the next
// part's header block. False at a closing boundary or the end of the input.
// saved receives the boundary in force before the block was read.
bool ReadNextPartHeaders(std::istream& in, PartHeaders& r, int& result, zan::string& saved, size_t pieceSize)
{
    result = FindBoundary(in, r, pieceSize);
    if (result != 0)
        return false;
    saved = r.boundary;
    ParsePartHeaders(in, r, pieceSize);
    return true;
}

} // namespace

bool AnalyseParts(std::istream& in, PartsByType& parts, size_t pieceSize)
{
    parts.clear();
    PartHeaders r;
    r.contentType = "text/plain";
    ParsePartHeaders(in, r, pieceSize);
    if (r.processed) {
        zan::WriteOutputLine("* This file has already been processed, skipping");
        return false;
    }
    bool inAlternative = false;
    int result = 0;
    Step step = Step::Restart;
    while (step != Step::Finish) {
        // Any byte added inside a signed message or part breaks its
        // signature: such a message is left as it is, at any depth.
        if (r.contentType.istarts("multipart/signed")) {
            parts.clear();
            zan::WriteOutputLine("* This message is signed, skipping");
            return false;
        }
        switch (step) {
        case Step::Restart:
            inAlternative = false;
            step = Step::Dispatch;
            break;
        case Step::Dispatch:
            if (inAlternative || r.contentType.istarts("multipart/alternative"))
                step = Step::NextAlternative;
            else if (r.contentType.istarts("multipart/mixed") || r.contentType.istarts("multipart/related"))
                step = Step::EnterContainer;
            else if (r.contentType.istarts("text/"))
                step = Step::Scan;
            else
                step = Step::Skip;
            break;
        case Step::NextAlternative: {
            zan::string saved;
            if (!ReadNextPartHeaders(in, r, result, saved, pieceSize)) {
                step = Step::Finish;
                break;
            }
            r.boundary = saved;
            inAlternative = true;
            step = Step::Scan;
            break;
        }
        case Step::EnterContainer:
        case Step::Skip: {
            zan::string saved;
            if (!ReadNextPartHeaders(in, r, result, saved, pieceSize)) {
                step = Step::Finish;
                break;
            }
            // A nested container is walked with its own boundary; the outer
            // one is no longer looked for.
            const bool keepNested = step == Step::EnterContainer
                ? r.contentType.istarts("multipart/")
                : r.contentType.istarts("multipart/alternative");
            if (!keepNested)
                r.boundary = saved;
            step = Step::Restart;
            break;
        }
        case Step::Scan: {
            r.offset = 0;
            if (r.boundary.empty()) {
                zan::string head;
                size_t length = 0;
                while (in.good()) {
                    zan::SkipBufferedInput(in, PlainLinesLength(zan::BufferedInput(in), std::string_view::npos, false));
                    if (ReadLineHead(in, pieceSize, 0, head, length))
                        r.offset = static_cast<int64_t>(in.tellg());
                }
            }
            result = FindBoundary(in, r, pieceSize);
            if (!r.base64 && !r.attachment)
                Record(in, r, result, parts);
            if (result == 1) {
                r.contentType.clear();
                step = Step::Continue;
                break;
            }
            if (result == 2) {
                step = Step::Continue;
                break;
            }
            const zan::string saved = r.boundary;
            ParsePartHeaders(in, r, pieceSize);
            if (inAlternative && (r.contentType.iequals("multipart/mixed") || r.contentType.istarts("multipart/related"))) {
                inAlternative = false;
                step = Step::Continue;
                break;
            }
            r.boundary = saved;
            step = (!in.good() || r.contentType.empty()) ? Step::Continue : Step::Scan;
            break;
        }
        case Step::Continue:
            step = in.good() ? Step::Dispatch : Step::Finish;
            break;
        case Step::Finish:
            break;
        }
    }
    return !parts.empty();
}
