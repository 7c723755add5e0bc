// Footer rendering with meta-tags over any footer line and any tag values:
// with the meta-tags off a line is copied unchanged; with them on, a line
// without tags is copied unchanged (a lone "<br>" aside), and a line that
// answers "no line end" has written nothing. The UTF-8 conversion keeps
// ASCII, gives pure ASCII in HTML mode and reads back Latin-1 text. At a
// placeholder the values and the add-on's text come out as they stand,
// quoted-printable or not, and so does a "$" or "\" just before a tag,
// blank or not; quoted-printable there reads as the footer does unencoded,
// the bytes its own sequences write included, within 76 characters a line,
// none ending in a blank or tab, nothing but what quoted-printable allows.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "app/footer.h"
#include "app/mime.h"
#include "app/quoted_printable.h"
#include "foundation/utf7.h"
#include "tests/app/quoted_printable_decoding.h"

namespace {

struct FooterPaths {
    std::string plain;
    std::string html;
};

// Two footer paths in a scratch directory, each with an add-on companion
// that holds "$" and "\" sequences: copied as written, at a placeholder too.
const FooterPaths& Paths()
{
    static const FooterPaths* paths = [] {
        char name[] = "/tmp/footer_fuzz.XXXXXX";
        if (mkdtemp(name) == nullptr)
            std::abort();
        auto* p = new FooterPaths{std::string(name) + "/text-plain.footer",
                                  std::string(name) + "/text-html.footer"};
        for (const std::string& path : {p->plain, p->html})
            std::ofstream(path + ".addon") << "add-on $1 line \\x41 $&\n%name% \\\\ stays\n";
        return p;
    }();
    return *paths;
}

// The footer line with c put just before each of its meta-tags.
std::string OpenBeforeEachTag(const std::string& line, char c)
{
    static const boost::regex tag(R"(%(\[[^\]%]*\])?([\w_]+)(\[[^\]%]*\])?%)", boost::regex::perl);
    return boost::regex_replace(line, tag, std::string(1, '\\') + c + "$&");
}

// Whether the footer, as a placeholder's format, gives its text back, also
// quoted-printable.
bool FormatGivesText(const std::string& line, const cgp::DataSet& values, const std::string& path, bool utf8)
{
    FooterText footer;
    LoadFooter(line, values, footer, path, utf8, true);
    FooterText encoded = footer;
    encoded.text = EncodeQuotedPrintable(footer.text, encoded.values);
    const std::string placeholder = kPlaceholder;
    for (const FooterText* f : {&footer, &encoded})
        if (boost::regex_replace(placeholder, PlaceholderExpression(), PlaceholderFormat(*f)) != f->text)
            return false;
    return true;
}

// Whether the format reads the footer in a way that quoted-printable
// encoding changes whatever the soft breaks: blanks or a sign where it
// reads a number, a name in braces that runs on to a "}" past a tag, an
// escape that lowers the case of the encoding's hexadecimal digits (two
// "\l" or "\u" make the case change last), a "\l" or "\u" just before a
// tag (a soft break may come between it and the character it changes).
bool ReadsPastItsSequences(const FooterText& footer)
{
    static const boost::regex numberAfterBlanks(R"(\$[\s-]|\$\{[\s+-]|\\x\{?[\s+-]|\\x\{?0[xX]|\$\+\{|\\L|\\[lu].*\\[lu])");
    if (boost::regex_search(footer.text, numberAfterBlanks))
        return true;
    static const boost::regex caseChange(R"(\\[lu])");
    for (const auto& [first, second] : footer.values) {
        const size_t from = first < 24 ? 0 : first - 24;
        if (boost::regex_search(footer.text.cbegin() + static_cast<std::ptrdiff_t>(from),
                                footer.text.cbegin() + static_cast<std::ptrdiff_t>(first), caseChange))
            return true;
    }
    return false;
}

// The footer without the CRs of its text (a value's), which
// quoted-printable drops.
FooterText WithoutCR(const FooterText& footer)
{
    FooterText out;
    std::vector<size_t> at(footer.text.size() + 1);
    for (size_t i = 0; i < footer.text.size(); ++i) {
        at[i] = out.text.size();
        if (footer.text[i] != '\r')
            out.text += footer.text[i];
    }
    at[footer.text.size()] = out.text.size();
    for (const auto& [first, second] : footer.values)
        out.values.emplace_back(at[first], at[second]);
    return out;
}

// At a placeholder of a quoted-printable part the footer reads as it does
// unencoded, and its lines keep within 76 characters: no soft break splits
// one of its own "$" or "\" sequences.
bool QuotedPrintableReadsTheSame(const std::string& line, const cgp::DataSet& values, const std::string& path,
                                 bool utf8)
{
    // A footer line never holds a CR: it ends a line. One in the text would
    // vanish from between a "\" and the character after it.
    if (line.find('\r') != std::string::npos)
        return true;
    static const std::string context = "Best regards, %signature%!";
    boost::smatch match;
    boost::regex_search(context, match, PlaceholderExpression());
    // As composition builds it: a line end after a line that wrote one.
    FooterText footer;
    if (LoadFooter(line, values, footer, path, utf8, true))
        footer.text += '\n';
    footer = WithoutCR(footer);
    if (ReadsPastItsSequences(footer))
        return true;
    const std::vector<UnbreakableRun> sequences = FormatSequences(footer, match);
    FooterText encoded = footer;
    encoded.text = EncodeQuotedPrintable(footer.text, encoded.values, sequences);
    const std::string written = FormatAtPlaceholder(match, PlaceholderFormat(encoded));
    std::string decoded;
    if (!DecodeQuotedPrintable(written, decoded) || decoded != FormatAtPlaceholder(match, PlaceholderFormat(footer)))
        return false;
    // Text of the message ("$`") stays as it is, a final blank included.
    bool messageEndsInBlank = false;
    for (const UnbreakableRun& run : sequences) {
        const std::string copied = FormatAtPlaceholder(match, footer.text.substr(run.first, run.second - run.first));
        messageEndsInBlank = messageEndsInBlank || (run.byte < 0 && copied.ends_with(' '));
    }
    for (size_t i = 0; i < written.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(written[i]);
        const bool lineEnd = i + 1 == written.size() || written[i + 1] == '\n';
        if (c != '\n' && c != '\t' && (c < ' ' || c > '~'))
            return false;
        if ((c == ' ' || c == '\t') && lineEnd && !messageEndsInBlank)
            return false;
    }
    // A sequence longer than a line cannot be kept within one.
    for (const UnbreakableRun& run : sequences)
        if (run.second - run.first > 24)
            return true;
    size_t start = 0;
    for (size_t end; (end = written.find('\n', start)) != std::string::npos; start = end + 1)
        if (end - start > 76)
            return false;
    return written.size() - start <= 76;
}

bool IsAscii(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const bool utf8 = provider.ConsumeBool();
    const bool html = provider.ConsumeBool();
    cgp::DataSet values(3);
    for (const char* key : {"name", "email", "domain", "Title"})
        values->map[key] = cgp::DataSet(provider.ConsumeRandomLengthString(64));
    values->map[provider.ConsumeRandomLengthString(16)] = cgp::DataSet(provider.ConsumeRandomLengthString(64));
    const zan::string line = provider.ConsumeRemainingBytesAsString();
    const zan::string& path = html ? Paths().html : Paths().plain;

    std::ostringstream copied;
    if (!LoadFooter(line, values, copied, path, utf8, false) || copied.str() != line)
        std::abort();

    std::ostringstream rendered;
    const bool lineEnd = LoadFooter(line, values, rendered, path, utf8, true);
    if (!lineEnd && !rendered.str().empty())
        std::abort();
    if (line.find('%') == std::string::npos && !line.iequals("<br>")
        && rendered.str() != line)
        std::abort();

    // With nothing of the format's own in the line (the add-on's are not),
    // the footer as a placeholder's format gives the footer text itself;
    // a lone "$" or "\" put before each tag changes nothing in that.
    if (line.find_first_of("$\\") == std::string::npos) {
        for (const std::string& variant : {std::string(line), OpenBeforeEachTag(line, '$'),
                                           OpenBeforeEachTag(line, '\\')})
            if (!FormatGivesText(variant, values, path, utf8))
                std::abort();
    }

    if (!QuotedPrintableReadsTheSame(line, values, path, utf8))
        std::abort();

    const zan::string& text = line;
    if (IsAscii(text) && (DecodeUtf8(text, false) != text || DecodeUtf8(text, true) != text))
        std::abort();
    if (!IsAscii(DecodeUtf8(text, true)) || DecodeUtf8(text, false).size() > text.size())
        std::abort();
    const std::string asUtf8 = zan::utf7::ToUTF8(zan::utf7::Widen(text));
    if (DecodeUtf8(asUtf8, false) != text)
        std::abort();
    return 0;
}
