// Quoted-printable encoding of any text: only printable ASCII, blanks and
// LF come out, no line is longer than 76 characters, no line ends in a
// blank, and decoding gives the text back without its CRs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/quoted_printable.h"

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strict decoding of what the encoder may write; aborts on anything else.
std::string Decode(const std::string& encoded)
{
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '=') {
            out += encoded[i];
            continue;
        }
        if (i + 1 < encoded.size() && encoded[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (i + 2 >= encoded.size() || HexValue(encoded[i + 1]) < 0 || HexValue(encoded[i + 2]) < 0)
            std::abort();
        out += static_cast<char>(HexValue(encoded[i + 1]) * 16 + HexValue(encoded[i + 2]));
        i += 2;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const zan::string text(reinterpret_cast<const char*>(data), size);
    const std::string encoded = EncodeQuotedPrintable(text);

    size_t lineStart = 0;
    for (size_t i = 0; i <= encoded.size(); ++i) {
        const bool end = i == encoded.size();
        const unsigned char c = end ? '\n' : static_cast<unsigned char>(encoded[i]);
        if (c != '\n') {
            if (c != ' ' && c != '\t' && (c < 0x21 || c > 0x7E))
                std::abort();
            continue;
        }
        if (i - lineStart > 76)
            std::abort();
        // Only the very end of the text may leave a blank last.
        if (!end && i > lineStart && (encoded[i - 1] == ' ' || encoded[i - 1] == '\t'))
            std::abort();
        lineStart = i + 1;
    }

    std::string withoutCr = text;
    std::erase(withoutCr, '\r');
    if (Decode(encoded) != withoutCr)
        std::abort();
    return 0;
}
