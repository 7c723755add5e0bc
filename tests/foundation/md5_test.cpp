/*
 * Checks zan::md5 against known digests fed whole, in every two- and three-way split, and as a
 * million bytes in chunks. It also checks that a finalized context refuses more input while Final
 * keeps returning the same digest, and that ToHex turns the 16 digest bytes into lowercase hex.
 */
#include "foundation/md5.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DigestCase {
    std::string input;
    const char* hex;
};

// Bytes (i * 7 + 1) mod 256: lengths around the 56-byte pad boundary and
// whole blocks, where length bookkeeping breaks first.
std::string Pattern(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 7 + 1) & 0xFF);
    return bytes;
}

// Lengths 55 and 56 straddle the last length whose 0x80 pad byte and 8-byte bit count still fit in
// one 64-byte block; 63, 64 and 65 straddle a block end, 119 and 120 repeat 55 and 56 one block
// later, and 128 is two whole blocks.
const DigestCase kCases[] = {
    // The RFC 1321 test suite.
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {Pattern(55), "8c3eb046bcdb1f0ffe75fdbaf890cf13"},
    {Pattern(56), "d5e0fa3122448ddd3d843a9c5ed9e839"},
    {Pattern(63), "1dd0d6ddeb881b118518c2881555f34b"},
    {Pattern(64), "7b412e00d38c31b0845a4f502d39d5e3"},
    {Pattern(65), "ba03b626aceb7b09c86c2d544afe1dce"},
    {Pattern(119), "dac58560b386c3d5b29ebbdec5197e10"},
    {Pattern(120), "6818845a0494b5fade3155f6a8e47b15"},
    {Pattern(128), "912f49566518d1b4c883f811d86ddecc"},
};

std::string Digest(const std::string& input)
{
    zan::md5 context;
    context.Update(input);
    return zan::md5::ToHex(context.Final());
}

TEST(Md5Test, KnownDigestsInOnePiece)
{
    for (const auto& c : kCases)
        EXPECT_EQ(Digest(c.input), c.hex) << "length " << c.input.size();
}

TEST(Md5Test, EverySplitIntoTwoAndThreePiecesGivesTheSameDigest)
{
    for (const auto& c : kCases) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.input.data());
        // Every pair first <= second splits the input into three pieces, any of which may be
        // empty; for length 128 that is 129 * 130 / 2 = 8385 contexts.
        const uint32_t n = static_cast<uint32_t>(c.input.size());
        for (uint32_t first = 0; first <= n; ++first) {
            for (uint32_t second = first; second <= n; ++second) {
                zan::md5 context;
                context.Update(bytes, first);
                context.Update(bytes + first, second - first);
                context.Update(bytes + second, n - second);
                // ASSERT stops at the first failing split instead of reporting thousands of them.
                ASSERT_EQ(zan::md5::ToHex(context.Final()), c.hex)
                    << "length " << n << " split at " << first << ", " << second;
            }
        }
    }
}

TEST(Md5Test, MillionA)
{
    zan::md5 context;
    const std::string chunk(1000, 'a');
    // 1000 chunks of 1000 bytes give the million 'a' bytes of the standard test.
    for (int i = 0; i < 1000; ++i)
        context.Update(chunk);
    EXPECT_EQ(zan::md5::ToHex(context.Final()), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5Test, FinalizedContextRefusesBytesAndKeepsItsDigest)
{
    zan::md5 context;
    EXPECT_TRUE(context.Update(std::string("abc")));
    const unsigned char* digest = context.Final();
    // After Final, Update returns false and the digest is unchanged; Final hands back the same
    // buffer pointer each time.
    EXPECT_FALSE(context.Update(std::string("more")));
    EXPECT_EQ(context.Final(), digest);
    EXPECT_EQ(zan::md5::ToHex(context.Final()), "900150983cd24fb0d6963f7d28e17f72");

    unsigned char copy[16];
    // GetDigest copies the 16 bytes into storage the caller owns.
    context.GetDigest(copy);
    EXPECT_EQ(zan::md5::ToHex(copy), "900150983cd24fb0d6963f7d28e17f72");
}

// An empty piece, also one given as a null pointer, adds nothing wherever
// it falls.
TEST(Md5Test, EmptyPiecesChangeNothing)
{
    const std::string abc = "abc";
    const auto* bytes = reinterpret_cast<const unsigned char*>(abc.data());
    zan::md5 context;
    EXPECT_TRUE(context.Update(nullptr, 0));
    EXPECT_TRUE(context.Update(bytes, 2));
    EXPECT_TRUE(context.Update(nullptr, 0));
    EXPECT_TRUE(context.Update(std::string()));
    EXPECT_TRUE(context.Update(bytes + 2, 1));
    EXPECT_EQ(zan::md5::ToHex(context.Final()), "900150983cd24fb0d6963f7d28e17f72");
    // Even an empty piece is refused once the context is finalized.
    EXPECT_FALSE(context.Update(nullptr, 0));

    zan::md5 nothing;
    EXPECT_TRUE(nothing.Update(nullptr, 0));
    EXPECT_EQ(zan::md5::ToHex(nothing.Final()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5Test, ToHexWritesLeadingZeroNibbles)
{
    const unsigned char digest[16] = {0x0f, 0x00, 0xA0, 0xff, 0x01, 0x10, 0x09, 0x90,
                                      0xab, 0xcd, 0xef, 0x12, 0x34, 0x56, 0x78, 0x9a};
    // Each byte becomes exactly two lowercase digits, so 0x0f gives 0f and 0x00 gives 00.
    EXPECT_EQ(zan::md5::ToHex(digest), "0f00a0ff01100990abcdef123456789a");
}

} // namespace
