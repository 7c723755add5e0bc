#include "app/footer.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

#include <boost/regex.hpp>

#include "app/mime.h"
#include "foundation/fstream.h"
#include "foundation/outline.h"

namespace {

const boost::regex& MetaTagExpression()
{
    static const boost::regex expression(R"(%(\[[^\]%]*\])?([\w_]+)(\[[^\]%]*\])?%)", boost::regex::perl);
    return expression;
}

// The tag's text, or empty when the tag is blank.
std::string ValueOf(const cgp::DataSet& values, const std::string& name)
{
    if (values.null() || values->type != 3)
        return {};
    const auto it = values->map.find(zan::string(name));
    if (it == values->map.end() || it->second.null())
        return {};
    return it->second->value;
}

// Writes the text between the brackets of a prefix or suffix group.
void WriteBracketed(zan::string& out, const boost::ssub_match& group)
{
    if (group.matched && group.length() > 2)
        out.append(group.first + 1, group.second - 1);
}

// Copies the add-on file verbatim; false when it is missing, unreadable or
// not a regular file. Only a file that is there but does not open is
// logged: no add-on file (none can have a name too long), or something
// else in its place, is as usual.
bool CopyAddon(const zan::string& path, zan::string& out)
{
    errno = 0;
    zan::ifstream addon(zan::ifstream::RegularFileOnly{}, path);
    if (!addon.is_open()) {
        const int error = errno;
        if (error != 0 && error != ENOENT && error != ENOTDIR && error != ENAMETOOLONG)
            LogUnreadableFooter(path, error);
        return false;
    }
    std::string line;
    zan::getline(addon, line);
    out += line;
    while (!addon.eof() && !addon.fail()) {
        zan::getline(addon, line);
        out += '\n';
        out += line;
    }
    return true;
}

} // namespace

bool LoadFooter(const zan::string& line, const cgp::DataSet& values, std::ostream& out,
                const zan::string& footerPath, bool utf8, bool metaTags)
{
    FooterText footer;
    const bool lineEnd = LoadFooter(line, values, footer, footerPath, utf8, metaTags);
    out << footer.text;
    return lineEnd;
}

bool LoadFooter(const zan::string& line, const cgp::DataSet& values, FooterText& footer,
                const zan::string& footerPath, bool utf8, bool metaTags)
{
    zan::string& out = footer.text;
    if (!metaTags) {
        out += line;
        return true;
    }
    const bool html = footerPath.ToLower().find("-html") != std::string::npos;
    bool written = false;
    auto start = line.cbegin();
    boost::smatch match;
    while (boost::regex_search(start, line.cend(), match, MetaTagExpression())) {
        if (match.prefix().length() > 0) {
            out.append(match.prefix().first, match.prefix().second);
            written = true;
        }
        // Where the tag stands, written or blank: the format must not join
        // the text on its two sides into one sequence.
        footer.values.emplace_back(out.size(), out.size());
        const std::string name = match[2].str();
        if (name != "addon") {
            const std::string value = ValueOf(values, name);
            if (!value.empty()) {
                WriteBracketed(out, match[1]);
                const size_t first = out.size();
                out += utf8 ? zan::string(value) : DecodeUtf8(value, html);
                if (out.size() > first)
                    footer.values.emplace_back(first, out.size());
                WriteBracketed(out, match[3]);
                written = true;
            }
        } else {
            const size_t first = out.size();
            if (CopyAddon(footerPath + ".addon", out)) {
                // Copied as written: at a placeholder none of it is the
                // format's, as none of a value is.
                if (out.size() > first)
                    footer.values.emplace_back(first, out.size());
                written = true;
            }
        }
        start = match[0].second;
    }
    const zan::string rest(start, line.cend());
    if (rest.empty())
        return written;
    // A line of blank tags closed by "<br>" vanishes whole.
    if (!written && rest.iequals("<br>"))
        return false;
    out += rest;
    return true;
}

zan::string PlaceholderFormat(const FooterText& footer)
{
    const zan::string& text = footer.text;
    zan::string format;
    format.reserve(text.size() + text.size() / 8);
    // Whether the administrator's text so far ends in a "$" or "\" that
    // would take the next character as part of its sequence, or in "\c",
    // which takes any.
    enum class Open { None, Dollar, Escape, Control } open = Open::None;
    size_t from = 0;
    for (const auto& [first, second] : footer.values) {
        for (size_t i = from; i < first; ++i) {
            const char c = text[i];
            format += c;
            if (open == Open::Escape)
                open = c == 'c' ? Open::Control : Open::None;
            else if (open == Open::Control)
                open = Open::None;
            else if (c == '\\')
                open = Open::Escape;
            else if (c == '$')
                open = open == Open::Dollar ? Open::None : Open::Dollar;
            else
                open = Open::None;
        }
        // Read as if the text ended there: the open character itself.
        if (open == Open::Dollar || open == Open::Escape)
            format.insert(format.size() - 1, 1, '\\');
        // Nor does a longer sequence read on past the text ("\x4", "\0",
        // "$1", "${"...): "\9", a sub-expression the placeholder does not
        // have, writes nothing and ends it. "\c" would take it: alone it
        // writes "c", which must not end what comes before it either.
        if (first > from) {
            if (open == Open::Control)
                format.replace(format.size() - 2, 2, "\\9c");
            format += "\\9";
        }
        open = Open::None;
        for (size_t i = first; i < second; ++i) {
            if (text[i] == '$' || text[i] == '\\')
                format += '\\';
            format += text[i];
        }
        from = second;
    }
    format.append(text, from);
    return format;
}

namespace {

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsNonZeroDigit(char c)
{
    return c >= '1' && c <= '9';
}

// The length of the name of one of the format's named variables ("$MATCH"
// and the like) at text[at], read no further than end; 0 for none.
size_t NamedVariableLength(const zan::string& text, size_t at, size_t end)
{
    static constexpr std::string_view kNames[] = {"MATCH", "PREMATCH", "POSTMATCH", "LAST_PAREN_MATCH",
                                                  "LAST_SUBMATCH_RESULT", "^N"};
    const std::string_view rest = std::string_view(text).substr(at, end - at);
    for (const std::string_view name : kNames)
        if (rest.starts_with(name))
            return name.size();
    return 0;
}

// The length of the sequence that the "$" or "\" at text[at] starts, read
// no further than end: 1 when the character stands for itself.
size_t SequenceLength(const zan::string& text, size_t at, size_t end)
{
    if (at + 1 >= end)
        return 1;
    const char next = text[at + 1];
    size_t i = at + 2;
    if (text[at] == '\\') {
        if (next == 'x') {
            if (i < end && text[i] == '{') {
                // Digits without their "}" may still be taken as read.
                size_t k = i + 1;
                while (k < end && IsHexDigit(text[k]))
                    ++k;
                return (k < end && text[k] == '}' ? k + 1 : k) - at;
            }
            while (i < end && i < at + 4 && IsHexDigit(text[i]))
                ++i;
            return i - at;
        }
        if (next == 'c')
            return i < end ? 3 : 2;
        if (next == '0') {
            while (i < end && i < at + 5 && text[i] >= '0' && text[i] <= '7')
                ++i;
            return i - at;
        }
        return 2;
    }
    switch (next) {
    case '$':
    case '&':
    case '`':
    case '\'':
        return 2;
    case '+':
        if (i < end && text[i] == '{') {
            if (const size_t close = std::string_view(text).substr(i, end - i).find('}');
                close != std::string_view::npos)
                return i + close + 1 - at;
        }
        return 2;
    case '{':
        // A number too large for the format is read on as a name.
        while (i < end && IsDigit(text[i]))
            ++i;
        if (i > at + 2 && i < end && text[i] == '}')
            return i + 1 - at;
        if (i < end && text[i] == '^')
            ++i;
        if (const size_t name = NamedVariableLength(text, i, end); name > 0 && i + name < end
            && text[i + name] == '}')
            return i + name + 1 - at;
        return 1;
    default:
        i = at + 1;
        while (i < end && IsDigit(text[i]))
            ++i;
        return i + NamedVariableLength(text, i, end) - at;
    }
}

} // namespace

std::string FormatAtPlaceholder(const boost::smatch& match, const std::string& format)
{
    // With the expression's own traits: without them numbers in the format
    // are read otherwise than replace-all reads them.
    std::string written;
    match.format(std::back_inserter(written), format, boost::format_default, PlaceholderExpression());
    return written;
}

std::vector<UnbreakableRun> FormatSequences(const FooterText& footer, const boost::smatch& match)
{
    const zan::string& text = footer.text;
    std::vector<UnbreakableRun> sequences;
    // The administrator's text between two tags or values; an open "$" or
    // "\" at its end stands for itself.
    const auto read = [&](size_t from, size_t to) {
        for (size_t i = from; i < to;) {
            if (text[i] != '$' && text[i] != '\\') {
                ++i;
                continue;
            }
            const size_t length = SequenceLength(text, i, to);
            if (length == 1) {
                ++i;
                continue;
            }
            size_t runEnd = i + length;
            // The part of the run that writes what it stands for.
            size_t last = i;
            // "\l" and "\u" change the case of the next character written:
            // what comes up to it stays with them.
            if (text[i] == '\\' && (text[i + 1] == 'l' || text[i + 1] == 'u')) {
                while (runEnd < to) {
                    const char c = text[runEnd];
                    const size_t next = c == '$' || c == '\\' ? SequenceLength(text, runEnd, to) : 1;
                    const bool writes = !FormatAtPlaceholder(match, text.substr(runEnd, next)).empty();
                    last = runEnd;
                    runEnd += next;
                    if (writes)
                        break;
                }
            }
            const std::string written = FormatAtPlaceholder(match, text.substr(i, runEnd - i));
            UnbreakableRun run{i, runEnd, written.size() > runEnd - i ? written.size() : 0};
            run.writesNothing = written.empty();
            // One byte written by a character or a "\" sequence is the
            // footer's own; "$" sequences but "$$", and "\" with a number,
            // write text of the message.
            const bool sequence = runEnd - last >= 2;
            const bool fromMessage = sequence
                && ((text[last] == '$' && text[last + 1] != '$')
                    || (text[last] == '\\' && IsNonZeroDigit(text[last + 1])));
            if (written.size() == 1 && !fromMessage) {
                run.byte = static_cast<unsigned char>(written[0]);
                run.byteFrom = last;
            }
            sequences.push_back(run);
            i = runEnd;
        }
    };
    size_t from = 0;
    for (const auto& [first, second] : footer.values) {
        read(from, first);
        from = second;
    }
    read(from, text.size());
    return sequences;
}

void LogUnreadableFooter(const zan::string& path, int error)
{
    zan::WriteOutputLine("* Error: Unable to read footer file " + path + ": "
                         + (error != 0 ? std::strerror(error) : "Not a regular file"));
}

zan::string DecodeUtf8(const zan::string& text, bool html)
{
    zan::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i++]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            continue;
        }
        const int ones = std::countl_one(lead);
        if (ones > 6)
            continue;
        uint32_t code = lead & ((1u << (7 - ones)) - 1);
        for (int k = 1; k < ones && i < text.size(); ++k, ++i)
            code = code * 64 + (static_cast<unsigned char>(text[i]) & 0x3F);
        if (html)
            out += "&#" + std::to_string(code) + ";";
        else if (code <= 0xFF)
            out += static_cast<char>(code);
    }
    return out;
}
