#include "app/mime.h"

#include <algorithm>

#include "foundation/outline.h"

namespace {

// A folded header longer than this is examined only up to here: real
// headers are far shorter, and a hostile message must not grow memory.
constexpr size_t kMaxPendingHeader = 1 << 20;

bool Contains(const std::string& text, std::string_view needle)
{
    return text.find(needle) != std::string::npos;
}

void ExamineHeader(const zan::string& header, PartHeaders& headers)
{
    if (header.istarts("Content-Type:")) {
        const size_t start = header.find_first_not_of(" \t\"", 13);
        if (start != std::string::npos) {
            const size_t end = header.find_first_of(" \t\";", start);
            headers.contentType = zan::string(header.substr(start, end - start)).lowerize();
            zan::string boundary;
            if (GetHeaderParameter(header, "boundary", boundary))
                headers.boundary = boundary;
        }
        const zan::string lower = header.ToLower();
        if (Contains(lower, "utf8") || Contains(lower, "utf-8"))
            headers.utf8 = true;
    } else if (header.istarts("Content-Disposition:")) {
        if (Contains(header.ToLower(), "attachment"))
            headers.attachment = true;
    } else if (header.istarts("Content-Transfer-Encoding:")) {
        const zan::string lower = header.ToLower();
        if (Contains(lower, "quoted-printable"))
            headers.quotedPrintable = true;
        else if (Contains(lower, "base64"))
            headers.base64 = true;
    } else if (header.istarts(kMarkerHeader)) {
        headers.processed = true;
    }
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
    const size_t at = header.ToLower().find(key);
    if (at == std::string::npos)
        return false;
    const size_t p = at + key.size();
    if (p < header.size() && header[p] == '"') {
        const size_t close = header.find('"', p + 1);
        value = header.substr(p + 1, close == std::string::npos ? std::string::npos : close - p - 1);
    } else {
        const size_t end = header.find_first_of(" \t;\"", p);
        value = header.substr(p, end == std::string::npos ? std::string::npos : end - p);
    }
    return true;
}

void ParsePartHeaders(std::istream& in, PartHeaders& headers)
{
    headers.quotedPrintable = headers.base64 = headers.utf8 = false;
    headers.attachment = headers.processed = false;
    zan::string pending;
    std::string line;
    for (;;) {
        line.clear();
        zan::getline(in, line);
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (pending.size() < kMaxPendingHeader) {
                pending += ' ';
                pending.append(line, 0, kMaxPendingHeader - pending.size());
            }
        } else {
            ExamineHeader(pending, headers);
            pending = line;
        }
        if (line.empty() || !in.good())
            return;
    }
}

int FindBoundary(std::istream& in, PartHeaders& headers)
{
    if (headers.boundary.empty())
        return 2;
    const zan::string marker = "--" + headers.boundary;
    zan::string line;
    for (;;) {
        // Not good() rather than eof(): a read error must end the walk too.
        if (!in.good())
            return 2;
        // Lines that can neither end the part nor hold the placeholder are
        // passed over where the buffer already holds them.
        zan::SkipBufferedInput(in, PlainLinesLength(zan::BufferedInput(in), std::string_view::npos, true));
        zan::getline(in, line);
        if (HasPlaceholder(line))
            headers.offset = static_cast<int64_t>(in.tellg());
        if (line.istarts(marker))
            break;
    }
    return line.iequals(marker + "--") ? 1 : 0;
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
    parts[headers.contentType] = part;
}

// Reads past the boundary line that ends the current part and then the next
// part's header block. False at a closing boundary or the end of the input.
// saved receives the boundary in force before the block was read.
bool ReadNextPartHeaders(std::istream& in, PartHeaders& r, int& result, zan::string& saved)
{
    result = FindBoundary(in, r);
    if (result != 0)
        return false;
    saved = r.boundary;
    ParsePartHeaders(in, r);
    return true;
}

} // namespace

bool AnalyseParts(std::istream& in, PartsByType& parts)
{
    parts.clear();
    PartHeaders r;
    r.contentType = "text/plain";
    ParsePartHeaders(in, r);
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
            if (!ReadNextPartHeaders(in, r, result, saved)) {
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
            if (!ReadNextPartHeaders(in, r, result, saved)) {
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
                std::string line;
                while (in.good()) {
                    zan::SkipBufferedInput(in, PlainLinesLength(zan::BufferedInput(in), std::string_view::npos, false));
                    zan::getline(in, line);
                    if (HasPlaceholder(line))
                        r.offset = static_cast<int64_t>(in.tellg());
                }
            }
            result = FindBoundary(in, r);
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
            ParsePartHeaders(in, r);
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
