// Any text decodes without fault, and any bytes come back from their
// encoding in either alphabet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    bool failed = false;
    const std::string decoded = zan::base64::Decode(input, failed);
    if (decoded.size() > (input.size() + 3) / 4 * 3)
        std::abort();
    for (const bool modified : {false, true}) {
        const std::string encoded = zan::base64::Encode(input, modified);
        if (zan::base64::Decode(encoded, failed) != input || failed)
            std::abort();
    }
    return 0;
}
