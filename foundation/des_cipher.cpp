/*
 * Implements DES and triple DES on 64-bit words. Permute applies the bit tables, and the S-boxes
 * are merged with the round permutation into lookup tables at compile time. SetKey turns an 8-byte
 * key into 16 pairs of 24-bit subkeys. Passes runs one or three 16-round passes between the
 * initial and final permutations. SetKey1/2/3 fill a 192-word area whose decryption subkeys start
 * at word 32 for single DES or word 96 for triple DES. The constructor hashes the key text into
 * key bytes, and Process, Encrypt and Decrypt run ECB over that area.
 */
#include "foundation/des_cipher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "foundation/hash.h"

namespace zan {

namespace {

// Permutation tables number bits from 1, the most significant first.
constexpr uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

constexpr uint8_t kRoundPermutation[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
    2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25,
};

constexpr uint8_t kKeyChoice1[56] = {
    57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
    10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
    14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4,
};

constexpr uint8_t kKeyChoice2[48] = {
    14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
    23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

constexpr uint8_t kKeyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr uint8_t kSubstitution[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
     0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
     15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
     3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
     13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
     13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
     1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
     13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
     3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
     14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
     11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
     10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
     4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
     13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
     6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
     1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
     2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

// Takes bit table[i] of an in_bits-wide value (1 = most significant) as
// output bit i, most significant first.
template <class Table>
constexpr uint64_t Permute(uint64_t in, int in_bits, const Table& table)
{
    // Output bits are shifted in from the right, so the first table entry ends up as the most
    // significant bit. For example, entry 58 with in_bits 64 reads input bit 64 - 58 = 6, counted
    // from the least significant bit.
    uint64_t out = 0;
    for (const uint8_t bit : table)
        out = out << 1 | ((in >> (in_bits - bit)) & 1);
    return out;
}

constexpr std::array<uint8_t, 64> InvertInitialPermutation()
{
    std::array<uint8_t, 64> inverse{};
    for (int i = 0; i < 64; ++i)
        inverse[kInitialPermutation[i] - 1] = static_cast<uint8_t>(i + 1);
    return inverse;
}

constexpr auto kFinalPermutation = InvertInitialPermutation();

// S-box j's output already put through the round permutation, indexed by the
// raw 6-bit group (outer bits pick the row, inner four the column).
constexpr std::array<std::array<uint32_t, 64>, 8> MakeSubstitutionTables()
{
    std::array<std::array<uint32_t, 64>, 8> tables{};
    for (int box = 0; box < 8; ++box) {
        for (int group = 0; group < 64; ++group) {
            // The outer bits of the 6-bit group form the row: bit 5 gives the high row bit and bit
            // 0 the low one. For example, group 0x21 gives row 3 and column 0.
            const int row = (group & 0x20) >> 4 | (group & 1);
            const int column = (group >> 1) & 0xF;
            // Box j's 4-bit output is placed in bits 28-4j..31-4j of a 32-bit half.
            // kRoundPermutation uses each of 1..32 once, so OR-ing the eight permuted entries in
            // Feistel equals permuting the joined outputs.
            const uint64_t value = uint64_t(kSubstitution[box][row * 16 + column]) << (28 - 4 * box);
            tables[box][group] = static_cast<uint32_t>(Permute(value, 32, kRoundPermutation));
        }
    }
    return tables;
}

constexpr auto kSubstitutionTables = MakeSubstitutionTables();

constexpr bool EveryRowIsAPermutation()
{
    for (const auto& box : kSubstitution) {
        for (int row = 0; row < 4; ++row) {
            unsigned seen = 0;
            for (int column = 0; column < 16; ++column)
                seen |= 1u << box[row * 16 + column];
            if (seen != 0xFFFF)
                return false;
        }
    }
    return true;
}
// Checks at compile time that every S-box row holds each of 0..15 exactly once, so a mistyped
// table entry stops the build.
static_assert(EveryRowIsAPermutation());

uint32_t RotateRight(uint32_t x, int n)
{
    // Masking lets Feistel pass a negative count. For group 7 it asks for 27 - 28 = -1, which
    // becomes 31, a rotation left by one.
    n &= 31;
    return n == 0 ? x : (x >> n) | (x << (32 - n));
}

// The round function. A subkey is stored as two words of four 6-bit groups
// each, groups 1..4 in the first word, 5..8 in the second.
uint32_t Feistel(uint32_t right, const uint32_t* subkey)
{
    uint32_t out = 0;
    for (int group = 0; group < 8; ++group) {
        // Expansion: group j takes bits 4j..4j+5 of the half, cyclically.
        const uint32_t expanded = RotateRight(right, 27 - 4 * group) & 0x3F;
        // SetKey stores the high 24 subkey bits in word 0 and the low 24 in word 1. Group g takes
        // six bits starting at bit 18 - 6(g mod 4) of word g / 4, so group 0 reads bits 18..23 of
        // word 0.
        const uint32_t key_bits = (subkey[group / 4] >> (18 - 6 * (group % 4))) & 0x3F;
        out |= kSubstitutionTables[group][expanded ^ key_bits];
    }
    return out;
}

// 16 rounds; returns with the halves swapped, as a DES pass outputs them.
void Rounds(const uint32_t* subkeys, uint32_t& left, uint32_t& right)
{
    for (int round = 0; round < 16; ++round) {
        const uint32_t next = left ^ Feistel(right, subkeys + 2 * round);
        left = right;
        right = next;
    }
    // The closing swap is why the halves can go straight into the final permutation, or into the
    // next pass of Passes.
    std::swap(left, right);
}

void Passes(const uint32_t* subkeys, int passes, const unsigned char in[8], unsigned char out[8])
{
    const uint64_t permuted = Permute(LoadBE64(in), 64, kInitialPermutation);
    uint32_t left = static_cast<uint32_t>(permuted >> 32);
    uint32_t right = static_cast<uint32_t>(permuted);
    // Between passes the final and the next initial permutation cancel out.
    for (int pass = 0; pass < passes; ++pass)
        Rounds(subkeys + 32 * pass, left, right);
    const uint64_t result = Permute(uint64_t(left) << 32 | right, 64, kFinalPermutation);
    StoreBE64(&result, out);
}

void Reverse(const uint32_t encrypt[32], uint32_t decrypt[32])
{
    // Decryption runs the same rounds with the subkeys in reverse order. Each two-word pair moves
    // as a unit, so round 0 of the result is round 15 of the source.
    for (int round = 0; round < 16; ++round) {
        decrypt[2 * round] = encrypt[2 * (15 - round)];
        decrypt[2 * round + 1] = encrypt[2 * (15 - round) + 1];
    }
}

// Encryption subkeys of keys[i] into the thirds of both schedules as the
// triple-DES construction places them.
void SetTripleSchedules(uint32_t area[192], const unsigned char* k1, const unsigned char* k2,
                        const unsigned char* k3)
{
    uint32_t encrypt[3][32];
    uint32_t decrypt[3][32];
    const unsigned char* keys[3] = {k1, k2, k3};
    for (int i = 0; i < 3; ++i) {
        des_cipher::SetKey(encrypt[i], keys[i]);
        Reverse(encrypt[i], decrypt[i]);
    }
    // The first 96 words are the encryption schedule and the last 96 its reverse. With SetKey2, k3
    // is k1, so the first and third thirds come from the same key.
    std::memcpy(area, encrypt[0], sizeof encrypt[0]);
    std::memcpy(area + 32, decrypt[1], sizeof decrypt[1]);
    std::memcpy(area + 64, encrypt[2], sizeof encrypt[2]);
    std::memcpy(area + 96, decrypt[2], sizeof decrypt[2]);
    std::memcpy(area + 128, encrypt[1], sizeof encrypt[1]);
    std::memcpy(area + 160, decrypt[0], sizeof decrypt[0]);
}

using BlockFunction = void (des_cipher::*)(const unsigned char*, unsigned char*) const;

void EncryptChain(const des_cipher& cipher, BlockFunction encrypt, unsigned char chain[8],
                  const unsigned char* in, unsigned char* out, uint32_t length)
{
    // Unsigned arithmetic is safe here because offset only grows while at least 8 bytes remain, so
    // length - offset never wraps. For example, length 20 handles offsets 0 and 8, and the last 4
    // bytes are left untouched.
    for (uint32_t offset = 0; length - offset >= 8; offset += 8) {
        unsigned char block[8];
        for (int i = 0; i < 8; ++i)
            block[i] = in[offset + i] ^ chain[i];
        (cipher.*encrypt)(block, out + offset);
        std::memcpy(chain, out + offset, 8);
    }
}

void DecryptChain(const des_cipher& cipher, BlockFunction decrypt, unsigned char chain[8],
                  const unsigned char* in, unsigned char* out, uint32_t length)
{
    for (uint32_t offset = 0; length - offset >= 8; offset += 8) {
        unsigned char kept[8];
        // The cipher block is saved before decrypting because out may be in. Once out is written,
        // the saved copy is the only source for the next chain value.
        std::memcpy(kept, in + offset, 8);
        (cipher.*decrypt)(kept, out + offset);
        for (int i = 0; i < 8; ++i)
            out[offset + i] ^= chain[i];
        std::memcpy(chain, kept, 8);
    }
}

void StoreHash(const std::string& piece, unsigned char out[8])
{
    // Each hash fills exactly 8 key bytes, most significant byte first, so the same key text
    // always yields the same key.
    const uint64_t value = hash::Hash64(piece);
    StoreBE64(&value, out);
}

} // namespace

void des_cipher::SetKey(uint32_t subkeys[32], const unsigned char key[8])
{
    // The 56 chosen bits split into two 28-bit halves. Each round rotates both halves left by 1 or
    // 2 within 28 bits, and kKeyChoice2 then picks 48 bits.
    const uint64_t chosen = Permute(LoadBE64(key), 64, kKeyChoice1);
    uint32_t c = static_cast<uint32_t>(chosen >> 28) & 0x0FFFFFFF;
    uint32_t d = static_cast<uint32_t>(chosen) & 0x0FFFFFFF;
    for (int round = 0; round < 16; ++round) {
        const int shift = kKeyShifts[round];
        c = ((c << shift) | (c >> (28 - shift))) & 0x0FFFFFFF;
        d = ((d << shift) | (d >> (28 - shift))) & 0x0FFFFFFF;
        const uint64_t subkey = Permute(uint64_t(c) << 28 | d, 56, kKeyChoice2);
        subkeys[2 * round] = static_cast<uint32_t>(subkey >> 24) & 0xFFFFFF;
        subkeys[2 * round + 1] = static_cast<uint32_t>(subkey) & 0xFFFFFF;
    }
}

void des_cipher::SetKey1(uint32_t area[192], const unsigned char key[8])
{
    SetKey(area, key);
    // The decryption subkeys sit right after the encryption ones, at word 32, which is where
    // DecryptBlock reads. The rest of the 192-word area is not used.
    Reverse(area, area + 32);
}

void des_cipher::SetKey2(uint32_t area[192], const unsigned char key[16])
{
    SetTripleSchedules(area, key, key + 8, key);
}

void des_cipher::SetKey3(uint32_t area[192], const unsigned char key[24])
{
    SetTripleSchedules(area, key, key + 8, key + 16);
}

void des_cipher::CryptBlock(const uint32_t subkeys[32], const unsigned char in[8], unsigned char out[8])
{
    Passes(subkeys, 1, in, out);
}

void des_cipher::Crypt3Block(const uint32_t schedule[96], const unsigned char in[8], unsigned char out[8])
{
    Passes(schedule, 3, in, out);
}

des_cipher::des_cipher(const std::string& key_text) : m_subkeys{}, m_triple(true)
{
    const size_t n = key_text.size();
    if (n <= 12) {
        unsigned char key[8];
        StoreHash(key_text, key);
        SetKey1(m_subkeys, key);
        m_triple = false;
    } else if (n <= 20) {
        unsigned char key[16];
        // A 15-byte text, for example, is hashed as bytes 0..6 and bytes 7..14.
        StoreHash(key_text.substr(0, n / 2), key);
        StoreHash(key_text.substr(n / 2), key + 8);
        SetKey2(m_subkeys, key);
    } else {
        // With n % 3 == 2 the byte at 2t falls in no piece; that is the
        // stored passwords' key rule, so it stays.
        const size_t t = n / 3;
        unsigned char key[24];
        // A 22-byte text, for example, gives t = 7 and 2n/3 = 14, so the pieces are bytes 0..6,
        // 7..13 and 14..21.
        StoreHash(key_text.substr(0, t), key);
        StoreHash(key_text.substr(t, t), key + 8);
        StoreHash(key_text.substr(2 * n / 3), key + 16);
        SetKey3(m_subkeys, key);
    }
}

void des_cipher::EncryptBlock(const unsigned char in[8], unsigned char out[8]) const
{
    CryptBlock(m_subkeys, in, out);
}

void des_cipher::DecryptBlock(const unsigned char in[8], unsigned char out[8]) const
{
    // Word 32 is where SetKey1 puts the reversed subkeys.
    CryptBlock(m_subkeys + 32, in, out);
}

void des_cipher::EncryptBlock3(const unsigned char in[8], unsigned char out[8]) const
{
    Crypt3Block(m_subkeys, in, out);
}

void des_cipher::DecryptBlock3(const unsigned char in[8], unsigned char out[8]) const
{
    // Word 96 starts the decryption schedule (D K3, E K2, D K1) that SetKey2 and SetKey3 lay out.
    Crypt3Block(m_subkeys + 96, in, out);
}

void des_cipher::EncryptCBC(unsigned char chain[8], const unsigned char* in, unsigned char* out,
                            uint32_t length) const
{
    EncryptChain(*this, &des_cipher::EncryptBlock, chain, in, out, length);
}

void des_cipher::DecryptCBC(unsigned char chain[8], const unsigned char* in, unsigned char* out,
                            uint32_t length) const
{
    DecryptChain(*this, &des_cipher::DecryptBlock, chain, in, out, length);
}

void des_cipher::EncryptCBC3(unsigned char chain[8], const unsigned char* in, unsigned char* out,
                             uint32_t length) const
{
    EncryptChain(*this, &des_cipher::EncryptBlock3, chain, in, out, length);
}

void des_cipher::DecryptCBC3(unsigned char chain[8], const unsigned char* in, unsigned char* out,
                             uint32_t length) const
{
    DecryptChain(*this, &des_cipher::DecryptBlock3, chain, in, out, length);
}

std::string des_cipher::Process(const std::string& text, bool encrypt) const
{
    std::string result;
    result.reserve((text.size() + 7) / 8 * 8);
    for (size_t offset = 0; offset < text.size(); offset += 8) {
        // A zero-initialised block pads a short last piece. For example, 5 bytes of text encrypt
        // to one 8-byte block whose last 3 plain bytes are zero.
        unsigned char block[8] = {};
        std::memcpy(block, text.data() + offset, std::min<size_t>(8, text.size() - offset));
        if (m_triple)
            encrypt ? EncryptBlock3(block, block) : DecryptBlock3(block, block);
        else
            encrypt ? EncryptBlock(block, block) : DecryptBlock(block, block);
        // Output is always a whole number of 8-byte blocks.
        result.append(reinterpret_cast<const char*>(block), 8);
    }
    return result;
}

std::string des_cipher::Encrypt(const std::string& plain) const
{
    unsigned char length[4];
    const uint32_t size = static_cast<uint32_t>(plain.size());
    // The length prefix lets Decrypt remove the zero fill. "abc", for example, frames to 7 bytes
    // and encrypts to a single block.
    StoreBE32(&size, length);
    std::string framed(reinterpret_cast<const char*>(length), 4);
    framed += plain;
    return Process(framed, true);
}

std::string des_cipher::Decrypt(const std::string& cipher) const
{
    const std::string plain = Process(cipher, false);
    // Process returns whole blocks, so fewer than 4 bytes happens only for an empty cipher text.
    if (plain.size() < 4)
        throw std::out_of_range("des_cipher::Decrypt: empty cipher text");
    const uint32_t length = LoadBE32(reinterpret_cast<const unsigned char*>(plain.data()));
    // substr limits the count to the bytes that remain, so the zero fill after the text is
    // dropped. For "abc" the result is 8 bytes with length 3.
    return plain.substr(4, length);
}

} // namespace zan
