#include "app/footer.h"

#include <bit>

#include <boost/regex.hpp>

#include "foundation/fstream.h"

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
void WriteBracketed(std::ostream& out, const boost::ssub_match& group)
{
    if (group.matched && group.length() > 2)
        out << std::string(group.first + 1, group.second - 1);
}

// Copies the add-on file verbatim; false when it is missing, unreadable or
// not a regular file.
bool CopyAddon(const zan::string& path, std::ostream& out)
{
    zan::ifstream addon(zan::ifstream::RegularFileOnly{}, path);
    if (!addon.is_open())
        return false;
    std::string line;
    zan::getline(addon, line);
    out << line;
    while (!addon.eof() && !addon.fail()) {
        zan::getline(addon, line);
        out << std::endl << line;
    }
    return true;
}

} // namespace

bool LoadFooter(const zan::string& line, const cgp::DataSet& values, std::ostream& out,
                const zan::string& footerPath, bool utf8, bool metaTags)
{
    if (!metaTags) {
        out << line;
        return true;
    }
    const bool html = footerPath.ToLower().find("-html") != std::string::npos;
    bool written = false;
    auto start = line.cbegin();
    boost::smatch match;
    while (boost::regex_search(start, line.cend(), match, MetaTagExpression())) {
        if (match.prefix().length() > 0) {
            out << match.prefix().str();
            written = true;
        }
        const std::string name = match[2].str();
        if (name != "addon") {
            const std::string value = ValueOf(values, name);
            if (!value.empty()) {
                WriteBracketed(out, match[1]);
                out << (utf8 ? zan::string(value) : DecodeUtf8(value, html));
                WriteBracketed(out, match[3]);
                written = true;
            }
        } else if (CopyAddon(footerPath + ".addon", out)) {
            written = true;
        }
        start = match[0].second;
    }
    const zan::string rest(start, line.cend());
    if (rest.empty())
        return written;
    // A line of blank tags closed by "<br>" vanishes whole.
    if (!written && rest.iequals("<br>"))
        return false;
    out << rest;
    return true;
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
