// Strict quoted-printable decoding of what the filter writes, for tests
// and fuzz targets that compare a quoted-printable part with its text.
#pragma once

#include <cstddef>
#include <string>

// Decodes encoded into decoded: "=" and a line end is a soft break, "="
// and two upper-case hexadecimal digits a byte, anything else itself.
// False when an "=" starts neither.
inline bool DecodeQuotedPrintable(const std::string& encoded, std::string& decoded)
{
    const auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    decoded.clear();
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '=') {
            decoded += encoded[i];
        } else if (i + 1 < encoded.size() && encoded[i + 1] == '\n') {
            ++i;
        } else if (i + 2 < encoded.size() && hex(encoded[i + 1]) >= 0 && hex(encoded[i + 2]) >= 0) {
            decoded += static_cast<char>(hex(encoded[i + 1]) * 16 + hex(encoded[i + 2]));
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}
