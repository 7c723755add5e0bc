/*
 * Tests the UTF-7 codec in its two forms, picked by a bool: the IMAP form shifts with "&" and
 * writes "," in base64, and the mail form shifts with "+". Encode reads its input one byte per
 * character, as Widen does, and wraps each run of characters that need encoding in one shifted
 * sequence. Decode returns UTF-8 and is tried on surrogates and on sequences left open or
 * malformed. A round trip over all 256 byte values ties Encode, Decode, Widen and ToUTF8 together,
 * and a last test checks the UTF-16BE and UTF-8 conversions alone.
 */
#include "foundation/utf7.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Names for the imap argument, so each table row shows its form.
constexpr bool kImap = true;
constexpr bool kMail = false;

TEST(Utf7Encode, BothForms)
{
    const struct {
        std::string text;
        bool imap;
        const char* encoded;
    } cases[] = {
        {"&", kImap, "&-"},
        {"+", kImap, "+"},
        {"+", kMail, "+-"},
        {"&", kMail, "&"},
        {"plain ~\\ text", kMail, "plain ~\\ text"},
        {"\xE9", kImap, "&AOk-"},
        {"\xE9", kMail, "+AOk-"},
        {"a\tb", kImap, "a&AAk-b"},
        {"\t\r\n", kImap, "&AAkADQAK-"},           // one run, one sequence
        {"\xE9x\xE9", kImap, "&AOk-x&AOk-"},       // a printable splits runs
        {"\xE9&\xE9", kImap, "&AOk-&-&AOk-"},
        {"\xFB\xFF", kImap, "&APsA,w-"},           // "," where standard base64 has "/"
        {"", kImap, ""},
    };
    // Streams the expected text so that a failing row can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(zan::utf7::Encode(c.text, c.imap), c.encoded) << c.encoded;
}

TEST(Utf7Decode, BothForms)
{
    const struct {
        const char* text;
        bool imap;
        std::string decoded;
    } cases[] = {
        {"&AOk-", kImap, "\xC3\xA9"},
        {"+AOk-", kMail, "\xC3\xA9"},
        {"+AOk-", kImap, "+AOk-"},                 // the other shift is ordinary
        {"&AOk-", kMail, "&AOk-"},
        {"&-", kImap, "&"},
        {"a-b", kImap, "a-b"},
        {"&AOk", kImap, ""},                       // left open at the end: dropped
        {"x&AOk&AOk-", kImap, "x\xC3\xA9"},        // a second shift starts afresh
        {"+A+A-", kMail, "\xCF\xA0"},              // but "+" inside is a base64 digit
        {"&A+A-", kImap, "\xCF\xA0"},
        {"&IKw-", kImap, "\xE2\x82\xAC"},
        {"&APsA/w-", kImap, "\xC3\xBB\xC3\xBF"},   // "/" is read as well as ","
        {"&2D3eAA-", kImap, "\xF0\x9F\x98\x80"},   // surrogate pair joined
        {"&2D0-", kImap, "\xEF\xBF\xBD"},          // lone high surrogate
        {"&3gA-", kImap, "\xEF\xBF\xBD"},          // lone low surrogate
        {"&2D0-&3gA-", kImap, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"&AE!E-", kImap, ""},                     // bad base64 ends the sequence's bytes
        {"caf\xC3\xA9", kImap, "caf\xC3\xA9"},     // 8-bit bytes outside a sequence pass
    };
    for (const auto& c : cases)
        EXPECT_EQ(zan::utf7::Decode(c.text, c.imap), c.decoded) << c.text;
}

TEST(Utf7, EveryByteRoundTripsAsUtf8)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    for (const bool imap : {kImap, kMail}) {
        const std::string encoded = zan::utf7::Encode(bytes, imap);
        // Every output character lies in printable ASCII, 0x20 to 0x7E, including those for
        // control bytes and bytes above 0x7F.
        for (const char c : encoded)
            EXPECT_TRUE(c >= 0x20 && c <= 0x7E);
        // The expected text is built by Widen then ToUTF8, so Decode has to match those helpers
        // exactly.
        EXPECT_EQ(zan::utf7::Decode(encoded, imap), zan::utf7::ToUTF8(zan::utf7::Widen(bytes)));
    }
}

TEST(Utf7Conversions, WideAndUtf16)
{
    EXPECT_EQ(zan::utf7::Widen("a\xE9"), std::wstring(L"a\u00e9"));
    // Given a length of 2, so that the leading NUL byte is kept.
    EXPECT_EQ(zan::utf7::FromUTF16BE(std::string("\x00\xE9", 2)), std::wstring(1, 0xE9));
    EXPECT_EQ(zan::utf7::FromUTF16BE("\x01\x80"), std::wstring(1, 0x180));
    // A lone last byte is read as the high byte, with zero below it.
    EXPECT_EQ(zan::utf7::FromUTF16BE("\x01"), std::wstring(1, 0x100));
    // A value above 0xFFFF keeps only its low 16 bits.
    EXPECT_EQ(zan::utf7::ToUTF16BE(std::wstring(1, 0x120AC)), "\x20\xAC");

    const struct {
        std::wstring text;
        std::string bytes;
    } cases[] = {
        {std::wstring(1, 0x41), "A"},
        {std::wstring(1, 0xE9), "\xC3\xA9"},
        {std::wstring(1, 0x20AC), "\xE2\x82\xAC"},
        {std::wstring(1, 0x1F600), "\xF0\x9F\x98\x80"},
        {std::wstring(1, 0x110000), ""},
        {std::wstring{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {std::wstring{0xD83D, 0x41}, "\xEF\xBF\xBD" "A"},
    };
    // Values past 0x10FFFF yield nothing; a surrogate pair joins into one four-byte character, and
    // a high surrogate not followed by a low one becomes the replacement sequence, with the next
    // character kept.
    for (const auto& c : cases)
        EXPECT_EQ(zan::utf7::ToUTF8(c.text), c.bytes);
}

} // namespace
