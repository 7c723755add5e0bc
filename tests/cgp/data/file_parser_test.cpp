#include "cgp/data/file_parser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "cgp/data/dataset.h"
#include "cgp/wssp/wssp_page.h"
#include "foundation/base64.h"
#include "tests/cgp/memory_limit.h"
#include "tests/cgp/temp_dir.h"

namespace {

using cgp::DataSet;
using cgp::FileParser;
namespace fs = std::filesystem;

class ParserFiles : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text)
    {
        return scratch.Write(name, text);
    }

    // The standard output of one file parse.
    std::string ParseOutput(const std::string& path, int mode, bool expected)
    {
        ::testing::internal::CaptureStdout();
        bool parsed = FileParser::ParseFile(path, mode);
        std::string output = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(parsed, expected) << path;
        return output;
    }

    zan_test::TempDir scratch;
    const fs::path& dir = scratch.path;
};

// The error line names the file, the message, the last token read and the
// position after it (line and column from 0).
struct ErrorCase {
    const char* name;
    int mode;
    std::string text;
    // After the path; a line end in it stands for the "?" that replaces it.
    const char* line;
};

const ErrorCase kErrorCases[] = {
    {"comma", FileParser::DataSetText, "{a = 1, b = 2}",
     "syntax error : near \",\" (0:7)"},
    {"crlf", FileParser::DataSetText, "x\r\n\r\n}", "syntax error : near \"}\" (4:1)"},
    // At the end of input the token read is the end itself, which has no text.
    {"eof", FileParser::DataSetText, "{a = 1;\n", "syntax error : near \"\" (1:0)"},
    {"eof_no_line_end", FileParser::DataSetText, "{a = 1", "syntax error : near \"\" (0:6)"},
    {"router_eof", FileParser::RouterTable, "<a", "syntax error : near \"\" (0:2)"},
    // A token holding a line end cannot start a line of its own.
    {"block", FileParser::DataSetText, "{[YW\nJj] = x;}", "syntax error : near \"[YW?Jj]\" (0:8)"},
    {"stray", FileParser::DataSetText, "(a, $)", "syntax error : near \"$\" (0:5)"},
    {"long", FileParser::DataSetText, "x " + std::string(200, 'w'),
     "syntax error : near \"wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww\" (0:202)"},
    {"router", FileParser::RouterTable, "a = b\n<x = y\n", "syntax error : near \"=\" (1:4)"},
    // Stray bytes of a page do not move the column.
    {"page", FileParser::WebSkinPage, "abc\n%", "syntax error : near \"%\" (1:0)"},
    {"deep", FileParser::DataSetText, std::string(12000, '('), "memory exhausted : near \"(\" (0:9999)"},
};

TEST_F(ParserFiles, ErrorLinesNameTheSpot)
{
    for (const ErrorCase& c : kErrorCases) {
        std::string path = Write(c.name, c.text);
        std::string near = c.line;
        for (char& ch : near)
            if (ch == '\n')
                ch = '?';
        EXPECT_EQ(ParseOutput(path, c.mode, false),
                  "* while parsing \"" + path + "\" file: " + near + "\n")
            << c.name;
    }
}

TEST_F(ParserFiles, ControlBytesInThePathAreReplaced)
{
    std::string path = Write("bad\nname\r", "(");
    std::string output = ParseOutput(path, FileParser::DataSetText, false);
    EXPECT_EQ(output, "* while parsing \"" + (dir / "bad?name?").string() +
                          "\" file: syntax error : near \"\" (0:1)\n");
}

// A byte-order mark at the very start of a file is skipped in every form,
// whatever follows it; anywhere else it is a stray byte, or page text.
TEST_F(ParserFiles, AByteOrderMarkIsSkippedAtTheStartOnly)
{
    const std::string bom = "\xEF\xBB\xBF";
    EXPECT_EQ(DataSet::ToString(DataSet::LoadFromFile(Write("data", bom + "{a = b;}")), false),
              "{a = b;}");
    EXPECT_TRUE(DataSet::Parse("x " + bom)->IsNull());

    const struct {
        std::string text;
        std::string first_text;
    } pages[] = {
        {bom + "hello", "hello"},
        {bom + "<b>x", "<b>x"},
        {bom + "\n", "\n"},
        {"a" + bom + "b", "a" + bom + "b"},
    };
    for (const auto& page : pages) {
        std::unique_ptr<cgp::WSSPPage> tree(cgp::WSSPPage::LoadFromFile(Write("page", page.text)));
        ASSERT_TRUE(tree) << page.first_text;
        EXPECT_EQ(tree->children.at(0)->children.at(0)->text, page.first_text);
    }
}

// A text is scanned whole: a token far longer than a read buffer, NUL bytes
// (stray in data-set text, so never an early end) and a missing last line
// end come out the same from a string and from a file.
TEST_F(ParserFiles, StringsAndFilesParseAlike)
{
    const std::string longText(300 * 1024, 'w');
    const std::string longBlock = zan::base64::Encode(longText, false);
    const struct {
        const char* name;
        std::string text;
        std::string printed;  // compact; empty: a null node
    } cases[] = {
        {"long word", longText, longText},
        {"long quoted", "\"" + longText + " \\e\"", "\"" + longText + " \\e\""},
        {"long block", "(x,[" + longBlock + "])", "(x,[" + longBlock + "])"},
        {"long blanks", longText + std::string(300 * 1024, ' ') + ";", longText},
        {"unterminated", "(\"" + longText, ""},
        {"no line end", "{a = b;}", "{a = b;}"},
        {"nul after a value", std::string("x\0", 2), ""},
        {"nul in quotes", std::string("\"a\0b\"", 5), ""},
        {"escaped nul", "\"a\\0b\"", "\"a\\0b\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DataSet::ToString(DataSet::Parse(c.text), false), c.printed) << c.name;
        ::testing::internal::CaptureStdout();
        const DataSet loaded = DataSet::LoadFromFile(Write("case", c.text));
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(DataSet::ToString(loaded, false), c.printed) << c.name;
    }
}

// The size a file shows is only a first guess: a file of the proc file
// system shows none and is read whole all the same.
TEST_F(ParserFiles, ReadFileReadsPastTheShownSize)
{
    const std::string path = "/proc/self/cmdline";
    if (!fs::exists(path) || fs::file_size(path) != 0)
        GTEST_SKIP() << "no proc file system";
    std::string text = "old";
    ASSERT_TRUE(FileParser::ReadFile(path, text));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text, zan_test::ReadFile(path));
    EXPECT_FALSE(FileParser::ReadFile((dir / "missing").string(), text));
    EXPECT_EQ(text, zan_test::ReadFile(path));
}

// What this process has read so far through read calls, from the kernel's
// count; -1 when it keeps none.
long long BytesReadSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string name;
    long long count = -1;
    while (io >> name >> count)
        if (name == "rchar:")
            return count;
    return -1;
}

// A file longer than the scanner takes is refused from its size: a sparse
// one costs no disk, and reading it would cost as much memory as it is long.
TEST_F(ParserFiles, FilesLongerThanTheLimitAreRefusedUnread)
{
    for (const uintmax_t size : {uintmax_t{FileParser::MaxTextLength} + 1, uintmax_t{3} << 30}) {
        const std::string path = Write("sparse", "");
        fs::resize_file(path, size);
        std::string text = "old";
        const long long before = BytesReadSoFar();
        EXPECT_FALSE(FileParser::ReadFile(path, text)) << size;
        const long long after = BytesReadSoFar();
        EXPECT_EQ(text, "old");
        if (before >= 0) {
            EXPECT_LT(after - before, 1 << 20) << size;
        }
        EXPECT_EQ(ParseOutput(path, FileParser::DataSetText, false), "") << size;
        EXPECT_TRUE(DataSet::LoadFromFile(path)->IsNull()) << size;
    }
}

// The length of a file as read to its end; 0 when it cannot be read. Read
// through a small buffer on the stack, so the heap stays as it was.
size_t LengthAsRead(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char buffer[4096];
    size_t length = 0;
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        length += static_cast<size_t>(in.gcount());
    return length;
}

// A file that cannot be held in memory cannot be read, and the process goes
// on: whether its buffer is sized from the file or grown while reading a
// file that shows no size. A parse or load of it names it as one that runs
// out of memory does; reading it alone logs nothing.
TEST_F(ParserFiles, FilesThatCannotBeHeldCannotBeRead)
{
    if (zan_test::kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    const std::string small = Write("small", "{a = b;}");
    const auto readsNone = [&](const std::string& path, bool asData) {
        std::string failures;
        std::string text = "old";
        ::testing::internal::CaptureStdout();
        if (FileParser::ReadFile(path, text) || text != "old")
            failures += "ReadFile read " + path + "; ";
        if (!::testing::internal::GetCapturedStdout().empty())
            failures += "ReadFile logged; ";
        ::testing::internal::CaptureStdout();
        if (asData && FileParser::ParseFile(path, FileParser::DataSetText))
            failures += "ParseFile parsed it; ";
        if (asData && !DataSet::LoadFromFile(path)->IsNull())
            failures += "LoadFromFile loaded it; ";
        const std::string named =
            "* while parsing \"" + path + "\" file: memory exhausted : near \"\" (0:0)\n";
        const std::string log = ::testing::internal::GetCapturedStdout();
        if (asData && log != named + named)
            failures += "not named twice: " + log;
        if (DataSet::ToString(DataSet::LoadFromFile(small), false) != "{a = b;}")
            failures += "a small file no longer loads; ";
        return failures;
    };

    constexpr size_t kHeadroom = 64 << 20;
    const std::string large = Write("large", "");
    fs::resize_file(large, 4 * kHeadroom);
    EXPECT_EQ(zan_test::RunUnderMemoryLimit(kHeadroom, [&] { return readsNone(large, true); }), "");

    // Shows no size; several megabytes of text.
    const std::string unsized = "/proc/kallsyms";
    const size_t length = LengthAsRead(unsized);
    std::error_code unknown;
    if (fs::file_size(unsized, unknown) != 0 || length < (4 << 20))
        GTEST_SKIP() << "no file of several megabytes that shows no size";
    EXPECT_EQ(zan_test::RunUnderMemoryLimit(length / 4, [&] { return readsNone(unsized, false); }),
              "");
}

TEST_F(ParserFiles, StringsFailSilently)
{
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(FileParser::ParseString("{a = 1, b = 2}", FileParser::DataSetText));
    EXPECT_FALSE(FileParser::ParseString("a = b\n<x = y\n", FileParser::RouterTable));
    EXPECT_FALSE(FileParser::ParseString("%", FileParser::WebSkinPage));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(ParserFiles, AFailedParseLeavesNothingBehind)
{
    // Broken in the middle of a token, of a string and of a page directive.
    std::string bad[] = {Write("bad1", "(a, \"open"), Write("bad2", "{a = (1, 2"),
                         Write("bad3", "<!--%%IF x")};
    std::string good = Write("good", "{a = (1, \"2\");}");
    for (const std::string& path : bad) {
        ParseOutput(path, path.back() == '3' ? FileParser::WebSkinPage : FileParser::DataSetText,
                    false);
        EXPECT_EQ(ParseOutput(good, FileParser::DataSetText, true), "");
        EXPECT_EQ(DataSet::ToString(DataSet::LoadFromFile(good), false), "{a = (1,2);}");
    }
}

TEST_F(ParserFiles, FilesThatCannotBeReadFail)
{
    EXPECT_EQ(ParseOutput((dir / "missing").string(), FileParser::DataSetText, false), "");
    EXPECT_EQ(ParseOutput((dir / "no" / "such").string(), FileParser::RouterTable, false), "");
    // A directory opens, but reading it fails.
    EXPECT_EQ(ParseOutput(dir.string(), FileParser::DataSetText, false), "");
}

TEST_F(ParserFiles, OnlyTheThreeModesParse)
{
    std::string path = Write("x", "x");
    for (int mode : {-1, 3, 100}) {
        EXPECT_FALSE(FileParser::ParseFile(path, mode));
        EXPECT_FALSE(FileParser::ParseString("x", mode));
    }
    // Input without tokens is an empty page in every mode.
    for (int mode : {0, 1, 2}) {
        EXPECT_TRUE(FileParser::ParseString("", mode)) << mode;
        EXPECT_TRUE(FileParser::ParseFile(Write("empty", ""), mode)) << mode;
    }
    EXPECT_TRUE(FileParser::ParseString(" \n", FileParser::DataSetText));
}

// A failed open or a string parse must never read standard input, which
// carries the helper protocol: the tool parses, then echoes its input.
TEST(ParserStandardInput, IsNeverRead)
{
    std::string command = std::string("printf 'first\\nsecond\\n' | ") + TEST_TOOLS_DIR +
                          "/parser_stdin_tool";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, count);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(output, "parsed: 0 0 1 1\nfirst\nsecond\n");
}

} // namespace
