#include "app/compose.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "app/footer.h"
#include "app/positioned_line_reader.h"
#include "app/quoted_printable.h"
#include "cgp/filter/ext_filter.h"
#include "cgp/filter/pipe.h"
#include "foundation/file.h"
#include "foundation/fstream.h"
#include "foundation/outline.h"

namespace {

// The footer file for a part: its ".local" variant for the "Domains" group
// when the meta-tags are on and the variant exists.
zan::string FooterPathFor(const Part& part, const Composition& composition)
{
    if (composition.metaTags && composition.local) {
        const zan::string local = part.footer + ".local";
        if (zan::file::IsRegularFile(local))
            return local;
    }
    return part.footer;
}

// Renders the footer file, quoted-printable for such a part at its end (at
// a placeholder it is encoded where it is written); false, logged, when it
// cannot be opened.
bool RenderFooter(const zan::string& path, const Part& part, const Composition& composition,
                  FooterText& footer)
{
    errno = 0;
    zan::ifstream file(zan::ifstream::RegularFileOnly{}, path);
    if (!file.is_open()) {
        LogUnreadableFooter(path, errno);
        return false;
    }
    footer = {};
    std::string line;
    while (file.good()) {
        zan::getline(file, line);
        if (LoadFooter(line, composition.values, footer, part.footer, part.utf8, composition.metaTags))
            footer.text += '\n';
    }
    if (part.quotedPrintable && !part.hasPlaceholder)
        footer.text = EncodeQuotedPrintable(footer.text, footer.values);
    return true;
}

// What a placeholder matched as match writes: the footer read as the
// replacement format, for a quoted-printable part encoded so that no soft
// break splits one of the format's own sequences.
std::string FooterAtPlaceholder(const FooterText& footer, bool quotedPrintable, const boost::smatch& match)
{
    if (!quotedPrintable)
        return FormatAtPlaceholder(match, PlaceholderFormat(footer));
    FooterText encoded = footer;
    encoded.text = EncodeQuotedPrintable(footer.text, encoded.values, FormatSequences(footer, match));
    return FormatAtPlaceholder(match, PlaceholderFormat(encoded));
}

// The longest line quoted-printable allows, its soft break's "=" included.
constexpr size_t kQuotedPrintableLine = 76;

// Whether a footer written at column of a quoted-printable line must start
// the next line instead: the footer was encoded as if it started its line,
// and its first line would carry this one past the limit.
bool SoftBreakBeforeFooter(size_t column, std::string_view written)
{
    const size_t firstLine = std::min(written.find('\n'), written.size());
    return column > 0 && firstLine > 0 && column + firstLine > kQuotedPrintableLine;
}

// Where the next character of a line goes, given what was written of it.
void AdvanceColumn(size_t& column, std::string_view text)
{
    const size_t lineEnd = text.rfind('\n');
    column = lineEnd == std::string_view::npos ? column + text.size() : text.size() - lineEnd - 1;
}

// The line with every placeholder replaced by the footer, as the
// regular-expression library's replace-all would write it; in a
// quoted-printable part a soft break goes before a footer whose first line
// would make its line too long.
std::string ReplacePlaceholders(const std::string& line, const FooterText& footer, bool quotedPrintable)
{
    // Unencoded, the footer is the same format at every placeholder.
    const std::string format = quotedPrintable ? std::string() : PlaceholderFormat(footer);
    std::string out;
    size_t column = 0;
    auto rest = line.cbegin();
    for (boost::sregex_iterator it(line.cbegin(), line.cend(), PlaceholderExpression()), end; it != end; ++it) {
        const std::string_view before(it->prefix().first, it->prefix().second);
        out += before;
        AdvanceColumn(column, before);
        const std::string written = quotedPrintable ? FooterAtPlaceholder(footer, true, *it) : FormatAtPlaceholder(*it, format);
        if (quotedPrintable && SoftBreakBeforeFooter(column, written))
            out += "=\n";
        out += written;
        AdvanceColumn(column, written);
        rest = (*it)[0].second;
    }
    out.append(rest, line.cend());
    return out;
}

void RemovePlaceholders(std::string& line)
{
    if (HasPlaceholder(line))
        line = boost::regex_replace(line, PlaceholderExpression(), "");
}

// Whether a line whose last characters are text ends in "=" and then only
// blanks and tabs, which decoders drop as padding; when text holds nothing
// else, what the line's earlier characters gave (same).
bool EndsInEqualsSign(std::string_view text, bool same)
{
    const size_t last = text.find_last_not_of(" \t");
    return last == std::string_view::npos ? same : text[last] == '=';
}

// Collects the new message's lines and hands them to the stream in large
// pieces: one write per piece instead of one stream insertion per line.
// Also knows whether the last line written ends in a quoted-printable soft
// break.
class ChunkedOutput {
public:
    explicit ChunkedOutput(std::ostream& out) : m_out(out) { m_pending.reserve(kChunk + kChunk / 4); }

    void Append(std::string_view text)
    {
        Track(text);
        // A large piece goes straight to the stream, without a copy.
        if (text.size() >= kDirect) {
            Flush();
            m_out.write(text.data(), static_cast<std::streamsize>(text.size()));
            return;
        }
        m_pending += text;
        if (m_pending.size() >= kChunk)
            Flush();
    }
    void Line(const std::string& line)
    {
        Track(line);
        Track("\n");
        m_pending += line;
        m_pending += '\n';
        if (m_pending.size() >= kChunk)
            Flush();
    }
    // Writes a line given in pieces: Append each, then End.
    void End()
    {
        Track("\n");
        m_pending += '\n';
        if (m_pending.size() >= kChunk)
            Flush();
    }
    void Flush()
    {
        m_out.write(m_pending.data(), static_cast<std::streamsize>(m_pending.size()));
        m_pending.clear();
    }
    bool Good() const { return m_out.good(); }
    // Whether the last whole line written ends in "=", blanks and tabs
    // aside: in a quoted-printable part the next line continues it.
    bool LastLineEndsInSoftBreak() const { return m_lastLineSoftBreak; }

private:
    // Looks at each byte at most twice, whatever the number of lines in
    // text, so that copying stays linear.
    void Track(std::string_view text)
    {
        const size_t lastEnd = text.rfind('\n');
        if (lastEnd == std::string_view::npos) {
            m_openLineSoftBreak = EndsInEqualsSign(text, m_openLineSoftBreak);
            return;
        }
        const size_t endBefore = lastEnd == 0 ? std::string_view::npos : text.rfind('\n', lastEnd - 1);
        const bool started = endBefore != std::string_view::npos;
        const size_t from = started ? endBefore + 1 : 0;
        m_lastLineSoftBreak
            = EndsInEqualsSign(text.substr(from, lastEnd - from), !started && m_openLineSoftBreak);
        m_openLineSoftBreak = EndsInEqualsSign(text.substr(lastEnd + 1), false);
    }

    // Large enough that a big message costs few writes, small beside the
    // memory the filter may use.
    static constexpr size_t kChunk = 256 * 1024;
    static constexpr size_t kDirect = 16 * 1024;
    std::ostream& m_out;
    std::string m_pending;
    bool m_lastLineSoftBreak = false;
    bool m_openLineSoftBreak = false; // of the line not yet ended
};

// The footer at a part's end. After a quoted-printable line that ends in a
// soft break it would continue that line: an empty line ends it first, so
// the footer starts a line of its own as in an 8bit part.
void WriteFooterAtPartEnd(ChunkedOutput& output, const FooterText& footer, const Part& part)
{
    if (part.quotedPrintable && output.LastLineEndsInSoftBreak())
        output.Line({});
    output.Line(footer.text);
}

// The text that replaces every placeholder of a line, when the replacement
// format does not use the text around the match ("$`", "$'"); false when it
// does.
bool PlaceholderExpansion(const FooterText& footer, bool quotedPrintable, std::string& expansion)
{
    const std::string placeholder = kPlaceholder;
    const std::string framed = "<" + placeholder + ">";
    boost::smatch alone;
    boost::smatch within;
    boost::regex_search(placeholder, alone, PlaceholderExpression());
    boost::regex_search(framed, within, PlaceholderExpression());
    expansion = FooterAtPlaceholder(footer, quotedPrintable, alone);
    return FooterAtPlaceholder(footer, quotedPrintable, within) == expansion;
}

// Copies the rest of the line that reader stands in, in pieces, with every
// placeholder replaced by replacement (or left as it is), and ends it. In a
// quoted-printable part a soft break goes before a replacement whose first
// line would make its line too long.
void CopyLinePieces(PositionedLineReader& reader, std::string& piece, size_t pieceSize, bool replace,
                    std::string_view replacement, bool quotedPrintable, ChunkedOutput& output)
{
    PlaceholderReplacer placeholders;
    size_t column = 0;
    const auto write = [&output, &column](std::string_view text) {
        output.Append(text);
        AdvanceColumn(column, text);
    };
    const auto writeReplacement = [&] {
        if (quotedPrintable && SoftBreakBeforeFooter(column, replacement))
            write("=\n");
        write(replacement);
    };
    for (bool ended = false; !ended;) {
        ended = reader.ReadPiece(piece, pieceSize);
        if (replace)
            placeholders.FeedWith(piece, writeReplacement, write);
        else
            output.Append(piece);
    }
    placeholders.Finish(write);
    output.End();
}

// A line longer than a piece, whose first piece was read from start: where
// it ends decides what goes before it, so it is read to its end first and
// then again, piece by piece, into the output.
void CopyLongLine(PositionedLineReader& reader, int64_t start, std::string& piece,
                  const Composition& composition, ChunkedOutput& output, FooterText& footer)
{
    // Only a stream that tells its position can be read again.
    if (start < 0)
        throw MessageTooLarge();
    std::istream& message = composition.message;
    while (!reader.ReadPiece(piece, composition.pieceSize)) {
    }
    if (message.bad())
        return;
    const int64_t end = reader.Position();
    const bool atEnd = message.eof();
    const auto found = composition.parts.find(end);
    const size_t size = composition.pieceSize;
    reader.Rewind(start);
    if (found == composition.parts.end()) {
        CopyLinePieces(reader, piece, size, true, {}, false, output);
        return;
    }
    const Part& part = found->second;
    if (atEnd && part.atEnd && !part.hasPlaceholder) {
        CopyLinePieces(reader, piece, size, true, {}, false, output);
        if (RenderFooter(FooterPathFor(part, composition), part, composition, footer))
            WriteFooterAtPartEnd(output, footer, part);
        output.Line({});
        return;
    }
    if (!RenderFooter(FooterPathFor(part, composition), part, composition, footer)) {
        CopyLinePieces(reader, piece, size, false, {}, false, output);
        return;
    }
    if (!part.hasPlaceholder) {
        WriteFooterAtPartEnd(output, footer, part);
        CopyLinePieces(reader, piece, size, false, {}, false, output);
        return;
    }
    std::string expansion;
    if (!PlaceholderExpansion(footer, part.quotedPrintable, expansion))
        throw MessageTooLarge();
    CopyLinePieces(reader, piece, size, true, expansion, part.quotedPrintable, output);
}

} // namespace

bool WriteNewMessage(std::ostream& out, const Composition& composition)
{
    // The envelope goes out with the first piece of the message: printed
    // to the file it would flush after every line.
    ChunkedOutput output(out);
    output.Append(cgp::Pipe::Envelope(composition.returnPath, composition.recipients).ToString());
    output.Line(kMarkerHeader);

    std::ifstream& message = composition.message;
    message.clear();
    message.seekg(0);
    cgp::ExtFilter::SkipEnvelope(message);

    // Positions come from the same reads as in the analysis, so each
    // recorded offset names the line at which its footer acts.
    PositionedLineReader reader(message);
    std::string line;
    FooterText footer;
    std::vector<int64_t> offsets;
    for (const auto& entry : composition.parts)
        offsets.push_back(entry.first);
    std::sort(offsets.begin(), offsets.end());
    while (message.good() && output.Good()) {
        // Lines that would be copied unchanged go over in one piece, up to
        // the next position where a footer acts.
        const int64_t here = reader.Position();
        if (here >= 0) {
            const auto next = std::upper_bound(offsets.begin(), offsets.end(), here);
            const size_t limit = next == offsets.end() ? std::string_view::npos
                                                       : static_cast<size_t>(*next - here - 1);
            const std::string_view buffered = reader.Buffered();
            const size_t plain = PlainLinesLength(buffered, limit, false);
            output.Append(buffered.substr(0, plain));
            reader.Skip(plain);
        }
        const int64_t start = reader.Position();
        if (!reader.ReadPiece(line, composition.pieceSize)) {
            CopyLongLine(reader, start, line, composition, output, footer);
            continue;
        }
        const int64_t position = reader.Position();
        const auto found = composition.parts.find(position);
        if (found == composition.parts.end()) {
            RemovePlaceholders(line);
            output.Line(line);
            continue;
        }
        const Part& part = found->second;
        if (message.eof() && part.atEnd && !part.hasPlaceholder) {
            // A placeholder the walk did not count (in a header line) goes
            // like every other.
            RemovePlaceholders(line);
            output.Line(line);
            line.clear();
        }
        if (!RenderFooter(FooterPathFor(part, composition), part, composition, footer)) {
            output.Line(line);
            continue;
        }
        if (part.hasPlaceholder) {
            // At a placeholder the footer is a replacement format: "$$"
            // gives "$" and "$&" the placeholder, as footer files written
            // for this filter expect. The values in it are not the footer's.
            line = ReplacePlaceholders(line, footer, part.quotedPrintable);
        } else {
            WriteFooterAtPartEnd(output, footer, part);
        }
        output.Line(line);
    }
    output.Flush();
    out.flush();
    // A read error cuts the copy short: such a message must not replace
    // the queued one.
    return out.good() && !message.bad();
}

PendingSubmissions::~PendingSubmissions()
{
    for (const std::string& name : m_files)
        zan::file::Remove(name);
}

bool PendingSubmissions::Compose(const Composition& composition)
{
    const std::string name = cgp::Pipe::CreateTempFile();
    zan::WriteOutputLine("* Creating a new message with the footer(s)");
    bool written = false;
    if (!name.empty()) {
        try {
            zan::ofstream file(name);
            written = file.is_open() && WriteNewMessage(file, composition);
            file.close();
            written = written && !file.fail();
        } catch (...) {
            zan::file::Remove(name);
            throw;
        }
    }
    if (!written) {
        if (!name.empty())
            zan::file::Remove(name);
        zan::WriteOutputLine("* Error: Unable to write a new message in Submitted/, original message left unchanged");
        return false;
    }
    m_files.push_back(name);
    return true;
}

bool PendingSubmissions::CommitAll()
{
    while (!m_files.empty()) {
        zan::WriteOutputLine("* Submitting new message and discarding original");
        // With standard output failed the answer can never reach the server,
        // which sends the original again: a new message now would be a copy.
        if (zan::OutputFailed())
            return false;
        if (!cgp::Pipe::Commit(m_files.front())) {
            zan::WriteOutputLine("* Error: Unable to submit the new message " + m_files.front()
                                 + ", original message left unchanged");
            return false;
        }
        m_files.erase(m_files.begin());
    }
    return true;
}
