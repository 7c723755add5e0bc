// Every allocation of a parse or a save made to fail in turn, once or from
// there on: each parse either gives its whole value or fails cleanly,
// leaves nothing held (the sanitizer build checks for leaks) and is
// followed by parses that work; each save writes the whole text or answers
// false with the old file as it was. The test's own operator new stands in
// for the allocator, and its realloc for the C allocator's, which the
// scanner grows its stacks with.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "cgp/data/dataset.h"
#include "cgp/data/file_parser.h"
#include "cgp/data/router.h"
#include "cgp/filter/pipe.h"
#include "tests/cgp/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Allocations counted while armed; the one numbered failAt fails, and with
// failFromThere every later one too.
struct Injection {
    bool armed = false;
    bool failFromThere = false;
    long failAt = 0;
    long count = 0;
} g_injection;

// Counts one allocation; whether it is to fail.
bool Injected()
{
    if (!g_injection.armed)
        return false;
    ++g_injection.count;
    return g_injection.count == g_injection.failAt ||
           (g_injection.failFromThere && g_injection.count > g_injection.failAt);
}

void* Allocate(size_t size)
{
    if (Injected())
        throw std::bad_alloc();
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

// A failed realloc leaves the block where it was, as the C library's does.
extern "C" void* realloc(void* block, size_t size)
{
    using Reallocate = void* (*)(void*, size_t);
    static Reallocate l_next = nullptr;
    if (l_next == nullptr)
        l_next = reinterpret_cast<Reallocate>(::dlsym(RTLD_NEXT, "realloc"));
    if (Injected()) {
        errno = ENOMEM;
        return nullptr;
    }
    return l_next(block, size);
}

namespace {

using cgp::DataSet;
using cgp::FileParser;

// Whether LeakSanitizer finds blocks that nothing points to any more, the
// leaks of a failed parse among them; false without the sanitizer.
bool Leaked()
{
#if defined(__SANITIZE_ADDRESS__)
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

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
                EXPECT_FALSE(Leaked()) << what;
                ASSERT_TRUE(parsesAgain()) << what;
                if (!reached)
                    break;
            }
        }
    }
}

TEST(SaveAllocationFailure, EveryAllocationWritesAllOrNothing)
{
    // Large enough that the printer's buffer grows several times.
    std::string text = "{";
    for (int i = 0; i < 200; ++i)
        text += "key" + std::to_string(i) + " = (\"value " + std::to_string(i) + "\", [YWJj]);";
    text += "}";
    const DataSet value = DataSet::Parse(text);
    ASSERT_FALSE(value->IsNull());
    const std::string written = DataSet::ToString(value, true);
    const std::string old = "{old = text;}";
    // A new file, one replaced through a temporary file, and one written in
    // place (it has a second name).
    const struct {
        const char* name;
        bool exists;
        bool secondName;
    } cases[] = {{"new", false, false}, {"replaced", true, false}, {"in place", true, true}};
    for (const bool fromThere : {false, true}) {
        for (const auto& entry : cases) {
            for (long failAt = 1;; ++failAt) {
                const std::string what = std::string(entry.name) +
                                         (fromThere ? ", every allocation from " : ", allocation ") +
                                         std::to_string(failAt);
                zan_test::TempDir scratch;
                const std::string path = (scratch.path / "settings").string();
                if (entry.exists)
                    scratch.Write("settings", old);
                if (entry.secondName) {
                    ASSERT_EQ(::link(path.c_str(), (scratch.path / "other").c_str()), 0);
                }
                bool saved = false;
                bool escaped = false;
                g_injection = {true, fromThere, failAt, 0};
                try {
                    saved = DataSet::SaveToFile(value, path);
                } catch (const std::bad_alloc&) {
                    escaped = true;
                }
                const bool reached = g_injection.count >= failAt;
                g_injection.armed = false;
                EXPECT_FALSE(escaped) << what;
                const bool present = std::filesystem::exists(path);
                const std::string now = present ? zan_test::ReadFile(path) : "";
                if (saved)
                    EXPECT_EQ(now, written) << what;
                else
                    EXPECT_TRUE(reached && (entry.exists ? now == old : !present)) << what << ": " << now;
                // No temporary file is left beside it.
                const size_t expected = (entry.exists || saved ? 1 : 0) + (entry.secondName ? 1 : 0);
                EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(scratch.path),
                                                            std::filesystem::directory_iterator())),
                          expected)
                    << what;
                if (!reached)
                    break;
            }
        }
    }
}


TEST(SaveAllocationFailure, ASubmissionIsWholeOrNone)
{
    zan_test::TempDir scratch;
    const std::filesystem::path old_directory = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path);
    std::filesystem::create_directory("Submitted");
    std::set<zan::string> recipients;
    for (int i = 0; i < 100; ++i)
        recipients.insert("recipient" + std::to_string(i) + "@example.test");
    const std::string sender = "sender@example.test";
    const std::string message = "Subject: x\n\nbody\n";
    std::string envelope = "Return-Path: " + sender + "\n";
    for (const zan::string& recipient : recipients)
        envelope += "Envelope-To: " + recipient + "\n";
    for (const bool fromThere : {false, true}) {
        for (long failAt = 1;; ++failAt) {
            const std::string what =
                (fromThere ? "every allocation from " : "allocation ") + std::to_string(failAt);
            bool submitted = false;
            bool escaped = false;
            g_injection = {true, fromThere, failAt, 0};
            try {
                submitted = cgp::Pipe::Submit(sender, recipients, message);
            } catch (const std::bad_alloc&) {
                escaped = true;
            }
            const bool reached = g_injection.count >= failAt;
            g_injection.armed = false;
            // Running out of memory may fail the submission, never shorten it.
            std::vector<std::string> texts;
            for (const auto& file : std::filesystem::directory_iterator("Submitted")) {
                texts.push_back(zan_test::ReadFile(file.path()));
                std::filesystem::remove(file.path());
            }
            EXPECT_TRUE(submitted || reached) << what;
            EXPECT_EQ(texts.size(), submitted ? 1u : 0u) << what;
            if (submitted && texts.size() == 1) {
                EXPECT_EQ(texts[0], envelope + message) << what;
            }
            EXPECT_FALSE(escaped) << what;
            if (!reached)
                break;
        }
    }
    std::filesystem::current_path(old_directory);
}

} // namespace
