/*
 * Computes an MD5 digest incrementally. Update gathers bytes into 64-byte blocks, runs Transform
 * on each full block and keeps the total bit count in two 32-bit words. Final feeds the padding
 * and the saved count through Update itself, writes the four state words out little-endian and
 * zeroes the working state. After Final, Update refuses input and Final returns the stored digest.
 */
#include "foundation/md5.h"

#include <algorithm>
#include <cstring>

namespace zan {

namespace {

uint32_t LoadLE32(const unsigned char* bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16
        | uint32_t(bytes[3]) << 24;
}

void StoreLE32(uint32_t value, unsigned char* bytes)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t RotateLeft(uint32_t x, int n)
{
    // Callers pass n from kShift, which ranges from 4 to 23, so neither shift reaches 32.
    return (x << n) | (x >> (32 - n));
}

// Per-step additive constants: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts: the row is the round and the column is step % 4.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

} // namespace

md5::md5()
    : m_state{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, m_count{0, 0}, m_buffer{},
      m_digest{}, m_finalized(false)
{
}

bool md5::Update(const unsigned char* input, uint32_t length)
{
    if (m_finalized)
        return false;
    // An empty piece may come as a null pointer, which memcpy must not see.
    if (length == 0)
        return true;
    // Bytes already held in m_buffer: the byte count modulo 64, taken from the bit count.
    uint32_t index = (m_count[0] >> 3) & 0x3F;
    const uint32_t added_bits = length << 3;
    m_count[0] += added_bits;
    // A wrapped low word means a carry into the high word, and length >> 29 adds the bits that
    // length << 3 pushed out. For example, length 2^29 gives added_bits 0 and adds one to the high
    // word.
    if (m_count[0] < added_bits)
        ++m_count[1];
    m_count[1] += length >> 29;

    const uint32_t room = 64 - index;
    uint32_t done = 0;
    // For example, index 60 and length 100: 4 bytes complete the buffer, one block is transformed
    // from input + 4, and 32 bytes stay in the buffer.
    if (length >= room) {
        std::memcpy(m_buffer + index, input, room);
        Transform(m_buffer);
        for (done = room; done + 63 < length; done += 64)
            Transform(input + done);
        index = 0;
    }
    std::memcpy(m_buffer + index, input + done, length - done);
    return true;
}

bool md5::Update(const std::string& input)
{
    // The byte-count form takes 32 bits: feed longer text in pieces rather
    // than cut its length.
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    size_t left = input.size();
    do {
        // Pieces hold at most 2^30 bytes. The loop runs once even for empty text, which Update
        // accepts.
        const auto piece = static_cast<uint32_t>(std::min<size_t>(left, 1u << 30));
        if (!Update(data, piece))
            return false;
        data += piece;
        left -= piece;
    } while (left > 0);
    return true;
}

const unsigned char* md5::Final()
{
    if (m_finalized)
        return m_digest;
    // The count is saved before padding because the padding's own Update calls raise it.
    unsigned char bits[8];
    StoreLE32(m_count[0], bits);
    StoreLE32(m_count[1], bits + 4);
    static const unsigned char padding[64] = {0x80};
    const uint32_t index = (m_count[0] >> 3) & 0x3F;
    // Pads until 56 bytes of a block are used, leaving room for the 8 count bytes: index 10 adds
    // 46, and index 60 adds 60 to reach 56 bytes of the next block.
    Update(padding, index < 56 ? 56 - index : 120 - index);
    Update(bits, 8);
    for (int i = 0; i < 4; ++i)
        StoreLE32(m_state[i], m_digest + 4 * i);
    std::memset(m_buffer, 0, sizeof m_buffer);
    std::memset(m_count, 0, sizeof m_count);
    std::memset(m_state, 0, sizeof m_state);
    m_finalized = true;
    return m_digest;
}

void md5::GetDigest(unsigned char output[16])
{
    std::memcpy(output, Final(), 16);
}

std::string md5::ToHex(const unsigned char digest[16])
{
    static const char digits[] = "0123456789abcdef";
    std::string hex(32, '0');
    for (int i = 0; i < 16; ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    return hex;
}

void md5::Transform(const unsigned char block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLE32(block + 4 * i);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    for (int step = 0; step < 64; ++step) {
        const int round = step / 16;
        uint32_t f;
        int word;
        switch (round) {
        case 0:
            f = (b & c) | (~b & d);
            word = step;
            break;
        case 1:
            f = (b & d) | (c & ~d);
            word = (5 * step + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            word = (3 * step + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            word = (7 * step) % 16;
            break;
        }
        // Each step adds f, one message word and its constant to a, rotates the sum, adds b, and
        // then moves the four words along by one.
        const uint32_t rotated = b + RotateLeft(a + f + x[word] + kSine[step], kShift[round][step % 4]);
        a = d;
        d = c;
        c = b;
        b = rotated;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

} // namespace zan
