// Every allocation of a parse made to fail in turn, once or from there on:
// each parse either gives its whole value or fails cleanly, leaves nothing
// held (the sanitizer build checks for leaks) and is followed by parses
// that work. The test's own operator new stands in for the allocator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "cgp/data/dataset.h"
#include "cgp/data/file_parser.h"
#include "cgp/data/router.h"
#include "tests/cgp/temp_dir.h"

namespace {

// Allocations counted while armed; the one numbered failAt fails, and with
// failFromThere every later one too.
struct Injection {
    bool armed = false;
    bool failFromThere = false;
    long failAt = 0;
    long count = 0;
} g_injection;

void* Allocate(size_t size)
{
    if (g_injection.armed) {
        ++g_injection.count;
        if (g_injection.count == g_injection.failAt ||
            (g_injection.failFromThere && g_injection.count > g_injection.failAt))
            throw std::bad_alloc();
    }
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void* NoThrowAllocate(size_t size) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return NoThrowAllocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return NoThrowAllocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }

namespace {

using cgp::DataSet;
using cgp::FileParser;

const std::string kDataSet = "({k1 = (a, \"q\\\"x\" \"y\", [YWJj], #5); k2 = {}; k3 = ();}, "
                             "b, \"c d\", [YWJjZA==], (((x))))";
const std::string kRouterTable = "<a@b> = c@d\nMail:x = y\n<e@f> = \"w\"@v\nz =\n";
const std::string kPage = "<!--%%IF a-->b%%HTML:c.d%%<!--%%ELSE-->e<!--%%ENDIF-->"
                          "<!--%%FOREACH x IN y-->z<!--%%ENDFOR x-->";

// What a parse answered, as text made with the failures off: the value's
// text, or "" for a failed parse.
std::string Answer(const DataSet& result)
{
    g_injection.armed = false;
    return result->IsNull() ? "" : DataSet::ToString(result, false);
}

std::string Answer(bool parsed, const std::string& value)
{
    g_injection.armed = false;
    return parsed ? value : "";
}

TEST(ParseAllocationFailure, EveryAllocationFailsCleanly)
{
    zan_test::TempDir scratch;
    const std::string path = scratch.Write("data", kDataSet);
    const DataSet parent;
    const std::string value = DataSet::ToString(DataSet::Parse(kDataSet), false);
    ASSERT_NE(value, "");
    // The data-set loaders empty the node table; a bare FileParser parse
    // leaves it, and router entries, to its caller.
    const struct {
        const char* name;
        std::function<std::string()> parse;
        bool loader = false;
    } entries[] = {
        {"Parse", [&] { return Answer(DataSet::Parse(kDataSet, parent)); }, true},
        {"LoadFromFile", [&] { return Answer(DataSet::LoadFromFile(path, parent)); }, true},
        {"ParseFile",
         [&] { return Answer(FileParser::ParseFile(path, FileParser::DataSetText), value); }},
        {"router ParseString",
         [&] {
             return Answer(FileParser::ParseString(kRouterTable, FileParser::RouterTable), value);
         }},
        {"page ParseString",
         [&] { return Answer(FileParser::ParseString(kPage, FileParser::WebSkinPage), value); }},
    };
    const auto parsesAgain = [&] {
        const bool again = DataSet::ToString(DataSet::Parse(kDataSet), false) == value &&
                           FileParser::ParseString(kRouterTable, FileParser::RouterTable) &&
                           FileParser::ParseString(kPage, FileParser::WebSkinPage);
        cgp::Router::ClearTables();
        return again;
    };
    ASSERT_TRUE(parsesAgain());
    for (const bool fromThere : {false, true}) {
        for (const auto& entry : entries) {
            for (long failAt = 1;; ++failAt) {
                const std::string what =
                    std::string(entry.name) +
                    (fromThere ? ", every allocation from " : ", allocation ") +
                    std::to_string(failAt);
                std::string answer;
                bool escaped = false;
                ::testing::internal::CaptureStdout();
                g_injection = {true, fromThere, failAt, 0};
                try {
                    answer = entry.parse();
                } catch (const std::bad_alloc&) {
                    escaped = true;
                }
                const bool reached = g_injection.count >= failAt;
                g_injection.armed = false;
                ::testing::internal::GetCapturedStdout();
                cgp::Router::ClearTables();
                // Only the answer's own node, made before anything else, may
                // fail to be made.
                EXPECT_TRUE(!escaped || failAt == 1) << what;
                EXPECT_TRUE(answer == value || (reached && answer.empty()))
                    << what << ": " << answer;
                EXPECT_TRUE(!entry.loader || DataSet::ParseNodes().empty()) << what;
                DataSet::ParseNodes().clear();
                ASSERT_TRUE(parsesAgain()) << what;
                if (!reached)
                    break;
            }
        }
    }
}

} // namespace
