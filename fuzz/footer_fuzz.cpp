// Footer rendering with meta-tags over any footer line and any tag values:
// with the meta-tags off a line is copied unchanged; with them on, a line
// without tags is copied unchanged (a lone "<br>" aside), and a line that
// answers "no line end" has written nothing. The UTF-8 conversion keeps
// ASCII, gives pure ASCII in HTML mode and reads back Latin-1 text. At a
// placeholder the values come out as they stand, quoted-printable or not,
// and so does a "$" or "\" just before a tag, blank or not.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "app/footer.h"
#include "app/mime.h"
#include "app/quoted_printable.h"
#include "foundation/utf7.h"

namespace {

struct FooterPaths {
    std::string plain;
    std::string html;
};

// Two footer paths in a scratch directory, each with an add-on companion.
const FooterPaths& Paths()
{
    static const FooterPaths* paths = [] {
        char name[] = "/tmp/footer_fuzz.XXXXXX";
        if (mkdtemp(name) == nullptr)
            std::abort();
        auto* p = new FooterPaths{std::string(name) + "/text-plain.footer",
                                  std::string(name) + "/text-html.footer"};
        for (const std::string& path : {p->plain, p->html})
            std::ofstream(path + ".addon") << "add-on line\n%name% stays\n";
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

    // With nothing of the format's own in the line (the add-on has none),
    // the footer as a placeholder's format gives the footer text itself;
    // a lone "$" or "\" put before each tag changes nothing in that.
    if (line.find_first_of("$\\") == std::string::npos) {
        for (const std::string& variant : {std::string(line), OpenBeforeEachTag(line, '$'),
                                           OpenBeforeEachTag(line, '\\')})
            if (!FormatGivesText(variant, values, path, utf8))
                std::abort();
    }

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
