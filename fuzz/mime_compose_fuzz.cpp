// The MIME walk and the composition of the new message over any queued
// file. The new message must start with its envelope and the marker header,
// then hold every line of the original after its envelope, in order, with
// "%signature%" removed; besides that only the footers (at least one per
// recorded part: a placeholder line may hold several), a soft break before
// a footer at a placeholder and an empty line per part may appear, and
// reading lines in small pieces changes nothing.
// Every footer file chosen for the sender must lie in the footer directory.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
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

struct Scratch {
    std::string directory; // ends in "/"
    std::string messagePath;
    std::string footerPath;
};

const Scratch& TheScratch()
{
    static const Scratch* scratch = [] {
        char name[] = "/tmp/mime_compose_fuzz.XXXXXX";
        if (mkdtemp(name) == nullptr)
            std::abort();
        auto* s = new Scratch{std::string(name) + "/", "", ""};
        s->messagePath = s->directory + "message";
        s->footerPath = s->directory + "token.footer";
        // Without a final line end, so that it renders as exactly one line.
        std::ofstream(s->footerPath) << kFooterText;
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

void CheckComposition(const std::string& written, const std::vector<std::string>& original,
                      size_t partCount)
{
    const std::string returnPath = "sender@example.com";
    const std::set<zan::string> recipients{"rcpt@example.org"};
    std::ostringstream head;
    head << cgp::Pipe::Envelope(returnPath, recipients) << kMarkerHeader << '\n';
    if (written.compare(0, head.str().size(), head.str()) != 0)
        std::abort();

    std::string body = written.substr(head.str().size());
    const std::string footer = std::string(kFooterText) + "\n";
    size_t footers = 0;
    for (size_t at; (at = body.find(footer)) != std::string::npos; ++footers)
        body.erase(at, footer.size());
    // A file that is all envelope has no line for a footer to stand at.
    if (footers < partCount && !original.empty())
        std::abort();

    std::istringstream lines(body);
    std::string line;
    size_t next = 0;
    size_t extra = 0;
    while (std::getline(lines, line)) {
        if (next < original.size() && line == original[next]) {
            ++next;
            continue;
        }
        // A quoted-printable line too long for the footer at its
        // placeholder has a soft break before it.
        std::string rest;
        const std::streampos after = lines.tellg();
        if (next < original.size() && line.ends_with('=') && std::getline(lines, rest)
            && line.substr(0, line.size() - 1) + rest == original[next]) {
            ++next;
            continue;
        }
        lines.clear();
        lines.seekg(after);
        if (line.empty())
            ++extra;
        else
            std::abort();
    }
    // The part that ends with the input gets its footer after the last
    // line and two line ends.
    if (next != original.size() || extra > partCount + 1)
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
    if (WithoutPlaceholders(input).find(kFooterText) != std::string::npos)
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

    // Every recorded part gets the token footer, so each one shows.
    PartsByOffset parts;
    for (const auto& [type, part] : byType) {
        Part withFooter = part;
        withFooter.footer = scratch.footerPath;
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
        CheckComposition(out.str(), original, parts.size());
        // Long lines are copied in pieces: the same new message.
        std::ostringstream inPieces;
        if (!WriteNewMessage(inPieces,
                             {returnPath, recipients, false, message, parts, values, metaTags, kSmallPiece})
            || inPieces.str() != out.str())
            std::abort();
    }
    return 0;
}
