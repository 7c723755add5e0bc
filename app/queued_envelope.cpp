#include "app/queued_envelope.h"

#include "app/mime.h"
#include "cgp/filter/ext_filter.h"

QueuedEnvelope ReadQueuedEnvelope(std::ifstream& message)
{
    QueuedEnvelope envelope;
    if (!cgp::ExtFilter::HasEnvelope(message))
        return envelope;
    // The head of a line kept: far beyond any address the server takes.
    constexpr size_t kMaxEnvelopeLine = 64 * 1024;
    zan::string line;
    while (message.good()) {
        bool cut = false;
        zan::getline(message, line, kMaxEnvelopeLine, cut);
        if (line.empty()) {
            envelope.ended = !message.fail();
            break;
        }
        if (line[0] != 'P' && line[0] != 'R')
            continue;
        const size_t open = line.find('<', 4);
        const size_t close = open == std::string::npos ? open : line.find('>', open);
        // The address may lie in the part of the line not kept.
        if (cut && close == std::string::npos)
            throw MessageTooLarge();
        if (close == std::string::npos)
            continue;
        zan::string address = line.substr(open + 1, close - open - 1);
        address.lowerize();
        if (line[0] == 'P')
            envelope.sender = address;
        else
            envelope.recipients.insert(address);
    }
    return envelope;
}
