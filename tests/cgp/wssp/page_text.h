// Loads a page from text through the real loader, for tests.
#pragma once

#include <memory>
#include <string>

#include "cgp/wssp/wssp_page.h"
#include "tests/cgp/temp_dir.h"

namespace zan_test {

using PagePtr = std::unique_ptr<cgp::WSSPPage>;

// The page the text loads into; null when it does not load.
inline PagePtr LoadPage(const std::string& text)
{
    TempDir dir;
    return PagePtr(cgp::WSSPPage::LoadFromFile(dir.Write("page.wssp", text)));
}

} // namespace zan_test
