// UTF-7 in two forms: the IMAP mailbox-name form (shift character "&") and
// the mail form (shift character "+"), both with "+," base64 inside shift
// sequences and a closing "-" always written and always needed. Encoding
// reads its input as Latin-1; decoding writes UTF-8. Stateless: every
// function may run on any thread.
#pragma once

#include <ostream>
#include <string>

namespace zan {

class utf7 {
public:
    // Writes text (one character per byte) in UTF-7: printable ASCII as it
    // is, the shift character as "&-" / "+-", every run of other
    // characters as one shift sequence.
    static void EncodeTo(const std::string& text, std::ostream& out, bool imap);
    static std::string Encode(const std::string& text, bool imap);

    // Writes the UTF-7 text decoded to UTF-8. Surrogate pairs are joined; a
    // lone surrogate becomes U+FFFD. A second "&" inside an IMAP sequence
    // starts it afresh; a "+" inside a mail-form sequence is base64 data. Malformed input is not reported: bad
    // base64 ends its sequence's bytes, and a sequence left open at the end
    // yields nothing.
    static void DecodeTo(const std::string& text, std::ostream& out, bool imap);
    static std::string Decode(const std::string& text, bool imap);

    // One wide character per byte, of the byte's value 0..255.
    static std::wstring Widen(const std::string& bytes);
    // Two bytes per character, high byte first; only the low 16 bits count.
    static std::string ToUTF16BE(const std::wstring& text);
    // One character per byte pair, high byte first; an odd last byte pairs
    // with a zero byte.
    static std::wstring FromUTF16BE(const std::string& bytes);
    // UTF-8 of the characters, one to four bytes each. A surrogate pair is
    // joined into one character; a lone surrogate becomes U+FFFD; a value
    // beyond U+10FFFF is skipped.
    static std::string ToUTF8(const std::wstring& text);
};

} // namespace zan
