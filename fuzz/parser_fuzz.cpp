// The one scanner and parser in all three modes: the first byte picks the
// mode, the rest is the text. Nothing may crash, leak or hang; a data set
// that parses must print text that parses again.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "cgp/data/dataset.h"
#include "cgp/data/file_parser.h"
#include "cgp/data/router.h"
#include "cgp/wssp/wssp_page.h"

namespace {

// Pages are loaded through a file, as the loader needs one: an in-memory
// file named through /proc keeps the disk out of the loop.
std::string PageFile(const std::string& text)
{
    static int l_File = ::memfd_create("page", 0);
    if (l_File < 0 || ::ftruncate(l_File, 0) != 0 ||
        ::pwrite(l_File, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        std::abort();
    return "/proc/self/fd/" + std::to_string(l_File);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case cgp::FileParser::DataSetText: {
        cgp::DataSet value = cgp::DataSet::Parse(text);
        if (!value->IsNull()) {
            for (bool pretty : {true, false})
                if (cgp::DataSet::Parse(cgp::DataSet::ToString(value, pretty))->IsNull())
                    std::abort();
        }
        break;
    }
    case cgp::FileParser::RouterTable: {
        zan::ScopedLock lock(cgp::Router::RouterMutex());
        cgp::FileParser::ParseString(text, cgp::FileParser::RouterTable);
        cgp::Router::ClearTables();
        break;
    }
    default: {
        std::unique_ptr<cgp::WSSPPage> page(cgp::WSSPPage::LoadFromFile(PageFile(text)));
        if (page && page->Depth() > cgp::WSSPPage::MaxDepth)
            std::abort();
        cgp::FileParser::ParseString(text, cgp::FileParser::WebSkinPage);
        break;
    }
    }
    return 0;
}
