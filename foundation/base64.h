// Base64 in two alphabets: the standard one ("+/", with "=" pads) and the
// modified one of IMAP mailbox names ("+,", no pads). One decoder reads
// both. Stateless: every function may run on any thread.
#pragma once

#include <ostream>
#include <string>

namespace zan {

class base64 {
public:
    // Writes the base64 text of bytes on one line; modified picks the
    // "+," alphabet without pads.
    static void EncodeTo(const std::string& bytes, std::ostream& out, bool modified = false);
    static std::string Encode(const std::string& bytes, bool modified = false);

    // Writes the decoded bytes, group of four by group; a missing pad is
    // taken as given and a pad ends only its own group. Returns false at the
    // first group holding a character outside both alphabets (blanks and
    // line ends included); the groups before it have been written.
    static bool DecodeTo(const std::string& text, std::ostream& out);
    // The decoded bytes; failed tells whether DecodeTo stopped early.
    static std::string Decode(const std::string& text, bool& failed);
    // The decoded bytes up to the first bad group, without a report.
    static std::string Decode(const std::string& text);
};

} // namespace zan
