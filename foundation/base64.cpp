/*
 * Encodes bytes three at a time into four characters of a 64-character alphabet, and decodes them
 * back through a 256-entry table built at compile time. The table maps each character of either
 * alphabet to its 6-bit value, '=' to a pad marker and anything else to a bad marker. Encode and
 * both Decode overloads wrap the stream functions with a string stream.
 */
#include "foundation/base64.h"

#include <array>
#include <sstream>

namespace zan {

namespace {

// The standard alphabet followed by the modified one; EncodeTo picks the second by skipping 64
// characters.
constexpr char kAlphabets[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// Both markers lie above every 6-bit value, but only kBad has the top bit set, so one mask test
// rejects bad characters while pads pass.
constexpr unsigned char kPad = 0x7F;
constexpr unsigned char kBad = 0x80;

constexpr std::array<unsigned char, 256> BuildDecodeTable()
{
    std::array<unsigned char, 256> table{};
    for (auto& entry : table)
        entry = kBad;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabets[i])] = static_cast<unsigned char>(i);
    // The loop reads only the first alphabet, so ',' is added here; it decodes to 63, like '/'.
    table[','] = 63;
    table['='] = kPad;
    return table;
}

constexpr std::array<unsigned char, 256> kDecodeTable = BuildDecodeTable();

} // namespace

void base64::EncodeTo(const std::string& bytes, std::ostream& out, bool modified)
{
    const char* alphabet = kAlphabets + (modified ? 64 : 0);
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned b0 = static_cast<unsigned char>(bytes[i]);
        const unsigned b1 = static_cast<unsigned char>(bytes[i + 1]);
        const unsigned b2 = static_cast<unsigned char>(bytes[i + 2]);
        text += alphabet[b0 >> 2];
        text += alphabet[((b0 << 4) | (b1 >> 4)) & 63];
        text += alphabet[((b1 << 2) | (b2 >> 6)) & 63];
        text += alphabet[b2 & 63];
    }
    // One leftover byte gives two characters, two give three. For the byte 'M' (77): 77>>2 = 19
    // gives 'T' and (77<<4)&63 = 16 gives 'Q', so "TQ==".
    const size_t left = bytes.size() - i;
    if (left == 2) {
        const unsigned b0 = static_cast<unsigned char>(bytes[i]);
        const unsigned b1 = static_cast<unsigned char>(bytes[i + 1]);
        text += alphabet[b0 >> 2];
        text += alphabet[((b0 << 4) | (b1 >> 4)) & 63];
        text += alphabet[(b1 << 2) & 63];
        if (!modified)
            text += '=';
    } else if (left == 1) {
        const unsigned b0 = static_cast<unsigned char>(bytes[i]);
        text += alphabet[b0 >> 2];
        text += alphabet[(b0 << 4) & 63];
        if (!modified)
            text += "==";
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string base64::Encode(const std::string& bytes, bool modified)
{
    std::ostringstream out;
    EncodeTo(bytes, out, modified);
    return out.str();
}

bool base64::DecodeTo(const std::string& text, std::ostream& out)
{
    for (size_t position = 0; position < text.size(); position += 4) {
        unsigned x[4];
        for (size_t k = 0; k < 4; ++k) {
            const size_t at = position + k;
            // Characters past the end count as pads, so a last group of two or three characters
            // without '=' decodes like a padded one.
            x[k] = at < text.size() ? kDecodeTable[static_cast<unsigned char>(text[at])] : kPad;
            if (x[k] & kBad)
                return false;
        }
        // Such a group yields no byte and is skipped instead of failing.
        if (x[0] == kPad || x[1] == kPad)
            continue;
        char group[3];
        size_t length = 0;
        group[length++] = static_cast<char>((x[0] << 2) | (x[1] >> 4));
        if (x[2] != kPad) {
            group[length++] = static_cast<char>(((x[1] << 4) | (x[2] >> 2)) & 0xFF);
            if (x[3] != kPad)
                group[length++] = static_cast<char>(((x[2] << 6) | x[3]) & 0xFF);
        }
        out.write(group, static_cast<std::streamsize>(length));
    }
    return true;
}

std::string base64::Decode(const std::string& text, bool& failed)
{
    std::ostringstream out;
    failed = !DecodeTo(text, out);
    return out.str();
}

std::string base64::Decode(const std::string& text)
{
    bool failed = false;
    return Decode(text, failed);
}

} // namespace zan
