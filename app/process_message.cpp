// The footer filter's answer to one queued message.
#include "app/quillmate.h"

#include <new>

#include "app/compose.h"
#include "app/footer_choice.h"
#include "app/mime.h"
#include "app/queued_envelope.h"
#include "foundation/file.h"
#include "foundation/fstream.h"
#include "foundation/outline.h"

cgp::HelperAnswer Quillmate::ProcessMessage(uint32_t, const zan::string& path)
{
    // A large message is read twice, whole: a large buffer saves most of
    // the reads. Not for others: each look at the envelope seeks back to the
    // start and fills the buffer again.
    constexpr int64_t kLargeMessage = 1 << 20;
    constexpr std::streamsize kLargeBuffer = 256 * 1024;
    const std::streamsize bufferSize = zan::file::Size(path) > kLargeMessage ? kLargeBuffer : BUFSIZ;
    zan::ifstream message(zan::ifstream::RegularFileOnly{}, path, bufferSize);
    if (!message.is_open() || message.fail()) {
        zan::WriteOutputLine("* Unexpected error, contact Zantrel");
        return cgp::AcceptAnswer;
    }
    // A message that needs more memory than the filter may use for it goes
    // on unchanged: never a crash that would have the server send it again
    // and again. Whatever was written for it is gone by then.
    try {
        QueuedEnvelope envelope = ReadQueuedEnvelope(message);
        // Without the empty line that ends the envelope the message's own lines
        // were taken for envelope lines: rewriting would drop them.
        if (envelope.recipients.empty() || envelope.sender.empty() || !envelope.ended)
            return cgp::AcceptAnswer;
        PartsByType byType;
        if (!AnalyseParts(message, byType))
            return cgp::AcceptAnswer;
        PartsByOffset parts;
        ChooseFooters(byType, m_directory, envelope.sender, parts);
        if (parts.empty()) {
            zan::WriteOutputLine("* No matching footer file found");
            return cgp::AcceptAnswer;
        }

        // A message is discarded only once every replacement is committed;
        // otherwise it goes on unchanged and nothing of ours is left behind.
        cgp::DataSet values(3);
        PendingSubmissions pending;
        bool written = true;
        if (!m_metaTags) {
            written = pending.Compose(
                {envelope.sender, envelope.recipients, false, message, parts, values, false});
        } else {
            Groups groups;
            GatherMetaTags(envelope.sender, envelope.recipients, values, groups);
            if (!groups.others.empty())
                written = pending.Compose(
                    {envelope.sender, groups.others, false, message, parts, values, true});
            if (written && !groups.domains.empty())
                written = pending.Compose(
                    {envelope.sender, groups.domains, true, message, parts, values, true});
        }
        if (!written || !pending.CommitAll())
            return cgp::AcceptAnswer;
        return cgp::DiscardAnswer;
    } catch (const std::bad_alloc&) {
        zan::WriteOutputLine(
            "* Error: Message too large to be handled in memory, original message left unchanged");
        return cgp::AcceptAnswer;
    }
}
