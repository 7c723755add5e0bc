// The MIME walk and the composition of the new message over any queued
// file. The new message must start with its envelope and the marker header,
// then hold every line of the original after its envelope, in order, with
// "%signature%" removed; besides that only the footers (at least one per
// recorded part: a placeholder line may hold several), a soft break before
// each footer at a placeholder and an empty line per part (two at the end
// of a quoted-printable part) may appear, and reading lines in small pieces
// changes nothing. A footer at the end of a quoted-printable part never
// continues a line that ends in a soft break.
// Every footer file chosen for the sender must lie in the footer directory.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/compose.h"
#include "app/footer_choice.h"
#include "app/mime.h"
#include "app/queued_envelope.h"
#include "cgp/filter/ext_filter.h"
#include "cgp/filter/pipe.h"
#include "foundation/fstream.h"

namespace {

// Lines longer than this are read in pieces, as real lines of more than
// kLinePiece are.
constexpr size_t kSmallPiece = 7;

// Neither quoted-printable encoding nor the meta-tags change it.
constexpr const char* kFooterText = "@@quillmate-fuzz-footer@@";
// The same, for the end of a quoted-printable part.
constexpr const char* kQuotedPrintableEndText = "@@quillmate-fuzz-qp-end@@";

struct Scratch {
    std::string directory; // ends in "/"
    std::string messagePath;
    std::string footerPath;
    std::string quotedPrintableEndPath;
};

const Scratch& TheScratch()
{
    static const Scratch* scratch = [] {
        char name[] = "/tmp/mime_compose_fuzz.XXXXXX";
        if (mkdtemp(name) == nullptr)
            std::abort();
        auto* s = new Scratch{std::string(name) + "/", "", "", ""};
        s->messagePath = s->directory + "message";
        s->footerPath = s->directory + "token.footer";
        s->quotedPrintableEndPath = s->directory + "qp-end.footer";
        // Without a final line end, so that it renders as exactly one line.
        std::ofstream(s->footerPath) << kFooterText;
        std::ofstream(s->quotedPrintableEndPath) << kQuotedPrintableEndText;
        for (const char* type : {"text-plain", "text-html"})
            std::ofstream(s->directory + type + ".footer") << "-- \nfooter\n";
        return s;
    }();
    return *scratch;
}

// The text as composition copies it: every placeholder removed in one
// pass, so the pieces around one do not form a new one.
zan::string WithoutPlaceholders(std::string_view text)
{
    zan::string copied(text);
    copied.replace_all(kPlaceholder, "");
    return copied;
}

// The lines of the original message after its envelope, as the server
// reads them (LF, CR, CR LF and LF CR end a line).
std::vector<std::string> OriginalLines(std::ifstream& message)
{
    message.clear();
    message.seekg(0);
    cgp::ExtFilter::SkipEnvelope(message);
    std::vector<std::string> lines;
    std::string line;
    while (message.good()) {
        zan::getline(message, line);
        lines.push_back(WithoutPlaceholders(line));
    }
    return lines;
}

// Whether the lines of the new message, footers removed, give the original
// lines back: each one as it was or split by the soft breaks ("=" ending a
// line) that go before footers at placeholders, with at most maxExtra empty
// lines besides. A line may end in "=" of its own, so that more than one
// reading can fit: each is followed, every (line, original line) state once.
bool GivesOriginalBack(const std::vector<std::string>& lines, const std::vector<std::string>& original,
                       size_t maxExtra)
{
    // (next line, next original line) -> the fewest empty lines taken so far.
    // Every step moves on to a later line, so the first state in order is
    // final when taken.
    std::map<std::pair<size_t, size_t>, size_t> states{{{0, 0}, 0}};
    const auto reach = [&states, maxExtra](size_t line, size_t next, size_t extra) {
        if (extra > maxExtra)
            return;
        const auto [state, added] = states.try_emplace({line, next}, extra);
        if (!added)
            state->second = std::min(state->second, extra);
    };
    while (!states.empty()) {
        const auto [at, extra] = *states.begin();
        states.erase(states.begin());
        const auto [line, next] = at;
        if (line == lines.size()) {
            if (next == original.size())
                return true;
            continue;
        }
        if (lines[line].empty())
            reach(line + 1, next, extra + 1);
        if (next == original.size())
            continue;
        std::string joined = lines[line];
        for (size_t last = line;;) {
            if (joined == original[next])
                reach(last + 1, next + 1, extra);
            if (!joined.ends_with('=') || last + 1 == lines.size())
                break;
            joined.pop_back();
            if (!original[next].starts_with(joined))
                break;
            joined += lines[++last];
        }
    }
    return false;
}

void CheckComposition(const std::string& written, const std::vector<std::string>& original,
                      size_t partCount, size_t quotedPrintableEnds)
{
    const std::string returnPath = "sender@example.com";
    const std::set<zan::string> recipients{"rcpt@example.org"};
    std::ostringstream head;
    head << cgp::Pipe::Envelope(returnPath, recipients) << kMarkerHeader << '\n';
    if (written.compare(0, head.str().size(), head.str()) != 0)
        std::abort();

    std::string body = written.substr(head.str().size());
    size_t footers = 0;
    for (const std::string text : {kQuotedPrintableEndText, kFooterText}) {
        const std::string footer = text + "\n";
        for (size_t at; (at = body.find(footer)) != std::string::npos; ++footers) {
            // It starts a line, and the line before does not end in a soft
            // break, which would join the two when decoded.
            if (text == kQuotedPrintableEndText && at > 0) {
                const size_t lineStart = at < 2 ? 0 : body.rfind('\n', at - 2) + 1;
                const std::string_view before(body.data() + lineStart, at - lineStart);
                const size_t last = before.find_last_not_of(" \t\n");
                if (!before.ends_with('\n') || (last != std::string_view::npos && before[last] == '='))
                    std::abort();
            }
            body.erase(at, footer.size());
        }
    }
    // A file that is all envelope has no line for a footer to stand at.
    if (footers < partCount && !original.empty())
        std::abort();

    std::istringstream stream(body);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    // The part that ends with the input gets its footer after the last
    // line and two line ends.
    if (!GivesOriginalBack(lines, original, partCount + quotedPrintableEnds + 1))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The walk logs skipped messages on standard output.
    static std::stringbuf* discard = new std::stringbuf;
    std::cout.rdbuf(discard);
    TheScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Footer text in the copied lines would count as footers. A placeholder
    // holds no line end, so removing them from the whole input is removing
    // them line by line.
    const zan::string copied = WithoutPlaceholders(input);
    if (copied.find(kFooterText) != std::string::npos || copied.find(kQuotedPrintableEndText) != std::string::npos)
        return 0;
    const Scratch& scratch = TheScratch();
    {
        std::ofstream file(scratch.messagePath, std::ios::binary | std::ios::trunc);
        file << input;
    }
    zan::ifstream message(scratch.messagePath);
    if (!message.is_open())
        std::abort();

    // A message beyond the walk's limits is refused whole, with nothing to
    // compose.
    QueuedEnvelope envelope;
    PartsByType byType;
    try {
        envelope = ReadQueuedEnvelope(message);
        AnalyseParts(message, byType);
    } catch (const MessageTooLarge&) {
        return 0;
    }
    static_cast<std::stringbuf*>(std::cout.rdbuf())->str("");
    // Lines read in small pieces give the same parts.
    {
        message.clear();
        message.seekg(0);
        ReadQueuedEnvelope(message);
        PartsByType inPieces;
        AnalyseParts(message, inPieces, kSmallPiece);
        static_cast<std::stringbuf*>(std::cout.rdbuf())->str("");
        if (inPieces.size() != byType.size())
            std::abort();
        for (const auto& [type, part] : byType) {
            const auto found = inPieces.find(type);
            if (found == inPieces.end() || found->second.offset != part.offset
                || found->second.hasPlaceholder != part.hasPlaceholder || found->second.atEnd != part.atEnd
                || found->second.quotedPrintable != part.quotedPrintable || found->second.utf8 != part.utf8)
                std::abort();
        }
    }

    PartsByOffset chosen;
    ChooseFooters(byType, scratch.directory, envelope.sender, chosen);
    for (const auto& [offset, part] : chosen) {
        if (part.footer.compare(0, scratch.directory.size(), scratch.directory) != 0
            || part.footer.find('/', scratch.directory.size()) != std::string::npos)
            std::abort();
    }

    // Every recorded part gets a token footer, so each one shows.
    PartsByOffset parts;
    size_t quotedPrintableEnds = 0;
    for (const auto& [type, part] : byType) {
        Part withFooter = part;
        const bool quotedPrintableEnd = part.quotedPrintable && !part.hasPlaceholder;
        withFooter.footer = quotedPrintableEnd ? scratch.quotedPrintableEndPath : scratch.footerPath;
        quotedPrintableEnds += quotedPrintableEnd ? 1 : 0;
        parts.emplace(part.offset, withFooter);
    }

    const std::vector<std::string> original = OriginalLines(message);
    const zan::string returnPath = "sender@example.com";
    const std::set<zan::string> recipients{"rcpt@example.org"};
    const cgp::DataSet values(3);
    for (const bool metaTags : {false, true}) {
        std::ostringstream out;
        if (!WriteNewMessage(out, {returnPath, recipients, false, message, parts, values, metaTags}))
            std::abort();
        CheckComposition(out.str(), original, parts.size(), quotedPrintableEnds);
        // Long lines are copied in pieces: the same new message.
        std::ostringstream inPieces;
        if (!WriteNewMessage(inPieces,
                             {returnPath, recipients, false, message, parts, values, metaTags, kSmallPiece})
            || inPieces.str() != out.str())
            std::abort();
    }
    return 0;
}
