// Parses that run out of memory under an address-space limit, in forked
// children: each is a failed parse like one of bad text, nothing of it
// stays held, and the same process parses again.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "cgp/data/dataset.h"
#include "cgp/data/file_parser.h"
#include "cgp/data/router.h"
#include "tests/cgp/memory_limit.h"
#include "tests/cgp/temp_dir.h"

namespace {

using cgp::DataSet;
using cgp::FileParser;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Far more memory than the limit leaves goes into the nodes of a text that
// repeats item this many bytes long.
constexpr size_t kTextLength = 8 << 20;
constexpr size_t kHeadroom = 256 << 20;

std::string Repeated(const std::string& item, size_t length)
{
    std::string text;
    text.reserve(length + item.size());
    while (text.size() < length)
        text += item;
    return text;
}

// The rules' builders run out (many small nodes), or the scanner does (one
// word as long as the room left after the text's copy).
struct MemoryCase {
    const char* name;
    std::string text;
    size_t headroom;
};

const MemoryCase kDataSetCases[] = {
    {"a list of small items", "(" + Repeated("a,", kTextLength) + "a)", kHeadroom},
    {"one long word", std::string(32 << 20, 'w'), 48 << 20},
};

class ParseMemory : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (zan_test::kAddressSanitizer)
            GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    }

    zan_test::TempDir scratch;
};

TEST_F(ParseMemory, DataSetsThatCannotBeHeldFailAndTheProcessParsesOn)
{
    const std::string small = scratch.Write("small", "{a = (1, \"2\");}");
    for (const MemoryCase& c : kDataSetCases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.Write("large", c.text);
        const std::string failures = zan_test::RunUnderMemoryLimit(c.headroom, [&] {
            std::string failures;
            const auto check = [&failures](bool held, const std::string& what) {
                if (!held)
                    failures += what + "; ";
            };
            DataSet::Verbose = true;
            CaptureStdout();
            check(!FileParser::ParseString(c.text, FileParser::DataSetText), "ParseString parsed");
            check(DataSet::Parse(c.text)->IsNull(), "Parse gave a value");
            check(DataSet::ParseNodes().empty(), "Parse left nodes");
            check(!FileParser::ParseFile(path, FileParser::DataSetText), "ParseFile parsed");
            check(DataSet::LoadFromFile(path)->IsNull(), "LoadFromFile gave a value");
            check(DataSet::ParseNodes().empty(), "LoadFromFile left nodes");
            const std::string log = GetCapturedStdout();
            DataSet::Verbose = false;
            const std::string exhausted =
                "* while parsing \"" + path + "\" file: memory exhausted : near \"";
            const std::string expected[] = {
                "* Dataset: string can't be parsed\n" + exhausted,
                "* Dataset: Loading from file " + path + "\n" + exhausted,
                "* Dataset: File " + path + " not found or can't be read\n",
            };
            size_t at = 0;
            for (const std::string& part : expected) {
                at = log.find(part, at);
                check(at != std::string::npos, "no \"" + part + "\" in the log");
            }
            // Nothing of the failed parses is in the way.
            check(DataSet::ToString(DataSet::Parse("{a = (1, \"2\");}"), false) == "{a = (1,2);}",
                  "a small text no longer parses");
            check(DataSet::ToString(DataSet::LoadFromFile(small), false) == "{a = (1,2);}",
                  "a small file no longer loads");
            return failures;
        });
        EXPECT_EQ(failures, "");
    }
}

// Another thread parsing small texts all along gets its own whole values
// while the large parses fail beside it.
TEST_F(ParseMemory, ASecondParserGetsItsValuesBesideAFailingOne)
{
    const std::string large = kDataSetCases[0].text;
    const std::string failures = zan_test::RunUnderMemoryLimit(kHeadroom, [&] {
        std::atomic<bool> done{false};
        std::atomic<int> parsed{0};
        std::atomic<int> wrong{0};
        std::thread second([&] {
            while (!done) {
                const std::string text = "{n = " + std::to_string(parsed) + ";}";
                if (DataSet::ToString(DataSet::Parse(text), false) != text)
                    ++wrong;
                ++parsed;
            }
        });
        std::string failures;
        for (int round = 0; round < 3; ++round)
            if (!DataSet::Parse(large)->IsNull())
                failures += "the large text parsed; ";
        done = true;
        second.join();
        if (wrong > 0)
            failures += std::to_string(wrong) + " of " + std::to_string(parsed) + " wrong; ";
        if (!DataSet::ParseNodes().empty())
            failures += "nodes left; ";
        return failures;
    });
    EXPECT_EQ(failures, "");
}

// The other two modes: their rules' builders run out as well, and the mode
// parses again afterwards. Router entries are the router loader's to clear.
TEST_F(ParseMemory, RouterTablesAndPagesThatCannotBeHeldFail)
{
    const struct {
        int mode;
        std::string large;
        const char* small;
    } cases[] = {
        {FileParser::RouterTable, Repeated("<a@b> = c@d\n", kTextLength), "<a@b> = c@d\n"},
        {FileParser::WebSkinPage, Repeated("%%a%%", kTextLength), "<!--%%IF a-->b<!--%%ENDIF-->"},
    };
    // A router entry takes less memory for its text than a data-set node.
    constexpr size_t kLessHeadroom = kHeadroom / 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string path = scratch.Write("large", c.large);
        const std::string failures = zan_test::RunUnderMemoryLimit(kLessHeadroom, [&] {
            std::string failures;
            CaptureStdout();
            if (FileParser::ParseString(c.large, c.mode))
                failures += "ParseString parsed; ";
            cgp::Router::ClearTables();
            if (FileParser::ParseFile(path, c.mode))
                failures += "ParseFile parsed; ";
            cgp::Router::ClearTables();
            const std::string log = GetCapturedStdout();
            if (log.find("* while parsing \"" + path + "\" file: memory exhausted") != 0)
                failures += "log: " + log.substr(0, 200) + "; ";
            if (!FileParser::ParseString(c.small, c.mode))
                failures += "a small text no longer parses; ";
            return failures;
        });
        EXPECT_EQ(failures, "");
    }
}

} // namespace
