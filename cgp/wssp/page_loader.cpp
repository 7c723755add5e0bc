// WSSPPage::LoadFromFile: parses a page file through the shared parser and
// collects the tree its builders made.
#include <sys/stat.h>

#include <iostream>

#include "cgp/data/file_parser.h"
#include "cgp/wssp/wssp_page.h"
#include "foundation/logline.h"

namespace cgp {

WSSPPage* WSSPPage::LoadFromFile(const zan::string& path)
{
    if (Verbose)
        zan::logline() << "WSSPPage: Loading from file " << path;
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
        std::cout.flush();
        return nullptr;
    }
    if (status.st_size == 0)
        return new WSSPPage(Sequence);

    WSSPPage* root = nullptr;
    {
        // Holding the parser mutex across parse and collection keeps loads on
        // other threads from interleaving with this one.
        zan::ScopedLock lock(FileParser::ParserMutex());
        BuildScope scope;
        if (FileParser::ParseFile(path, FileParser::WebSkinPage)) {
            root = scope.Root();
            if (root && root->Depth() > MaxDepth) {
                zan::logline() << "WSSPPage: " << path << " nests deeper than " << MaxDepth
                               << " levels";
                root = nullptr;
            }
            scope.Release(root);
        }
        // The scope frees everything not released: a failed parse's pieces.
    }
    std::cout.flush();
    return root;
}

} // namespace cgp
