#include "app/quoted_printable.h"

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

} // namespace

zan::string EncodeQuotedPrintable(const zan::string& text)
{
    std::vector<std::pair<size_t, size_t>> none;
    return EncodeQuotedPrintable(text, none);
}

zan::string EncodeQuotedPrintable(const zan::string& text, std::vector<std::pair<size_t, size_t>>& spans)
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
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\t') {
            const bool last = i + 1 == text.size();
            const char next = last ? '\0' : text[i + 1];
            if (column > kBlankColumnLimit
                || (!last && (next == ' ' || next == '\t' || next == '\n' || next == '\r'))) {
                out += c == ' ' ? "=20" : "=09";
                column += 3;
            } else {
                out += static_cast<char>(c);
                ++column;
            }
        } else if (c == '\r') {
            // Dropped: the new message has LF line ends only.
        } else if (c == '\n') {
            out += '\n';
            column = 0;
        } else if (c == '=' || c < 0x21 || c > 0x7E) {
            AppendEncoded(out, c);
            column += 3;
        } else {
            out += static_cast<char>(c);
            ++column;
        }
        // A span that starts or ends after this byte does so before the soft
        // break: a "$" or "\" that precedes it must stay next to it.
        moveEnds(i + 1);
        if (column > kSoftBreakColumn) {
            out += "=\n";
            column = 0;
        }
    }
    return out;
}
