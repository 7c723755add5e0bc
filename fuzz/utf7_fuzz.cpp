// Any text decodes without fault in both forms, and any 8-bit text comes
// back from its encoding as the UTF-8 of its Latin-1 reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/utf7.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string latin1_as_utf8 = zan::utf7::ToUTF8(zan::utf7::Widen(input));
    for (const bool imap : {true, false}) {
        zan::utf7::Decode(input, imap);
        if (zan::utf7::Decode(zan::utf7::Encode(input, imap), imap) != latin1_as_utf8)
            std::abort();
    }
    return 0;
}
