/*
 * Checks the line writers: outline writes its text as exactly one line, and logline adds a "* "
 * prefix, an optional [number] and an optional "name: " to each line and folds repeated messages
 * per name. Every check captures std::cout and compares the written bytes exactly.
 */
#include "foundation/logline.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Captures what the line classes write to std::cout.
class CapturedOutput {
public:
    // m_buffer is declared before m_old, so it is already constructed when its buffer is installed
    // here; the destructor restores the old buffer before m_buffer is destroyed.
    CapturedOutput() : m_old(std::cout.rdbuf(m_buffer.rdbuf())) {}
    ~CapturedOutput() { std::cout.rdbuf(m_old); }
    std::string Text() const { return m_buffer.str(); }

private:
    std::ostringstream m_buffer;
    std::streambuf* m_old;
};

// A name no other test uses, so the process-wide repeat history is fresh.
std::string FreshName(const char* base)
{
    // Each call appends the next value of a counter shared by all calls, so no two names are
    // alike.
    static int counter = 0;
    return std::string(base) + std::to_string(++counter);
}

TEST(OutLine, OneWholeLineEach)
{
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {"", "\n"},
        {"1 OK", "1 OK\n"},
        {"two\n\n", "two\n"},
        {"in\nside", "in\nside\n"},
        // Control bytes from outside never end or start a line.
        {"crlf\r\n", "crlf\\r\n"},
        {"2 OK\r2 DISCARD", "2 OK\\r2 DISCARD\n"},
        {"nul\0\x01\x1f\x7f\ttab"s, "nul???\x7f\ttab\n"},
    };
    // The s suffix keeps the embedded NUL that a plain literal would end at; NUL, 0x01 and 0x1f
    // become ?, DEL and tab pass through, and trailing line ends collapse into one LF.
    for (const auto& c : cases) {
        CapturedOutput out;
        zan::outline() << c.text;
        EXPECT_EQ(out.Text(), c.written) << c.text;
    }
}

TEST(LogLine, Prefixes)
{
    const std::string name = FreshName("Dataset");
    struct Case {
        uint32_t number;
        std::string name;
        std::string text;
        std::string written;
    } cases[] = {
        {0, "", "hello", "* hello\n"},
        {12, "", "numbered", "* [12] numbered\n"},
        {12, name, "both", "* [12] " + name + ": both\n"},
        {0, name, "two\nlines\n", "* " + name + ": two\n* " + name + ": lines\n"},
        {0, name, "", "* " + name + ": \n"},
        // A CR is written visibly wherever it stands; only LF starts a line.
        {7, "", "a\rb\r\nc\r", "* [7] a\\rb\\r\n* [7] c\\r\n"},
    };
    // Number 0 writes no [number] and an empty name writes no "name: "; each LF-separated line is
    // prefixed again, and empty text still writes one prefixed line.
    for (const auto& c : cases) {
        CapturedOutput out;
        if (c.name.empty())
            zan::logline(c.number) << c.text;
        else
            zan::logline(c.number, c.name) << c.text;
        EXPECT_EQ(out.Text(), c.written) << c.text;
    }
}

TEST(LogLine, FoldsRepeatsPerName)
{
    const std::string name = FreshName("Router");
    const std::string other = FreshName("Other");
    CapturedOutput out;
    zan::logline(name) << "same";
    zan::logline(3, name) << "same"; // the number takes no part in folding
    zan::logline(name) << "same";
    zan::logline(other) << "same"; // folding is per name
    zan::logline(name) << "next";
    zan::logline(name) << "next\n"; // differs by its line end, prints alike
    zan::logline(name) << "last";
    zan::logline() << "unnamed";
    zan::logline() << "unnamed";
    // The three "same" messages of name become one printed line plus a note counting all three,
    // written only when name's next different message arrives, so other's line comes first;
    // unnamed messages are never folded.
    EXPECT_EQ(out.Text(), "* " + name + ": same\n"
                          "* " + other + ": same\n"
                          "* " + name + ": (Last message repeated 3 times)\n"
                          "* " + name + ": next\n"
                          "* " + name + ": next\n"
                          "* " + name + ": last\n"
                          "* unnamed\n"
                          "* unnamed\n");
}

TEST(LogLine, LinesOfSeveralThreadsNeverMix)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    CapturedOutput out;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string text(50, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i)
                zan::logline(static_cast<uint32_t>(t + 1)) << text << "\n" << text;
        });
    }
    for (auto& thread : threads)
        thread.join();

    std::istringstream lines(out.Text());
    std::string line;
    int count = 0;
    std::string previous;
    // Each physical line ends with its thread's letter, from which the expected number t + 1 is
    // rebuilt; for example, letter c gives [3].
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_FALSE(line.empty());
        const char letter = line.back();
        EXPECT_EQ(line, "* [" + std::to_string(letter - 'a' + 1) + "] " + std::string(50, letter));
        // The two physical lines of one log line stay together.
        if (count % 2 == 0) {
            EXPECT_EQ(line, previous);
        }
        previous = line;
    }
    EXPECT_EQ(count, kThreads * kLines * 2);
}

struct Named : zan::ostream_func {
    std::ostream& operator()(std::ostream& out) const override { return out << "<joe@example.com>"; }
};

TEST(OstreamFunc, PrintsIntoStreamsAndStrings)
{
    Named named;
    // ToString returns the text that operator() prints, and streaming the object into a line
    // writer gives the same text.
    EXPECT_EQ(named.ToString(), "<joe@example.com>");
    CapturedOutput out;
    zan::outline() << "To: " << named;
    EXPECT_EQ(out.Text(), "To: <joe@example.com>\n");
}

} // namespace
