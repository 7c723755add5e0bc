/*
 * Converts between Latin-1 or UTF-8 text and UTF-7. Encoding widens each input byte to one
 * character, copies printable ASCII, writes the shift character as itself plus "-", and turns each
 * run of other characters into UTF-16BE bytes in base64 between the shift character and "-".
 * Decoding walks the bytes with two flags and gathers a sequence's base64 until its "-". It then
 * pads that base64 and turns it back through FromUTF16BE and ToUTF8. Both directions build the
 * whole result in a string and write it to the stream in one call.
 */
#include "foundation/utf7.h"

#include <sstream>

#include "foundation/base64.h"

namespace zan {

namespace {

char ShiftCharacter(bool imap)
{
    return imap ? '&' : '+';
}

// Printable ASCII, space through tilde; tabs, line ends and every byte above 0x7E go into a shift
// sequence.
bool IsDirect(wchar_t c)
{
    return c >= 0x20 && c <= 0x7E;
}

void AppendUTF8(std::string& out, unsigned long c)
{
    // The byte count is chosen by range; for example 0xE9 gives 0xC3 0xA9, since 0xE9 >> 6 is 3
    // and 0xE9 & 0x3F is 0x29.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsHighSurrogate(unsigned long c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(unsigned long c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

constexpr unsigned long kReplacement = 0xFFFD;

} // namespace

void utf7::EncodeTo(const std::string& text, std::ostream& out, bool imap)
{
    const char shift = ShiftCharacter(imap);
    const std::wstring wide = Widen(text);
    std::string result;
    size_t i = 0;
    while (i < wide.size()) {
        const wchar_t c = wide[i];
        // This is tested before IsDirect, because both shift characters are themselves printable
        // and would otherwise be copied bare.
        if (c == static_cast<wchar_t>(shift)) {
            result += shift;
            result += '-';
            ++i;
        } else if (IsDirect(c)) {
            result += static_cast<char>(c);
            ++i;
        } else {
            // The run stops at the next printable character, so a shift character after it gets
            // its own "&-" or "+-".
            size_t end = i + 1;
            while (end < wide.size() && !IsDirect(wide[end]))
                ++end;
            result += shift;
            // The characters come from Widen and are at most 255, so each UTF-16BE unit here has a
            // zero high byte.
            result += base64::Encode(ToUTF16BE(wide.substr(i, end - i)), true);
            result += '-';
            i = end;
        }
    }
    out.write(result.data(), static_cast<std::streamsize>(result.size()));
}

std::string utf7::Encode(const std::string& text, bool imap)
{
    std::ostringstream out;
    EncodeTo(text, out, imap);
    return out.str();
}

void utf7::DecodeTo(const std::string& text, std::ostream& out, bool imap)
{
    const char shift = ShiftCharacter(imap);
    bool in_shift = false;
    bool just_shifted = false;
    std::string collected;
    std::string result;
    for (const char c : text) {
        // "+" is also a base64 digit: inside an open sequence of the mail
        // form it is data, not a new shift.
        if (c == shift && !(in_shift && !imap)) {
            collected.clear();
            in_shift = just_shifted = true;
            continue;
        }
        if (c == '-') {
            // A shift directly followed by "-" stands for the shift character itself and opens no
            // sequence.
            if (just_shifted) {
                result += shift;
            } else if (!in_shift) {
                result += '-';
            } else {
                // Pads to a multiple of four: three collected characters get one "=", and four or
                // eight get none.
                collected.append((4 - collected.size() % 4) % 4, '=');
                result += ToUTF8(FromUTF16BE(base64::Decode(collected)));
                collected.clear();
            }
            in_shift = just_shifted = false;
            continue;
        }
        if (in_shift)
            collected += c;
        else
            result += c;
        just_shifted = false;
    }
    out.write(result.data(), static_cast<std::streamsize>(result.size()));
}

std::string utf7::Decode(const std::string& text, bool imap)
{
    std::ostringstream out;
    DecodeTo(text, out, imap);
    return out.str();
}

std::wstring utf7::Widen(const std::string& bytes)
{
    std::wstring wide;
    wide.reserve(bytes.size());
    // The byte goes through unsigned char so that 0xE9 becomes 0xE9, not a sign-extended negative
    // value.
    for (const char c : bytes)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

std::string utf7::ToUTF16BE(const std::wstring& text)
{
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const wchar_t c : text) {
        const unsigned long unit = static_cast<unsigned long>(c) & 0xFFFF;
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

std::wstring utf7::FromUTF16BE(const std::string& bytes)
{
    std::wstring text;
    text.reserve((bytes.size() + 1) / 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        const unsigned high = static_cast<unsigned char>(bytes[i]);
        const unsigned low = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
        text += static_cast<wchar_t>(high * 256 + low);
    }
    return text;
}

std::string utf7::ToUTF8(const std::wstring& text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned long c = static_cast<unsigned long>(text[i]);
        if (IsHighSurrogate(c) && i + 1 < text.size() &&
            IsLowSurrogate(static_cast<unsigned long>(text[i + 1]))) {
            const unsigned long low = static_cast<unsigned long>(text[i + 1]);
            // For example, D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written
            // as four bytes.
            AppendUTF8(bytes, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            AppendUTF8(bytes, kReplacement);
        } else if (c <= 0x10FFFF) {
            AppendUTF8(bytes, c);
        }
    }
    return bytes;
}

} // namespace zan
