// A page loaded from the input and rendered against a data set holding every
// value type. Nothing may crash, leak or recurse without bound. Loops multiply
// the work by design, so pages with more than a few are only loaded; the
// include handler serves the page itself a bounded number of times per input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cgp/data/dataset.h"
#include "cgp/wssp/frame.h"
#include "cgp/wssp/wssp_page.h"

namespace {

// The loader needs a file: an in-memory one named through /proc.
std::string PageFile(const std::string& text)
{
    static int l_File = ::memfd_create("page", 0);
    if (l_File < 0 || ::ftruncate(l_File, 0) != 0 ||
        ::pwrite(l_File, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        std::abort();
    return "/proc/self/fd/" + std::to_string(l_File);
}

const cgp::DataSet& Data()
{
    static const cgp::DataSet* l_Data = new cgp::DataSet(cgp::DataSet::Parse(R"({
      a = YES; b = (x, "1", (y), {k = v;}); c = {x = "1"; y = (1, 2); z = {w = NO;};};
      d = [AQID]; n = "-1"; t = 983970309; e = ""; l = (a, b, c);
      session = {user = u; language = en;}; settings = {a = b;};
      labels = {YES = On; a = A; "-1" = None;};
    })"));
    return *l_Data;
}

size_t CountLoops(const cgp::WSSPPage* root)
{
    size_t loops = 0;
    std::vector<const cgp::WSSPPage*> pending{root};
    while (!pending.empty()) {
        const cgp::WSSPPage* node = pending.back();
        pending.pop_back();
        loops += node->type == cgp::WSSPPage::ForEach;
        for (const cgp::WSSPPage* child : node->children)
            if (child)
                pending.push_back(child);
    }
    return loops;
}

cgp::WSSPPage* g_page = nullptr;
int g_served = 0;

cgp::WSSPPage* Include(const zan::string& name)
{
    if (name.empty() || name[0] == 'x' || ++g_served > 64)
        return nullptr;
    return g_page;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<cgp::WSSPPage> page(cgp::WSSPPage::LoadFromFile(PageFile(text)));
    if (!page || CountLoops(page.get()) > 3)
        return 0;
    g_page = page.get();
    g_served = 0;
    cgp::WSSPPage::SetIncludeHandler(&Include);
    std::ostringstream out;
    cgp::WSSPPage::Render(out, page.get(), Data());

    cgp::WSSPPage::Frame frame(Data());
    cgp::WSSPPage::RenderNode(out, page.get(), frame);
    if (frame.depth != 0 || frame.includes != 0)
        std::abort();
    return 0;
}
