/*
 * Computes table-driven hashes of text in 32-, 48- and 64-bit widths. Each byte shifts the state
 * left eight bits, XORs in the sign-extended byte, and XORs a table entry picked by the top byte
 * that was shifted out. MakeTable builds the three tables at compile time.
 */
#include "foundation/hash.h"

#include <array>

namespace zan {

namespace {

// Entry i: shift c left within the width once per step, folding in the rule
// constant whenever bit 7 of the (also shifted) index is set.
template <class Word, int Steps>
constexpr std::array<Word, 256> MakeTable(Word rule, Word width_mask)
{
    std::array<Word, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        Word c = 0;
        unsigned b = i;
        for (int step = 0; step < Steps; ++step) {
            c = static_cast<Word>((c << 1) & width_mask);
            if (b & 0x80)
                c ^= rule;
            b <<= 1;
        }
        table[i] = c;
    }
    return table;
}

constexpr uint64_t kMask48 = (uint64_t(1) << 48) - 1;

constexpr auto kTable64 = MakeTable<uint64_t, 8>(0x0060034000F0D50Bull, ~uint64_t(0));
constexpr auto kTable48 = MakeTable<uint64_t, 8>(0x00000060034000F0ull, kMask48);
constexpr auto kTable32 = MakeTable<uint32_t, 4>(0x00600340u, ~uint32_t(0));

constexpr uint64_t kInitial64 = 0xFAC432B10CD5E44Aull;
constexpr uint64_t kInitial48 = 0x32B10CD5E44Aull;
constexpr uint32_t kInitial32 = 0x0CD5E44Au;

int64_t SignExtended(char c)
{
    // A char byte 0xFF becomes -1 here, so the later unsigned cast sets every bit of the hash
    // word.
    return static_cast<int8_t>(c);
}

} // namespace

uint32_t hash::Hash32(const std::string& text)
{
    uint32_t h = kInitial32;
    for (char c : text)
        h = ((h << 8) ^ static_cast<uint32_t>(SignExtended(c))) ^ kTable32[h >> 24];
    return h;
}

uint64_t hash::Hash48(const std::string& text)
{
    uint64_t h = kInitial48;
    for (char c : text)
        h = (((h << 8) & kMask48) ^ static_cast<uint64_t>(SignExtended(c))) ^ kTable48[(h >> 40) & 0xFF];
    return h;
}

uint64_t hash::Hash64(const std::string& text)
{
    uint64_t h = kInitial64;
    for (char c : text)
        h = ((h << 8) ^ static_cast<uint64_t>(SignExtended(c))) ^ kTable64[h >> 56];
    return h;
}

} // namespace zan
