#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "cgp/data/dataset.h"
#include "cgp/wssp/frame.h"
#include "cgp/wssp/wssp_page.h"
#include "tests/cgp/temp_dir.h"
#include "tests/cgp/wssp/page_text.h"
#include "tests/cgp/wssp/zone_scope.h"

namespace {

using cgp::DataSet;
using cgp::WSSPPage;
using zan_test::PagePtr;
namespace fs = std::filesystem;

// Included pages, loaded from one directory on first use and kept.
class PageLibrary {
public:
    explicit PageLibrary(fs::path dir) : m_dir(std::move(dir)) {}

    WSSPPage* Find(const zan::string& name)
    {
        auto it = m_pages.find(name);
        if (it == m_pages.end()) {
            const fs::path path = m_dir / std::string(name);
            it = m_pages.emplace(name, WSSPPage::LoadFromFile(path.string())).first;
        }
        if (++calls > serve_limit)
            return nullptr;
        return it->second.get();
    }

    int calls = 0;
    // Past this many calls every page is missing: a render that runs away
    // ends soon with not-found texts instead of running for hours.
    int serve_limit = std::numeric_limits<int>::max();

private:
    fs::path m_dir;
    std::map<std::string, PagePtr> m_pages;
};

// Sets the include handler for one test and unsets it after.
class HandlerScope {
public:
    explicit HandlerScope(const WSSPPage::IncludeDelegate& handler)
    {
        WSSPPage::SetIncludeHandler(handler);
    }
    ~HandlerScope() { WSSPPage::SetIncludeHandler(WSSPPage::IncludeDelegate()); }
};

std::string Render(const WSSPPage* page, const DataSet& data)
{
    std::ostringstream out;
    WSSPPage::Render(out, page, data);
    return out.str();
}

// Each tests/data/wssp_render/<case>.wssp rendered against <case>.data
// (an empty dictionary without one) gives <case>.out; included pages come
// from the include/ directory beside them. Local times are two hours east.
TEST(RenderGolden, PagesRenderToTheirOutput)
{
    zan_test::ZoneScope zone("XST-2");
    const fs::path data_dir = fs::path(TEST_DATA_DIR) / "wssp_render";
    PageLibrary library(data_dir / "include");
    HandlerScope handler(WSSPPage::IncludeDelegate(&library, &PageLibrary::Find));
    int cases = 0;
    for (const auto& entry : fs::directory_iterator(data_dir)) {
        if (entry.path().extension() != ".wssp")
            continue;
        ++cases;
        fs::path path = entry.path();
        PagePtr page(WSSPPage::LoadFromFile(path.string()));
        ASSERT_TRUE(page) << path;
        DataSet data(3);
        if (fs::exists(path.replace_extension(".data"))) {
            data = DataSet::LoadFromFile(path.string());
            ASSERT_EQ(data->type, 3) << path;
        }
        EXPECT_EQ(Render(page.get(), data), zan_test::ReadFile(path.replace_extension(".out")))
            << path;
    }
    EXPECT_GE(cases, 6);
}

TEST(Render, IncludesWithoutAHandlerOrAPage)
{
    PagePtr page = zan_test::LoadPage("a<!--%%INCLUDE \"x.wssp\"(\"arg\")-->b");
    ASSERT_TRUE(page);
    EXPECT_EQ(Render(page.get(), DataSet(3)), "a[INTERNAL ERROR, INCLUDE HANDLER NOT SET]b");

    HandlerScope handler(+[](const zan::string&) -> WSSPPage* { return nullptr; });
    EXPECT_EQ(Render(page.get(), DataSet(3)), "a[ERROR, INCLUDED FILE 'x.wssp' NOT FOUND]b");
}

TEST(Render, IncludeCyclesStop)
{
    zan_test::TempDir dir;
    dir.Write("self.wssp", "<!--%%INCLUDE \"self.wssp\"-->");
    PageLibrary library(dir.path);
    HandlerScope handler(WSSPPage::IncludeDelegate(&library, &PageLibrary::Find));

    PagePtr self = zan_test::LoadPage("<!--%%INCLUDE \"self.wssp\"-->");
    WSSPPage::Frame frame(DataSet(3));
    std::ostringstream out;
    WSSPPage::RenderNode(out, self.get(), frame);
    EXPECT_EQ(out.str(), "[ERROR, INCLUDED FILE 'self.wssp' NESTED TOO DEEPLY]");
    EXPECT_EQ(library.calls, static_cast<int>(WSSPPage::Frame::MaxIncludes));
    EXPECT_EQ(frame.includes, 0u);
    EXPECT_EQ(frame.depth, 0u);
    EXPECT_TRUE(frame.locals->map[zan::string("INCLUDEARG")]->items.empty());

}

// A page that includes itself more than once per level would multiply its
// output with every level the depth limit allows (three times over sixteen
// levels is 43 million pages); the render takes on a bounded number of
// includes and writes the nesting error text for each one past them.
TEST(Render, IncludesPerRenderAreBounded)
{
    const size_t cap = WSSPPage::Frame::MaxIncludesPerRender;
    for (const size_t fan_out : {2u, 3u}) {
        SCOPED_TRACE(fan_out);
        zan_test::TempDir dir;
        std::string text = "ab";
        for (size_t i = 0; i < fan_out; ++i)
            text += "<!--%%INCLUDE \"fan.wssp\"-->";
        dir.Write("fan.wssp", text);
        PageLibrary library(dir.path);
        library.serve_limit = static_cast<int>(4 * cap);
        HandlerScope handler(WSSPPage::IncludeDelegate(&library, &PageLibrary::Find));

        PagePtr top = zan_test::LoadPage("<!--%%INCLUDE \"fan.wssp\"-->");
        WSSPPage::Frame frame(DataSet(3));
        std::ostringstream out;
        WSSPPage::RenderNode(out, top.get(), frame);
        const std::string rendered = out.str();
        EXPECT_EQ(library.calls, static_cast<int>(cap));
        EXPECT_EQ(frame.includes, 0u);
        EXPECT_EQ(frame.depth, 0u);

        // Each included page writes "ab" once; of the include directives
        // met (fan_out in each included page, one in the top page) every
        // one past those taken on writes the error text.
        const std::string refused = "[ERROR, INCLUDED FILE 'fan.wssp' NESTED TOO DEEPLY]";
        const size_t refusals = (fan_out - 1) * cap + 1;
        size_t found = 0;
        for (size_t at = rendered.find(refused); at != std::string::npos;
             at = rendered.find(refused, at + 1))
            ++found;
        EXPECT_EQ(found, refusals);
        EXPECT_EQ(rendered.size(), 2 * cap + refusals * refused.size());
        EXPECT_TRUE(rendered.ends_with(refused));

        // The bound holds per render: the next one writes the same.
        library.calls = 0;
        EXPECT_EQ(Render(top.get(), DataSet(3)), rendered);
    }
}

TEST(Render, DeepPagesRenderAndDeeperIncludesAreRefused)
{
    // The deepest page a load accepts: an IF chain nested inside itself.
    std::string text;
    const size_t levels = WSSPPage::MaxDepth / 3 - 10;
    for (size_t i = 0; i < levels; ++i)
        text += "<!--%%IF yes-->";
    text += "core";
    for (size_t i = 0; i < levels; ++i)
        text += "<!--%%ENDIF-->";
    zan_test::TempDir dir;
    const std::string deep_path = dir.Write("deep.wssp", text);
    PagePtr deep(WSSPPage::LoadFromFile(deep_path));
    ASSERT_TRUE(deep);
    ASSERT_LE(deep->Depth(), WSSPPage::MaxDepth);
    const DataSet data = DataSet::Parse("{yes = YES;}");
    EXPECT_EQ(Render(deep.get(), data), "core");

    // Included from itself, it fits once more but not a third time.
    dir.Write("self.wssp", text.replace(text.find("core"), 4,
                                        "core<!--%%INCLUDE \"self.wssp\"-->"));
    PageLibrary library(dir.path);
    HandlerScope handler(WSSPPage::IncludeDelegate(&library, &PageLibrary::Find));
    PagePtr top = zan_test::LoadPage("<!--%%INCLUDE \"self.wssp\"-->");
    EXPECT_EQ(Render(top.get(), data),
              "corecore[ERROR, INCLUDED FILE 'self.wssp' NESTED TOO DEEPLY]");

    // A tree built by hand past the nesting bound stops descending.
    WSSPPage* node = WSSPPage::MakeText("leaf");
    for (size_t i = 0; i < 2 * WSSPPage::Frame::MaxNesting; ++i)
        node = WSSPPage::AppendToSequence(nullptr, node);
    PagePtr built(node);
    EXPECT_EQ(Render(built.get(), data), "");
}

TEST(Render, MatchOption)
{
    const DataSet list = DataSet::Parse("(Auto, \"0\", \"1.0\", \"-2\", \"\", x)");
    const std::pair<const char*, size_t> cases[] = {
        {"Auto", 0}, {"0", 1}, {"0.00001", 1}, {"1", 2}, {"1.00001", 2}, {"1.001", 0},
        {"-2", 3}, {"-2.0", 3}, {"", 4}, {"x", 5}, {"y", 0},
    };
    for (const auto& [text, position] : cases)
        EXPECT_EQ(WSSPPage::MatchOption(text, list), position) << text;
    EXPECT_EQ(WSSPPage::MatchOption("x", DataSet("x")), 0u);
}

int Twice(const zan::string& text)
{
    return static_cast<int>(2 * text.size());
}

struct Counter {
    int base = 100;
    int Add(const zan::string& text) { return base + static_cast<int>(text.size()); }
    int Peek(const zan::string&) const { return base; }
};

TEST(Render, DelegatesCallFunctionsAndMembers)
{
    using Delegate = fastdelegate::FastDelegate1<const zan::string&, int>;
    Delegate none;
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(Delegate(static_cast<int (*)(const zan::string&)>(nullptr)).empty());

    Delegate function(&Twice);
    EXPECT_EQ(function(zan::string("abc")), 6);

    Counter counter;
    Delegate member(&counter, &Counter::Add);
    const Counter& fixed = counter;
    Delegate constant(&fixed, &Counter::Peek);
    counter.base = 200;
    EXPECT_EQ(member(zan::string("ab")), 202);
    EXPECT_EQ(constant(zan::string("ab")), 200);
    member.clear();
    EXPECT_TRUE(member.empty());
}

} // namespace

// A lone "%" or "<" is text, and the byte after it may begin a directive or
// a substitution.
TEST(Render, LonePercentAndLessThanBeforeMarkup)
{
    DataSet data(3);
    data->map["x"] = DataSet("YES");
    data->map["a"] = DataSet("v");
    const struct {
        const char* page;
        const char* rendered;
    } cases[] = {
        {"50%<!--%%IF x-->on<!--%%ENDIF-->", "50%on"},
        {"<%%a%%>", "<v>"},
        {"1<2%%a%%%x", "1<2v%x"},
        {"<!-<!--%%IF x-->y<!--%%ENDIF-->", "<!-y"},
        {"<!--%<!--%%IF x-->z<!--%%ENDIF-->", "<!--%z"},
        {"<!DOCTYPE html>%\n<%%a%%", "<!DOCTYPE html>%\n<v"},
    };
    for (const auto& c : cases) {
        const PagePtr page = zan_test::LoadPage(c.page);
        ASSERT_NE(page, nullptr) << c.page;
        EXPECT_EQ(Render(page.get(), data), c.rendered) << c.page;
    }
}
