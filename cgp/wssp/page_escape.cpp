// Escapes for text that pages insert into HTML, URLs and scripts.
#include "cgp/wssp/page_escape.h"

namespace cgp::page_escape {

namespace {

// "<" and ">" always; "&" and "\"" only for full HTML escaping.
std::string Escape(const std::string& text, bool all)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += all ? "&amp;" : "&"; break;
        case '"': out += all ? "&quot;" : "\""; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

std::string Html(const std::string& text)
{
    return Escape(text, true);
}

std::string Tags(const std::string& text)
{
    return Escape(text, false);
}

std::string Url(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                           || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string JavaScript(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // U+2028 and U+2029 in UTF-8: E2 80 A8 and E2 80 A9.
        if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80'
            && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        // Every "<", so that no run of values, side by side or with the
        // page's own text, spells "</script" or "<!--" in the HTML.
        case '<': out += "\\u003C"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace cgp::page_escape
