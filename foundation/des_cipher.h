// The string cipher of the stored CLI password: DES or triple DES (EDE) in
// ECB mode over a length-prefixed string, keyed from a key text through
// zan::hash::Hash64. Also the DES layer under it: key schedules, single
// blocks and CBC loops. Blocks are 8 bytes; a block operation may write over
// its own input. A keyed object is read-only and may be shared by threads.
#pragma once

#include <cstdint>
#include <string>

namespace zan {

class des_cipher {
public:
    // Keys the cipher from any key text (the empty one included): up to 12
    // bytes single DES, 13..20 bytes two-key triple DES from the two halves,
    // longer texts three-key triple DES from three pieces.
    explicit des_cipher(const std::string& key_text);

    // ECB over the text, the last block zero-filled; empty text gives "".
    std::string Process(const std::string& text, bool encrypt) const;
    // 4-byte big-endian length, the text, zero fill; all encrypted.
    std::string Encrypt(const std::string& plain) const;
    // The reverse of Encrypt. Throws std::out_of_range for an empty cipher
    // text. A damaged or foreign cipher text is not detected: the result is
    // then whatever the length field and the bytes give.
    std::string Decrypt(const std::string& cipher) const;

    // The DES layer. A subkey array holds 16 round subkeys of two words each.
    // Key parity bits are ignored.
    static void SetKey(uint32_t subkeys[32], const unsigned char key[8]);
    // Fill a 192-word subkey area: single DES (encryption subkeys, then
    // decryption subkeys), or the triple-DES encryption schedule (E K1, D K2,
    // E K3) followed by the decryption schedule (D K3, E K2, D K1).
    static void SetKey1(uint32_t area[192], const unsigned char key[8]);
    static void SetKey2(uint32_t area[192], const unsigned char key[16]);
    static void SetKey3(uint32_t area[192], const unsigned char key[24]);
    // One DES pass with the 16 subkeys in array order.
    static void CryptBlock(const uint32_t subkeys[32], const unsigned char in[8], unsigned char out[8]);
    // Three DES passes with the schedule's three 32-word thirds in turn.
    static void Crypt3Block(const uint32_t schedule[96], const unsigned char in[8], unsigned char out[8]);

    void EncryptBlock(const unsigned char in[8], unsigned char out[8]) const;
    void DecryptBlock(const unsigned char in[8], unsigned char out[8]) const;
    void EncryptBlock3(const unsigned char in[8], unsigned char out[8]) const;
    void DecryptBlock3(const unsigned char in[8], unsigned char out[8]) const;

    // CBC over whole blocks while 8 bytes remain (a shorter tail is left
    // alone); chain is updated to the last cipher block, so a following call
    // continues the chain.
    void EncryptCBC(unsigned char chain[8], const unsigned char* in, unsigned char* out, uint32_t length) const;
    void DecryptCBC(unsigned char chain[8], const unsigned char* in, unsigned char* out, uint32_t length) const;
    void EncryptCBC3(unsigned char chain[8], const unsigned char* in, unsigned char* out, uint32_t length) const;
    void DecryptCBC3(unsigned char chain[8], const unsigned char* in, unsigned char* out, uint32_t length) const;

private:
    uint32_t m_subkeys[192];
    bool m_triple;
};

} // namespace zan
