// Any text is refused unless it is four groups of 1 to 3 decimal digits,
// each from 0 to 255, and is then read as the address it spells (a leading
// zero decimal): no other form (short, octal, hex) reaches a host.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/exception.h"
#include "foundation/sock.h"

namespace {

// The text with each group's leading zeros dropped ("010" as "10", "000"
// as "0"); empty when it is not 1 to 3 digits in each of four groups.
std::string WithoutLeadingZeros(const std::string& text)
{
    std::string plain;
    size_t groups = 0;
    size_t at = 0;
    while (true) {
        const size_t dot = text.find('.', at);
        const std::string group = text.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        if (group.empty() || group.size() > 3 || group.find_first_not_of("0123456789") != std::string::npos)
            return "";
        const size_t first = group.find_first_not_of('0');
        plain += first == std::string::npos ? "0" : group.substr(first);
        ++groups;
        if (dot == std::string::npos)
            break;
        plain += '.';
        at = dot + 1;
    }
    return groups == 4 ? plain : "";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const zan::string text(std::string(reinterpret_cast<const char*>(data), size));
    bool refused = false;
    uint32_t address = 0;
    try {
        address = zan::sock::ParseAddress(text, true);
    } catch (const zan::SocketException&) {
        refused = true;
    }
    if (zan::sock::ParseAddress(text, false) != (refused ? 0 : address))
        std::abort();
    // The strict platform reader takes the plain form (no leading zeros)
    // exactly when ours takes the text, and reads the same address.
    const std::string plain = WithoutLeadingZeros(text);
    in_addr reference{};
    const bool taken = !plain.empty() && inet_pton(AF_INET, plain.c_str(), &reference) == 1;
    if (taken == refused || (taken && reference.s_addr != address))
        std::abort();
    if (taken && zan::sock::AddressText(address) != plain)
        std::abort();
    return 0;
}
