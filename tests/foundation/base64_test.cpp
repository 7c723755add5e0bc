/*
 * Checks zan::base64 encoding and decoding in a standard alphabet and a modified one. As the
 * vectors show, the modified one writes ',' where the standard writes '/' and leaves out the '='
 * padding. Decode accepts either form. Its failed flag reports bad characters, while the bytes of
 * the groups decoded so far are still returned.
 */
#include "foundation/base64.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

TEST(Base64Encode, RfcVectorsInBothAlphabets)
{
    const struct {
        std::string bytes;
        const char* standard;
        const char* modified;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xFB\xFF", "+/8=", "+,8"},
        {std::string("\0\0\0", 3), "AAAA", "AAAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zan::base64::Encode(c.bytes, false), c.standard);
        EXPECT_EQ(zan::base64::Encode(c.bytes, true), c.modified);
        // failed starts true, so the check sees Decode clear it rather than merely leave it alone.
        bool failed = true;
        EXPECT_EQ(zan::base64::Decode(c.standard, failed), c.bytes) << c.standard;
        EXPECT_FALSE(failed);
        EXPECT_EQ(zan::base64::Decode(c.modified, failed), c.bytes) << c.modified;
        EXPECT_FALSE(failed);
    }
}

TEST(Base64Decode, PadsAndBadCharacters)
{
    const struct {
        const char* text;
        std::string bytes;
        bool failed;
    } cases[] = {
        {"Zg==Zm8=", "ffo", false},      // decoding goes on after a pad group
        {"Zm9vY", "foo", false},         // a lone last character gives nothing
        {"=Zm9", "", false},             // first character a pad: nothing for the group
        {"Z=m9", "", false},
        {"Zm=v", "f", false},            // third a pad: one byte, whatever the fourth
        {"Zm9=", "fo", false},
        {"Zm9v YmFy", "foo", true},      // a blank fails its group
        {"Zm9v\nYmFy", "foo", true},
        {"Zm9vYm\r\n", "foo", true},
        {"Zm=!", "", true},              // characters after a pad are still checked
        {"Zm9v\xC3\xA9", "foo", true},
        {"Zm-v", "", true},
        {"/w==", "\xFF", false},
        {",w", "\xFF", false},
    };
    for (const auto& c : cases) {
        // failed starts as the opposite of the expected result, so the check passes only if Decode
        // sets it either way.
        bool failed = !c.failed;
        EXPECT_EQ(zan::base64::Decode(c.text, failed), c.bytes) << c.text;
        EXPECT_EQ(failed, c.failed) << c.text;
        EXPECT_EQ(zan::base64::Decode(c.text), c.bytes) << c.text;
        std::ostringstream out;
        // DecodeTo writes the same bytes as Decode, even for text that fails, and returns true
        // only when nothing failed.
        EXPECT_EQ(zan::base64::DecodeTo(c.text, out), !c.failed) << c.text;
        EXPECT_EQ(out.str(), c.bytes) << c.text;
    }
}

TEST(Base64, EveryByteRoundTrips)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    // Lengths run 0, 37 and so on up to 222 (the next, 259, is past 256). Each piece is a tail of
    // the table, so every piece but the empty one ends with byte 255.
    for (size_t length = 0; length <= bytes.size(); length += 37) {
        const std::string piece = bytes.substr(bytes.size() - length);
        for (const bool modified : {false, true}) {
            bool failed = true;
            EXPECT_EQ(zan::base64::Decode(zan::base64::Encode(piece, modified), failed), piece);
            EXPECT_FALSE(failed);
        }
    }
}

} // namespace
