#include "app/queued_envelope.h"

#include "cgp/filter/ext_filter.h"

QueuedEnvelope ReadQueuedEnvelope(std::ifstream& message)
{
    QueuedEnvelope envelope;
    if (!cgp::ExtFilter::HasEnvelope(message))
        return envelope;
    zan::string line;
    while (message.good()) {
        zan::getline(message, line);
        if (line.empty()) {
            envelope.ended = !message.fail();
            break;
        }
        if (line[0] != 'P' && line[0] != 'R')
            continue;
        const size_t open = line.find('<', 4);
        if (open == std::string::npos)
            continue;
        const size_t close = line.find('>', open);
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
