#include "app/footer_choice.h"

#include <vector>

#include "cgp/data/router.h"
#include "foundation/file.h"

namespace {

// The sender chooses its own address, so a piece of a file name taken from
// it must not climb out of the directory or cut the path short.
bool SafeNamePiece(const zan::string& piece)
{
    return piece.find('/') == std::string::npos && piece.find('\0') == std::string::npos
        && piece != "." && piece != "..";
}

} // namespace

void ChooseFooters(const PartsByType& byType, const zan::string& directory,
                   const zan::string& sender, PartsByOffset& byOffset)
{
    const zan::string address = sender.ToLower();
    const zan::string domain = cgp::Router::SplitAddress(sender).second;
    for (const auto& [type, part] : byType) {
        zan::string typeName = type.iequals("plain/text") ? zan::string("text/plain") : type;
        typeName.replace_all("/", "-");
        if (typeName.find('\0') != std::string::npos)
            continue;
        std::vector<zan::string> candidates;
        if (SafeNamePiece(address)) {
            candidates.push_back(directory + typeName + "." + address + ".footer");
            if (address.find("-report@") != std::string::npos) {
                zan::string shortened = address;
                shortened.replace_all("-report@", "@");
                candidates.push_back(directory + typeName + "." + shortened + ".footer");
            }
        }
        if (SafeNamePiece(domain))
            candidates.push_back(directory + typeName + "." + domain + ".footer");
        candidates.push_back(directory + typeName + ".footer");
        for (const zan::string& candidate : candidates) {
            // A FIFO or a device is no footer: reading it would block or
            // never end.
            if (!zan::file::IsRegularFile(candidate))
                continue;
            if (!zan::has_key(byOffset, part.offset)) {
                Part chosen = part;
                chosen.footer = candidate;
                byOffset.emplace(part.offset, chosen);
            }
            break;
        }
    }
}
