// The escapes and the data-block text read back what the printer wrote, for
// any bytes (CR aside, which the printer drops).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cgp/data/dataset.h"
#include "cgp/data/dataset_text.h"
#include "foundation/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string without_cr = input;
    std::erase(without_cr, '\r');

    if (cgp::UnescapeString(cgp::EscapeString(input)) != without_cr)
        std::abort();
    const std::string quoted = cgp::DataSet::Quote(input);
    if (quoted.empty())
        std::abort();
    if (cgp::DecodeDataBlock(zan::base64::Encode(input, false)) != input)
        std::abort();
    cgp::UnescapeString(input);
    cgp::DecodeDataBlock(input);
    return 0;
}
