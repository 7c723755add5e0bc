// The system's table hashes of a text in 32-, 48- and 64-bit widths (the
// 64-bit one turns key text into DES keys), and big-endian integer helpers.
// The tables are built at compile time, so every operation here is
// thread-safe and never fails.
#pragma once

#include <cstdint>
#include <string>

namespace zan {

class hash {
public:
    // Kept for callers that prepare the tables before starting threads; the
    // tables are constants, so there is nothing left to do.
    static void InitTables() {}

    // Bytes are folded in sign-extended (0x80..0xFF set every higher bit).
    static uint32_t Hash32(const std::string& text);
    // The 48-bit hash in the low bits; a last byte of 0x80..0xFF leaves bits
    // 48..63 set.
    static uint64_t Hash48(const std::string& text);
    static uint64_t Hash64(const std::string& text);
};

// Stores write the most significant byte first; loads read that order back
// (the high bytes of the wider result are 0). The 24- and 48-bit forms use
// the low bits of their value.
namespace detail {

inline void StoreBE(uint64_t value, int bytes, unsigned char* out)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
}

inline uint64_t LoadBE(const unsigned char* in, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | in[i];
    return value;
}

} // namespace detail

inline void StoreBE16(const uint16_t* value, unsigned char* out) { detail::StoreBE(*value, 2, out); }
inline void StoreBE24(const uint32_t* value, unsigned char* out) { detail::StoreBE(*value, 3, out); }
inline void StoreBE32(const uint32_t* value, unsigned char* out) { detail::StoreBE(*value, 4, out); }
inline void StoreBE48(const uint64_t* value, unsigned char* out) { detail::StoreBE(*value, 6, out); }
inline void StoreBE64(const uint64_t* value, unsigned char* out) { detail::StoreBE(*value, 8, out); }

inline uint16_t LoadBE16(const unsigned char* in) { return static_cast<uint16_t>(detail::LoadBE(in, 2)); }
inline uint32_t LoadBE24(const unsigned char* in) { return static_cast<uint32_t>(detail::LoadBE(in, 3)); }
inline uint32_t LoadBE32(const unsigned char* in) { return static_cast<uint32_t>(detail::LoadBE(in, 4)); }
inline uint64_t LoadBE48(const unsigned char* in) { return detail::LoadBE(in, 6); }
inline uint64_t LoadBE64(const unsigned char* in) { return detail::LoadBE(in, 8); }

} // namespace zan
