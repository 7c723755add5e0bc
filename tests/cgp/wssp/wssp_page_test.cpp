/*
 * Loads WSSP page text through WSSPPage::LoadFromFile and the node builders, and checks the trees
 * they make, mostly by comparing Dump output: one node per line with its type name, its text and
 * any nonzero value, indented two spaces per level. The PageFiles fixture writes each page into
 * its own temporary directory. Its TearDown requires WSSPPage::BuildScope::LiveNodes to be empty,
 * so a test using it fails if any load, whether it succeeds or fails, leaves a node alive after
 * the page pointers are gone. Load failures are checked through the lines the loader writes to
 * standard output, captured around the load.
 */
#include "cgp/wssp/wssp_page.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cgp/data/file_parser.h"
#include "tests/cgp/temp_dir.h"

namespace {

using cgp::WSSPPage;
namespace fs = std::filesystem;

using PagePtr = std::unique_ptr<WSSPPage>;

// Escapes only newline and carriage return, so a text node with line breaks still dumps on one
// line; quotes, backslashes and NUL bytes go through unchanged.
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\n')
            quoted += "\\n";
        else if (c == '\r')
            quoted += "\\r";
        else
            quoted += c;
    }
    return quoted + "\"";
}

// One node a line, children indented under their parent; every child must
// name its parent.
void Dump(const WSSPPage* node, int depth, std::string& out)
{
    // Indexed directly by node->type, so each type value needs its name at that position and the
    // order has to follow the numbering of the node types.
    static const char* const kNames[] = {"empty",    "text", "number",   "name",
                                         "subst",    "call", "variable", "menu",
                                         "if",       "foreach", "sequence", "include"};
    out += std::string(static_cast<size_t>(depth) * 2, ' ');
    if (!node) {
        out += "NULL\n";
        return;
    }
    out += kNames[node->type];
    // Text and include nodes are quoted even when empty, since their text may hold blanks or line
    // breaks; other nodes print their text bare, and only when there is some.
    if (node->type == WSSPPage::Text || node->type == WSSPPage::Include)
        out += " " + Quoted(node->text);
    else if (!node->text.empty())
        out += " " + node->text;
    // A zero value is left out, so a number node holding 0 dumps the same as one with no value.
    if (node->value != 0)
        out += " " + std::to_string(node->value);
    out += "\n";
    for (const WSSPPage* child : node->children) {
        // The marker goes on its own line, at column zero, just before the dump of the child whose
        // parent pointer does not lead back to this node.
        if (child && child->parent != node)
            out += "(wrong parent)\n";
        Dump(child, depth + 1, out);
    }
}

std::string Dump(const WSSPPage* node)
{
    std::string out;
    Dump(node, 0, out);
    return out;
}

using zan_test::ReadFile;

class PageFiles : public ::testing::Test {
protected:
    // The test body's page pointers are destroyed before TearDown runs, so any node still listed
    // here is one that outlived its test.
    void TearDown() override { EXPECT_TRUE(WSSPPage::BuildScope::LiveNodes().empty()); }

    PagePtr Load(const std::string& text)
    {
        return PagePtr(WSSPPage::LoadFromFile(scratch.Write("page.wssp", text)));
    }

    zan_test::TempDir scratch;
    // Bound to scratch.path, so it has to stay declared after scratch, which is built first.
    const fs::path& dir = scratch.path;
};

// Each tests/data/wssp/<case>.in loads into the tree in <case>.out.
TEST(PageGolden, PagesLoadIntoTheirTrees)
{
    const fs::path data = fs::path(TEST_DATA_DIR) / "wssp";
    int cases = 0;
    for (const auto& entry : fs::directory_iterator(data)) {
        if (entry.path().extension() != ".in")
            continue;
        ++cases;
        // A page that fails to load dumps as "NULL\n", so an .out file holding that line marks a
        // case expected to fail.
        PagePtr page(WSSPPage::LoadFromFile(entry.path().string()));
        fs::path expected = entry.path();
        expected.replace_extension(".out");
        EXPECT_EQ(Dump(page.get()), ReadFile(expected)) << entry.path();
    }
    // A floor on the count, so a moved or empty data directory fails instead of passing with no
    // cases.
    EXPECT_GE(cases, 10);
}

TEST_F(PageFiles, TextKeepsNulBytes)
{
    // The length 9 keeps both NUL bytes: "a\0b", then the substitution of x, then a lone "\0".
    PagePtr page = Load(std::string("a\0b%%x%%\0", 9));
    ASSERT_TRUE(page);
    // The root holds one sequence of three items (text, substitution, text), and a NUL byte stays
    // inside its text rather than ending it.
    const WSSPPage* items = page->children.at(0);
    EXPECT_EQ(items->children.at(0)->text, std::string("a\0b", 3));
    EXPECT_EQ(items->children.at(2)->text, std::string("\0", 1));
}

TEST_F(PageFiles, EmptyAndMissingFiles)
{
    PagePtr empty = Load("");
    ASSERT_TRUE(empty);
    // An empty file is a valid page with no items, not a load failure; a missing file and a
    // directory both give null.
    EXPECT_EQ(Dump(empty.get()), "sequence\n");
    EXPECT_EQ(WSSPPage::LoadFromFile((dir / "missing").string()), nullptr);
    EXPECT_EQ(WSSPPage::LoadFromFile(dir.string()), nullptr);
}

// Pages that fail to load: each leaves no node behind.
struct FailureCase {
    const char* name;
    std::string text;
    const char* log;  // the one line logged, "" for a syntax error line
};

TEST_F(PageFiles, BrokenPagesFailCleanly)
{
    // Each case fails for its own reason: loop names that disagree, a file ending in a lone "%" or
    // "<", an unknown directive, unclosed IF and FOREACH blocks, a lone NUMERICMENU directive, and
    // 12000 open parentheses.
    const FailureCase cases[] = {
        {"names", "<!--%%FOREACH a IN x-->.<!--%%EMPTYFOR a-->-<!--%%ENDFOR b-->",
         "* while parsing a wssp file: syntax error, mismatching scanner names (a, a, b)\n"},
        {"percent", "text %", ""},
        {"less", "text <", ""},
        {"directive", "<!--%%NOPE x-->", ""},
        {"unclosed", "<!--%%IF x-->%%a%%<!--%%FOREACH i IN l-->%%i[]%%", ""},
        {"menu", "<!--%%NUMERICMENU v IN list-->", ""},
        {"stack", "%%" + std::string(12000, '(') + "x" + "%%", ""},
    };
    for (const FailureCase& c : cases) {
        ::testing::internal::CaptureStdout();
        PagePtr page = Load(c.text);
        std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(page, nullptr) << c.name;
        EXPECT_TRUE(WSSPPage::BuildScope::LiveNodes().empty()) << c.name;
        // A case with a given line compares the whole log; the syntax-error cases only need a line
        // starting "* while parsing \"" somewhere in it.
        if (*c.log)
            EXPECT_EQ(log, c.log) << c.name;
        else
            EXPECT_NE(log.find("* while parsing \""), std::string::npos) << c.name << ": " << log;
    }
}

TEST_F(PageFiles, TreesDeeperThanTheLimitAreRefused)
{
    // A left-grouping chain grows one level per operand.
    auto chain = [](size_t operands) {
        // chain(3) gives "%%a&a&a%%"; with left grouping, each further "&a" pushes the previous
        // chain one level deeper.
        std::string text = "%%a";
        for (size_t i = 1; i < operands; ++i)
            text += "&a";
        return text + "%%";
    };
    // Ten operands short of MaxDepth, the tree still loads, and Depth confirms it stays within the
    // limit.
    PagePtr fits = Load(chain(WSSPPage::MaxDepth - 10));
    ASSERT_TRUE(fits);
    EXPECT_LE(fits->Depth(), WSSPPage::MaxDepth);

    ::testing::internal::CaptureStdout();
    // 50000 operands is far past MaxDepth, so the load returns null and logs the depth message.
    PagePtr deep = Load(chain(50000));
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(deep, nullptr);
    EXPECT_NE(log.find("nests deeper than"), std::string::npos) << log;
}

TEST_F(PageFiles, ThreadsLoadingAtOnceGetTheirOwnTrees)
{
    std::vector<std::string> paths;
    for (int t = 0; t < 4; ++t) {
        // Each file names its own x<t> and v<t>, so a dump that lacks its own names shows that
        // loads running at once mixed their trees.
        paths.push_back(dir / ("page" + std::to_string(t)));
        // The stream is a temporary that is flushed and closed at the end of the statement, before
        // any thread reads the file.
        std::ofstream(paths.back()) << "<!--%%IF x" << t << "-->%%HTML:v" << t
                                    << "%%<!--%%ENDIF-->";
    }
    std::vector<int> failures(paths.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < paths.size(); ++t) {
        // t is captured by value, and each thread writes only its own failures slot, so no counter
        // is shared between threads.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                PagePtr page(WSSPPage::LoadFromFile(paths[t]));
                std::string dump = page ? Dump(page.get()) : "";
                if (dump.find("name x" + std::to_string(t) + "\n") == std::string::npos ||
                    dump.find("name v" + std::to_string(t) + "\n") == std::string::npos)
                    ++failures[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (size_t t = 0; t < paths.size(); ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST(PageParseString, FreesWhatItBuilds)
{
    // No loader collects these trees: the parse itself frees them.
    EXPECT_TRUE(cgp::FileParser::ParseString("a %%b%% <!--%%IF c-->d<!--%%ENDIF-->", 0));
    // A text ending inside a substitution fails the parse, and the nodes built up to that point
    // must be freed as well.
    EXPECT_FALSE(cgp::FileParser::ParseString("a %%b", 0));
    EXPECT_TRUE(WSSPPage::BuildScope::LiveNodes().empty());
}

TEST(PageBuilders, NumbersClampInsteadOfWrapping)
{
    // Values past the int range stop at INT_MAX or INT_MIN, digits end at the first non-digit
    // ("12abc" gives 12), and text with no digits gives 0.
    const std::pair<const char*, int> cases[] = {
        {"42", 42}, {"0", 0}, {"2147483647", INT_MAX}, {"2147483648", INT_MAX},
        {"99999999999999999999", INT_MAX}, {"-5", -5}, {"-99999999999", INT_MIN},
        {"12abc", 12}, {"abc", 0},
    };
    for (const auto& [text, number] : cases) {
        PagePtr node(WSSPPage::MakeNumber(text));
        EXPECT_EQ(node->type, WSSPPage::Number);
        EXPECT_EQ(node->value, number) << text;
    }
}

TEST(PageBuilders, TextMergesOnlyInPageSequences)
{
    // Text appended to a sequence joins a text item already last, so "a" and "b" become one "ab"
    // node; AppendToList keeps them as two.
    PagePtr page(WSSPPage::AppendToSequence(
        WSSPPage::AppendToSequence(nullptr, WSSPPage::MakeText("a")), WSSPPage::MakeText("b")));
    EXPECT_EQ(Dump(page.get()), "sequence\n  text \"ab\"\n");

    PagePtr list(WSSPPage::AppendToList(WSSPPage::AppendToList(nullptr, WSSPPage::MakeText("a")),
                                        WSSPPage::MakeText("b")));
    EXPECT_EQ(Dump(list.get()), "sequence\n  text \"a\"\n  text \"b\"\n");

    // Token text may hold a NUL byte.
    PagePtr text(WSSPPage::MakeText(std::string_view("a\0b", 3)));
    EXPECT_EQ(text->text.size(), 3u);
}

TEST(PageBuilders, CallsTakeSequencesApartAndDropEmptyArguments)
{
    PagePtr from_list(WSSPPage::MakeCall(
        353, WSSPPage::AppendToList(WSSPPage::AppendToList(nullptr, WSSPPage::MakeName("A")),
                                    WSSPPage::MakeName("b"))));
    // The list's items become the call's own children, with no sequence between, and names come
    // out lower case ("A" dumps as "a"). An Empty argument leaves the call with no children, and a
    // single argument that is not a sequence is its only child.
    EXPECT_EQ(Dump(from_list.get()), "call 353\n  name a\n  name b\n");
    PagePtr from_empty(WSSPPage::MakeCall(332, new WSSPPage(WSSPPage::Empty)));
    EXPECT_EQ(Dump(from_empty.get()), "call 332\n");
    PagePtr one(WSSPPage::MakeCall(344, WSSPPage::MakeName("x")));
    EXPECT_EQ(Dump(one.get()), "call 344\n  name x\n");

    // A missing left operand becomes an empty child, so the right operand stays second; in the
    // menu the second null also becomes an empty child, while the trailing null adds none.
    PagePtr right_only(WSSPPage::MakeOperator(324, nullptr, WSSPPage::MakeName("r")));
    EXPECT_EQ(Dump(right_only.get()), "call 324\n  empty\n  name r\n");
    PagePtr menu(WSSPPage::MakeMenu(369, WSSPPage::MakeName("v"), nullptr,
                                    WSSPPage::MakeName("d"), nullptr));
    EXPECT_EQ(Dump(menu.get()), "menu 369\n  name v\n  empty\n  name d\n");
}

TEST(PageBuilders, LoopNamesAreComparedOnlyWithAnEmptyPart)
{
    // With no empty part, the names a and b are not compared, so they pass. The node keeps a as
    // its text, with the list and two empty children, and b is not kept.
    PagePtr plain(WSSPPage::MakeForEach(WSSPPage::MakeName("a"), WSSPPage::MakeName("l"), nullptr,
                                        nullptr, nullptr, WSSPPage::MakeName("b")));
    EXPECT_EQ(Dump(plain.get()), "foreach a\n  name l\n  empty\n  empty\n");

    ::testing::internal::CaptureStdout();
    // With an empty part, all three names (a, a and c) are checked, and a differing one gives the
    // logged syntax error and null.
    WSSPPage* mismatch = WSSPPage::MakeForEach(
        WSSPPage::MakeName("a"), WSSPPage::MakeName("l"), nullptr, WSSPPage::MakeName("a"),
        WSSPPage::MakeText("e"), WSSPPage::MakeName("c"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "* while parsing a wssp file: syntax error, mismatching scanner names (a, a, c)\n");
    EXPECT_EQ(mismatch, nullptr);
}

TEST(PageTree, SimplifyLiftsSingleItemSequences)
{
    // outer is a sequence built from a null item, and a one-text sequence is then added to it.
    // After Simplify both levels are gone and the text sits directly in root, while the two-name
    // list keeps its sequence.
    PagePtr root(new WSSPPage(WSSPPage::Sequence));
    WSSPPage* outer = WSSPPage::AppendToSequence(nullptr, nullptr);
    outer->AddChild(WSSPPage::AppendToSequence(nullptr, WSSPPage::MakeText("t")));
    root->AddChild(outer);
    root->AddChild(WSSPPage::AppendToList(
        WSSPPage::AppendToList(nullptr, WSSPPage::MakeName("a")), WSSPPage::MakeName("b")));
    root->Simplify();
    EXPECT_EQ(Dump(root.get()), "sequence\n  text \"t\"\n  sequence\n    name a\n    name b\n");
}

TEST(PageTree, VeryDeepTreesAreFreedWithoutRecursion)
{
    WSSPPage* node = WSSPPage::MakeName("leaf");
    // Each operator takes the previous node as its left operand and adds one level, so 1000000
    // operators over the leaf give depth 1000001, and the delete below has to get through all of
    // them.
    for (int i = 0; i < 1000000; ++i)
        node = WSSPPage::MakeOperator(324, node, nullptr);
    EXPECT_EQ(node->Depth(), 1000001u);
    delete node;
}

} // namespace
