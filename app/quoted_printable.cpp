#include "app/quoted_printable.h"

#include <cassert>
#include <cstdio>

namespace {

// Past this column a blank is encoded so that it can never end a line.
constexpr int kBlankColumnLimit = 70;
// Past this column a soft break follows, so no line exceeds 76 characters.
constexpr int kSoftBreakColumn = 72;

void AppendEncoded(zan::string& out, unsigned char byte)
{
    char hex[4];
    std::snprintf(hex, sizeof hex, "=%02X", byte);
    out += hex;
}

// Appends the encoding of text[i], written at column; returns the column
// after it. lineEndFollows: a run that stands for a line end comes next.
int AppendByte(zan::string& out, const zan::string& text, size_t i, int column, bool lineEndFollows = false)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\t') {
        const bool last = i + 1 == text.size();
        const char next = last ? '\0' : text[i + 1];
        if (column > kBlankColumnLimit || lineEndFollows
            || (!last && (next == ' ' || next == '\t' || next == '\n' || next == '\r'))) {
            out += c == ' ' ? "=20" : "=09";
            return column + 3;
        }
        out += static_cast<char>(c);
        return column + 1;
    }
    if (c == '\r') // Dropped: the new message has LF line ends only.
        return column;
    if (c == '\n') {
        out += '\n';
        return 0;
    }
    if (c == '=' || c < 0x21 || c > 0x7E) {
        AppendEncoded(out, c);
        return column + 3;
    }
    out += static_cast<char>(c);
    return column + 1;
}

// Whether what text writes from i on starts with a line end (runs from
// nextRun on, those that stand for nothing passed over).
bool LineEndAt(const zan::string& text, size_t i, const std::vector<UnbreakableRun>& runs, size_t nextRun)
{
    while (nextRun < runs.size() && runs[nextRun].first < i)
        ++nextRun;
    for (; nextRun < runs.size() && runs[nextRun].first == i; ++nextRun) {
        if (!runs[nextRun].writesNothing)
            return runs[nextRun].byte == '\n';
        i = runs[nextRun].second;
    }
    return i < text.size() && (text[i] == '\n' || text[i] == '\r');
}

// Whether a byte that a run stands for must go into the part encoded: the
// format writes it after the encoding, so the encoding cannot do it.
bool MustEncode(int byte, bool lineEndFollows)
{
    if (byte == '\n')
        return false;
    if (byte == ' ' || byte == '\t')
        return lineEndFollows;
    return byte == '=' || byte < 0x21 || byte > 0x7E;
}

// Appends the encoding of a run written at column; returns the column after
// it, and whether a soft break would have fallen inside it.
int AppendRun(zan::string& out, const zan::string& text, const UnbreakableRun& run, int column,
              bool lineEndFollows, bool& split)
{
    split = false;
    const size_t start = out.size();
    int at = column;
    if (run.byte < 0 || !MustEncode(run.byte, lineEndFollows)) {
        for (size_t i = run.first; i < run.second; ++i) {
            if (i > run.first && at > kSoftBreakColumn)
                split = true;
            at = AppendByte(out, text, i, at, i + 1 == run.second && lineEndFollows);
        }
        // A character of it that had to be encoded ("\c" and a tab before
        // a blank) would change what the format reads.
        if (run.byte < 0 || out.compare(start, zan::string::npos, text, run.first, run.second - run.first) == 0) {
            // What it stands for is what the line holds, one character at a
            // time.
            if (run.written > out.size() - start && out.find('\n', start) == zan::string::npos) {
                at = column + static_cast<int>(run.written);
                split = split || at - 1 > kSoftBreakColumn;
            }
            return at;
        }
        out.resize(start);
        split = false;
    }
    // The byte goes in encoded. What comes before the part that writes it
    // only changes case, which the encoding's "=" and digits do not feel.
    assert(run.byteFrom >= run.first && run.byteFrom < run.second);
    out.append(text, run.first, run.byteFrom - run.first);
    AppendEncoded(out, static_cast<unsigned char>(run.byte));
    const int length = static_cast<int>(out.size() - start);
    split = length > 1 && column + length - 1 > kSoftBreakColumn;
    return column + length;
}

} // namespace

zan::string EncodeQuotedPrintable(const zan::string& text)
{
    std::vector<std::pair<size_t, size_t>> none;
    return EncodeQuotedPrintable(text, none);
}

zan::string EncodeQuotedPrintable(const zan::string& text, std::vector<std::pair<size_t, size_t>>& spans)
{
    return EncodeQuotedPrintable(text, spans, {});
}

zan::string EncodeQuotedPrintable(const zan::string& text, std::vector<std::pair<size_t, size_t>>& spans,
                                  const std::vector<UnbreakableRun>& runs)
{
    zan::string out;
    out.reserve(text.size() + text.size() / 8);
    // The span ends still to move, counted as first, second, first...: they
    // are met in order.
    size_t moved = 0;
    const auto moveEnds = [&spans, &moved, &out](size_t at) {
        for (; moved < 2 * spans.size(); ++moved) {
            size_t& end = moved % 2 == 0 ? spans[moved / 2].first : spans[moved / 2].second;
            if (end != at)
                break;
            end = out.size();
        }
    };
    moveEnds(0);
    int column = 0;
    size_t nextRun = 0;
    for (size_t i = 0; i < text.size();) {
        if (nextRun < runs.size() && runs[nextRun].first == i) {
            const UnbreakableRun& run = runs[nextRun++];
            assert(run.second > run.first && run.second <= text.size());
            assert(moved == 2 * spans.size()
                   || (moved % 2 == 0 ? spans[moved / 2].first : spans[moved / 2].second) >= run.second);
            const size_t start = out.size();
            const bool lineEndFollows = LineEndAt(text, run.second, runs, nextRun);
            bool split = false;
            const int after = AppendRun(out, text, run, column, lineEndFollows, split);
            // Broken inside, the run would mean something else: the line
            // ends before it and the run starts the next.
            if (split && column > 0) {
                out.resize(start);
                out += "=\n";
                column = AppendRun(out, text, run, 0, lineEndFollows, split);
            } else {
                column = after;
            }
            i = run.second;
        } else {
            const bool blank = text[i] == ' ' || text[i] == '\t';
            column = AppendByte(out, text, i, column, blank && LineEndAt(text, i + 1, runs, nextRun));
            ++i;
        }
        // A span that starts or ends after this byte does so before the soft
        // break: a "$" or "\" that precedes it must stay next to it.
        moveEnds(i);
        if (column > kSoftBreakColumn) {
            out += "=\n";
            column = 0;
        }
    }
    return out;
}
