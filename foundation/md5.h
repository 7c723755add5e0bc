// MD5 message digest (RFC 1321) over bytes given in one or more pieces.
// Used for the APOP login line. One object per digest: construct, Update as
// often as needed, Final once, render with ToHex. An object is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace zan {

class md5 {
public:
    // A fresh context.
    md5();
    ~md5() = default;

    // Adds bytes; false (nothing changed) once the digest is final.
    bool Update(const unsigned char* input, uint32_t length);
    bool Update(const std::string& input);

    // Finalizes on the first call and returns the 16 digest bytes, which live
    // inside this object; later calls return the same digest.
    const unsigned char* Final();
    // Final(), then copies the 16 digest bytes into output.
    void GetDigest(unsigned char output[16]);

    // 32 lower-case hexadecimal characters, high nibble first.
    static std::string ToHex(const unsigned char digest[16]);

private:
    void Transform(const unsigned char block[64]);

    uint32_t m_state[4];
    uint32_t m_count[2]; // bits added, low word first
    unsigned char m_buffer[64];
    unsigned char m_digest[16];
    bool m_finalized;
};

} // namespace zan
