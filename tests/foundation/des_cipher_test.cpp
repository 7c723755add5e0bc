/*
 * Tests the DES block and string cipher with the hash and big-endian store/load helpers. Block
 * tests key a raw 192-word area with SetKey1, SetKey2 or SetKey3 and run CryptBlock or Crypt3Block
 * at a fixed offset for each direction. CBC tests use a des_cipher built from key text: they
 * rebuild the chain by hand from EncryptBlock calls, and they check that the chain array carries
 * state across calls and that a short tail is left alone. String tests check Encrypt and Decrypt
 * per key-length class, output lengths, which key bytes matter, and framing edge cases.
 */
#include "foundation/des_cipher.h"
#include "foundation/hash.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Turns each pair of hex digits into one byte, so "0aff" gives bytes 0x0a and 0xff; the i + 1 <
// size test drops a trailing odd digit instead of reading past the end.
std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// Writes each byte as two lowercase digits, high nibble first, so 0xF1 gives "f1"; iterating as
// unsigned char keeps high bytes from becoming negative indices into digits.
std::string ToHex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    return hex;
}

// Views a string's buffer as unsigned bytes for the cipher calls without copying, so the pointer
// is only good while the string lives unchanged.
const unsigned char* Bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Each row pins all three hash widths for one input, so a change to any width's mixing shows up
// against fixed numbers.
TEST(HashTest, KnownValues)
{
    struct Case {
        std::string text;
        uint32_t hash32;
        uint64_t hash48;
        uint64_t hash64;
    };
    const Case cases[] = {
        {"", 0x0CD5E44A, 0x32B10CD5E44A, 0xFAC432B10CD5E44A},
        {"abc", 0xA83533E3, 0x0D66B8AEA453, 0x4FDB891241280CA9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zan::hash::Hash32(c.text), c.hash32) << c.text;
        EXPECT_EQ(zan::hash::Hash48(c.text), c.hash48) << c.text;
        EXPECT_EQ(zan::hash::Hash64(c.text), c.hash64) << c.text;
    }
    // High bytes are folded in sign-extended.
    EXPECT_EQ(zan::hash::Hash64("\xE9"), 0x1A0C7E7379348137u);
    EXPECT_EQ(zan::hash::Hash48("\x61\xE9"), 0xFFFF0AD178651179u);
}

// Each store takes a pointer to the value and writes it most significant byte first; the 24- and
// 48-bit forms keep only the low bytes, so 0xFF010203 stores as 01 02 03 and loads back as
// 0x010203, not the original.
TEST(BigEndianTest, StoresMostSignificantFirstAndLoadsBack)
{
    // Eight bytes hold the widest store; each check reads only the prefix that store wrote.
    unsigned char out[8] = {};
    const uint16_t v16 = 0x0102;
    zan::StoreBE16(&v16, out);
    EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(out), 2)), "0102");
    EXPECT_EQ(zan::LoadBE16(out), v16);

    const uint32_t v24 = 0xFF010203; // only the low 24 bits are stored
    zan::StoreBE24(&v24, out);
    EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(out), 3)), "010203");
    EXPECT_EQ(zan::LoadBE24(out), 0x010203u);

    const uint32_t v32 = 0xF1020304;
    zan::StoreBE32(&v32, out);
    EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(out), 4)), "f1020304");
    EXPECT_EQ(zan::LoadBE32(out), v32);

    const uint64_t v48 = 0xFFFF010203040506;
    zan::StoreBE48(&v48, out);
    EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(out), 6)), "010203040506");
    EXPECT_EQ(zan::LoadBE48(out), 0x010203040506u);

    const uint64_t v64 = 0xF102030405060708;
    zan::StoreBE64(&v64, out);
    EXPECT_EQ(ToHex(std::string(reinterpret_cast<char*>(out), 8)), "f102030405060708");
    EXPECT_EQ(zan::LoadBE64(out), v64);
}

// Published single-DES vectors and triple-DES vectors made once with an
// independent implementation.
struct BlockCase {
    // key and cipher are hex; a null plain makes the test use the 24-byte ASCII text instead.
    const char* key;
    const char* plain;
    const char* cipher;
};

// Runs ECB over plain with a raw key area, choosing the setup by key length: 8 bytes SetKey1, 16
// SetKey2, anything else SetKey3. Encryption reads the area from word 0; decryption reads it from
// word 32 for single DES and word 96 for triple. plain must be a multiple of 8 bytes, since each
// step reads and writes a whole block.
std::string EcbWithArea(const std::string& key, const std::string& plain, bool encrypt)
{
    uint32_t area[192];
    // Both 16- and 24-byte keys take the Crypt3Block path; only an 8-byte key uses CryptBlock.
    const bool triple = key.size() > 8;
    if (key.size() == 8)
        zan::des_cipher::SetKey1(area, Bytes(key));
    else if (key.size() == 16)
        zan::des_cipher::SetKey2(area, Bytes(key));
    else
        zan::des_cipher::SetKey3(area, Bytes(key));
    std::string out(plain.size(), '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // Blocks are ciphered independently with no chaining, so the 24-byte text gives three separate
    // blocks.
    for (size_t i = 0; i < plain.size(); i += 8) {
        if (triple)
            zan::des_cipher::Crypt3Block(area + (encrypt ? 0 : 96), Bytes(plain) + i, o + i);
        else
            zan::des_cipher::CryptBlock(area + (encrypt ? 0 : 32), Bytes(plain) + i, o + i);
    }
    return out;
}

// Each case encrypts, compares the hex, then decrypts the result with the decryption offset and
// expects the plain text back, so both schedules made by one SetKey call are checked.
TEST(DesBlockTest, KnownAnswers)
{
    // 24 bytes, exactly three blocks, used by every case whose plain is null.
    const std::string now = "Now is the time for all ";
    const BlockCase cases[] = {
        {"133457799BBCDFF1", "0123456789abcdef", "85e813540f0ab405"},
        {"0123456789abcdef", nullptr, "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
        {"0123456789abcdef23456789abcdef01", nullptr, "b7835779ee26acb75d2731a8d9b401623dd3fc69a08cc6d9"},
        {"0123456789abcdef23456789abcdef01456789abcdef0123", nullptr,
         "314f8327fa7a09a84362760cc13ba7daff55c5f80faaac45"},
        // One key three times is single DES.
        {"0123456789abcdef0123456789abcdef0123456789abcdef", nullptr,
         "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
    };
    for (const auto& c : cases) {
        const std::string key = FromHex(c.key);
        const std::string plain = c.plain ? FromHex(c.plain) : now;
        const std::string cipher = EcbWithArea(key, plain, true);
        EXPECT_EQ(ToHex(cipher), c.cipher) << c.key;
        EXPECT_EQ(EcbWithArea(key, cipher, false), plain) << c.key;
    }
}

// The expected block is the first block of the single-DES case with key 0123456789abcdef over the
// same text, so flipping only parity bits must leave the schedule unchanged.
TEST(DesBlockTest, ParityBitsAreIgnored)
{
    // Every key byte with its low bit flipped.
    EXPECT_EQ(ToHex(EcbWithArea(FromHex("0022446688aaccee"), "Now is t", true)), "3fa40e8a984d4815");
}

// Input and output are the same pointer, so CryptBlock must read the whole block before writing
// any of it; the result must still match the first known answer.
TEST(DesBlockTest, InPlaceBlock)
{
    uint32_t area[192];
    const std::string key = FromHex("133457799BBCDFF1");
    zan::des_cipher::SetKey1(area, Bytes(key));
    std::string block = FromHex("0123456789abcdef");
    auto* b = reinterpret_cast<unsigned char*>(block.data());
    zan::des_cipher::CryptBlock(area, b, b);
    EXPECT_EQ(ToHex(block), "85e813540f0ab405");
}

// The string cipher's object keyed with a fixed text, for the CBC loops:
// 8 bytes of key text hash to a single-DES key, 21 bytes to three keys.
TEST(DesCbcTest, ChainsBlocksLeavesShortTailAndContinuesTheChain)
{
    for (const std::string key_text : {"8 bytes!", "twenty-one bytes key!"}) {
        SCOPED_TRACE(key_text);
        const zan::des_cipher cipher(key_text);
        // An 8-byte text goes through EncryptCBC and a 21-byte text through EncryptCBC3, matching
        // how many keys each text yields.
        const bool triple = key_text.size() > 12;
        // 20 bytes are two full blocks and a 4-byte tail, which CBC leaves unprocessed.
        const std::string plain = "twenty bytes of text";

        // chain holds the IV and is updated in place; after the call it holds the last ciphertext
        // block, bytes 8 to 15 of out, as the next check requires.
        unsigned char chain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Prefilling with 0x5A makes any write into the 4-byte tail visible.
        std::string out(20, '\x5A');
        auto* o = reinterpret_cast<unsigned char*>(out.data());
        triple ? cipher.EncryptCBC3(chain, Bytes(plain), o, 20) : cipher.EncryptCBC(chain, Bytes(plain), o, 20);
        EXPECT_EQ(out.substr(16), std::string(4, '\x5A')) << "tail must stay untouched";
        EXPECT_EQ(std::string(reinterpret_cast<char*>(chain), 8), out.substr(8, 8));

        // The same two blocks by hand: E(P1 ^ IV), E(P2 ^ C1).
        unsigned char block[8];
        // Built from the object's single-block calls, so the comparison checks only the chaining
        // done by EncryptCBC.
        unsigned char expected[16];
        const unsigned char iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        for (int i = 0; i < 8; ++i)
            block[i] = Bytes(plain)[i] ^ iv[i];
        triple ? cipher.EncryptBlock3(block, expected) : cipher.EncryptBlock(block, expected);
        for (int i = 0; i < 8; ++i)
            block[i] = Bytes(plain)[8 + i] ^ expected[i];
        triple ? cipher.EncryptBlock3(block, expected + 8) : cipher.EncryptBlock(block, expected + 8);
        EXPECT_EQ(out.substr(0, 16), std::string(reinterpret_cast<char*>(expected), 16));

        // Decrypting in two calls continues the chain; the tail stays.
        unsigned char dchain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        std::string back(20, '\x33');
        auto* d = reinterpret_cast<unsigned char*>(back.data());
        if (triple) {
            cipher.DecryptCBC3(dchain, o, d, 8);
            cipher.DecryptCBC3(dchain, o + 8, d + 8, 12);
        } else {
            cipher.DecryptCBC(dchain, o, d, 8);
            cipher.DecryptCBC(dchain, o + 8, d + 8, 12);
        }
        EXPECT_EQ(back.substr(0, 16), plain.substr(0, 16));
        EXPECT_EQ(back.substr(16), std::string(4, '\x33'));
        // Decryption leaves the chain at the last ciphertext block, the same value encryption
        // left, so the two directions stay in step.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dchain), 8), out.substr(8, 8));

        // Length 0 does nothing.
        triple ? cipher.EncryptCBC3(chain, Bytes(plain), o, 0) : cipher.EncryptCBC(chain, Bytes(plain), o, 0);
        // After a zero-length call chain still holds C2.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(chain), 8), out.substr(8, 8));
    }
}

// The three-block text checks the chain across full blocks under a non-trivial IV. The in-place
// decrypt passes the same buffer as input and output, so each ciphertext block must be kept as the
// next chain value before its plain text overwrites it.
TEST(DesCbcTest, KnownAnswers)
{
    // Keys are the key texts' hashes, so the vectors come from an
    // independent implementation fed those hashes, under IV 1234567890abcdef.
    struct Case {
        std::string key_text;
        const char* cipher;
    };
    const Case cases[] = {
        {"8 bytes!", "fe7024355b3228137d6d1a02db979c9969fade870ad8d68e"},
        {"twenty-one bytes key!", "aaec845ae6a7edc0dcafa5c91d864496d119ef977d1758e3"},
    };
    const std::string plain = "Now is the time for all ";
    const std::string iv = FromHex("1234567890abcdef");
    for (const auto& c : cases) {
        const zan::des_cipher cipher(c.key_text);
        const bool triple = c.key_text.size() > 12;
        unsigned char chain[8];
        std::memcpy(chain, iv.data(), 8);
        std::string out(plain.size(), '\0');
        auto* o = reinterpret_cast<unsigned char*>(out.data());
        triple ? cipher.EncryptCBC3(chain, Bytes(plain), o, 24) : cipher.EncryptCBC(chain, Bytes(plain), o, 24);
        EXPECT_EQ(ToHex(out), c.cipher) << c.key_text;

        // Decrypting in place restores the text.
        std::memcpy(chain, iv.data(), 8);
        triple ? cipher.DecryptCBC3(chain, o, o, 24) : cipher.DecryptCBC(chain, o, o, 24);
        EXPECT_EQ(out, plain) << c.key_text;
    }
}

// Encrypt output for one plain text under every key-length class; made once
// with an independent implementation of the key rule and DES.
TEST(StringCipherTest, KnownCipherTextsForEveryKeyClass)
{
    // Twelve bytes with an embedded NUL and a high byte; the explicit length keeps the NUL from
    // ending the text. Each expected output is 16 bytes: a 4-byte length field plus 12 bytes fills
    // exactly two blocks.
    const std::string plain("S3cret\0\xE9pass", 12);
    struct Case {
        std::string key;
        const char* cipher;
    };
    // Key lengths sit on both sides of 12/13 and across 20 to 23, where the split of key text into
    // pieces changes, as the next tests show.
    const Case cases[] = {
        {"", "b4c21af4fc9fb6a2d5e9171a03800d64"},
        {"short", "627c17e5720d8d9bb4da4c7471e8b038"},
        {"twelve bytes", "7c717b2efca55c277770ff17c546872f"},
        {"thirteen byte", "933da58a85f3bb7b84415c880dd58417"},
        {"twenty bytes of key.", "afb1d4275b7e9819f3fc51a35a71aa5f"},
        {"twenty-one bytes key!", "b59f7585e85ba6b9b81e05df1479ef5d"},
        {"twenty-two bytes of ke", "3fcfa42f888c1a9a1312948e3eb15066"},
        {"twenty-three bytes key!", "0ecb2b0301c07b72f5a650e7d63dda6d"},
        {"a considerably longer key text of forty-four", "40818028f5169b42315f42fb21f4a318"},
    };
    for (const auto& c : cases) {
        const zan::des_cipher cipher(c.key);
        const std::string encrypted = cipher.Encrypt(plain);
        EXPECT_EQ(ToHex(encrypted), c.cipher) << c.key.size() << " key bytes";
        EXPECT_EQ(cipher.Decrypt(encrypted), plain) << c.key.size() << " key bytes";
    }
}

TEST(StringCipherTest, RoundTripsAnyBytesAtEveryLength)
{
    std::string plain;
    // i * 37 wraps modulo 256 in char, so i = 0 gives NUL and i = 7 gives 259 - 256 = 3.
    for (int i = 0; i < 40; ++i)
        plain += static_cast<char>(i * 37); // NUL and high bytes included
    for (size_t key_length : {0, 7, 12, 13, 17, 20, 21, 22, 23, 30}) {
        const zan::des_cipher cipher(std::string(key_length, 'k'));
        for (size_t n = 0; n <= plain.size(); ++n) {
            const std::string text = plain.substr(0, n);
            const std::string encrypted = cipher.Encrypt(text);
            // Output is the 4-byte field plus the text, rounded up to 8: n = 0 and n = 4 give 8, n
            // = 5 gives 16, n = 40 gives 48.
            ASSERT_EQ(encrypted.size(), (4 + n + 7) / 8 * 8);
            ASSERT_EQ(cipher.Decrypt(encrypted), text) << key_length << " key bytes, length " << n;
        }
    }
}

TEST(StringCipherTest, EveryKeyByteCountsExceptTheOneBetweenPieces)
{
    // A 23-byte key text is cut into pieces 0..6, 7..13 and 15..22: byte 14
    // lies in no piece. In 21- and 22-byte texts every byte lies in one.
    for (size_t n : {12, 13, 20, 21, 22, 23}) {
        const std::string key(n, 'x');
        // Every single-byte change must alter the output for "probe", except byte 14 of a 23-byte
        // text.
        const std::string reference = zan::des_cipher(key).Encrypt("probe");
        for (size_t i = 0; i < n; ++i) {
            std::string changed = key;
            // Not bit 0: in a piece's last eight bytes it only reaches the
            // DES parity bits, which the key schedule drops.
            changed[i] ^= 0x40;
            const bool same = zan::des_cipher(changed).Encrypt("probe") == reference;
            EXPECT_EQ(same, n == 23 && i == 14) << n << " key bytes, byte " << i;
        }
    }
}

TEST(StringCipherTest, DecryptEdgeCases)
{
    const zan::des_cipher cipher("key");
    // An empty cipher text makes Decrypt throw std::out_of_range, while Process on empty input
    // returns empty, so Process is the raw block pass without the length field Encrypt adds.
    EXPECT_THROW(cipher.Decrypt(""), std::out_of_range);
    EXPECT_EQ(cipher.Process("", true), "");

    // A length field larger than the bytes present yields everything after
    // it, zero fill included.
    std::string framed("\x00\x00\x01\x00" "abcdef", 10);
    const std::string encrypted = cipher.Process(framed, true);
    EXPECT_EQ(cipher.Decrypt(encrypted), std::string("abcdef\0\0\0\0\0\0", 12));

    // A cipher text that is not a multiple of 8 is zero-filled, not refused.
    EXPECT_EQ(cipher.Process("abc", false).size(), 8u);
}

} // namespace
