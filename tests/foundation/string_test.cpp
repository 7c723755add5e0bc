#include "foundation/string.h"
#include "sim/helper_process.h"
#include "tests/cgp/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zan::string;

TEST(LowerCaseTable, EveryByte)
{
    for (int byte = 0; byte < 256; ++byte) {
        int expected = byte;
        if (byte >= 'A' && byte <= 'Z')
            expected = byte + 32;
        switch (byte) {
        case 0x8A: expected = 0x9A; break;
        case 0x8C: expected = 0x9C; break;
        case 0x8E: expected = 0x9E; break;
        case 0x9F: expected = 0xFF; break;
        case 0xD7: expected = 0xD0; break;
        case 0xF7: expected = 0xF0; break;
        case 0xFF: expected = 0xDF; break;
        }
        EXPECT_EQ(zan::LowerCaseTable[byte], expected) << "byte " << byte;
    }
}

TEST(String, ToLowerAndLowerize)
{
    EXPECT_EQ(string("ABC\x8A\xD7\xFF").ToLower(), "abc\x9A\xD0\xDF");
    EXPECT_EQ(string("\xC0").ToLower(), "\xC0");
    // The table is applied once: 0x9F gives 0xFF, and only a second pass 0xDF.
    string once("\x9F");
    EXPECT_EQ(once.ToLower(), "\xFF");
    EXPECT_EQ(once.ToLower().ToLower(), "\xDF");
    EXPECT_EQ(string("ABCD").ToLower(2), "ABcd");
    EXPECT_EQ(string("ABCD").ToLower(9), "ABCD");
    string in_place("MiXeD");
    EXPECT_EQ(&in_place.lowerize(), &in_place);
    EXPECT_EQ(in_place, "mixed");
}

TEST(String, CaseInsensitiveComparisons)
{
    struct Case {
        const char* text;
        const char* other;
        bool iequals;
        bool istarts;
    } cases[] = {
        {"\xFF", "\xDF", true, false},
        {"\x9F", "\xFF", false, false},
        {"Abc", "abcd", false, false},
        {"\xD7", "\xD0", true, false},
        {"Hello", "HE", false, true},
        {"Hello", "Hello!", false, false},
        {"\xC9", "\xE9", false, false},
        {"MAIL", "mail", true, true},
        {"", "", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(string(c.text).iequals(c.other), c.iequals) << c.text << " / " << c.other;
        EXPECT_EQ(string(c.text).istarts(c.other), c.istarts) << c.text << " / " << c.other;
    }
    EXPECT_TRUE(string("xxFROM:").istarts("from", 2));
    EXPECT_FALSE(string("ab").istarts("", 3));
}

TEST(String, ReplaceAll)
{
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* result;
        bool replaced;
    } cases[] = {
        {"abc", "", "x", "abc", false},
        {"aab", "ab", "b", "ab", true},
        {"aa", "a", "aa", "aaaa", true},
        {"a.b.c", ".", "", "abc", true},
        {"none", "x", "y", "none", false},
        {"\\\\", "\\", "\\\\", "\\\\\\\\", true},
    };
    for (const auto& c : cases) {
        string text(c.text);
        EXPECT_EQ(text.replace_all(c.from, c.to), c.replaced) << c.text;
        EXPECT_EQ(text, c.result) << c.text;
    }
}

TEST(String, Split)
{
    struct Case {
        const char* text;
        size_t maximum;
        std::vector<std::string> pieces;
    } cases[] = {
        {", a,,b , ", 0, {"a", "b"}},
        {"", 0, {""}},
        {" , ", 0, {}},
        {"a b c", 2, {"a", "b c"}},
        {" a b", 1, {" a b"}},
        {"a", 0, {"a"}},
        {"a,b,", 0, {"a", "b"}},
        {"a b c ", 3, {"a", "b", "c "}},
    };
    for (const auto& c : cases) {
        const auto pieces = string(c.text).split(" ,", c.maximum);
        EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces)
            << "'" << c.text << "' max " << c.maximum;
    }
}

TEST(KeyHash, Values)
{
    EXPECT_EQ(zan::KeyHash(""), 0u);
    EXPECT_EQ(zan::KeyHash("ab"), 583u);
    EXPECT_EQ(zan::KeyHash("\xFF"), 4294967295u);
    EXPECT_EQ(zan::KeyHash(std::string("a\0b", 3)), 97u);
}

TEST(HasKey, SetsAndMaps)
{
    std::set<int> numbers{1, 2};
    EXPECT_TRUE(zan::has_key(numbers, 2));
    EXPECT_FALSE(zan::has_key(numbers, 3));
    zan::string_map<int> map{{"one", 1}};
    auto it = map.begin();
    EXPECT_FALSE(zan::has_key(map, string("two"), it));
    EXPECT_TRUE(it == map.end());
    EXPECT_TRUE(zan::has_key(map, string("one"), it));
    EXPECT_EQ(it->second, 1);
}

struct ReadLine {
    std::string line;
    bool eof;
    bool fail;
    std::streamoff position; // tellg after the read
};

std::vector<ReadLine> ReadAll(std::istream& in)
{
    std::vector<ReadLine> lines;
    for (int guard = 0; guard < 100; ++guard) {
        std::string line = "unchanged";
        zan::getline(in, line);
        // tellg on a stream at its end would set failbit itself.
        const std::streamoff position = in.eof() ? -1 : std::streamoff(in.tellg());
        lines.push_back({line, in.eof(), in.fail(), position});
        if (in.fail())
            break;
    }
    return lines;
}

TEST(GetLine, EveryLineEndOnStringStreamsAndFiles)
{
    const std::string text = "a\r\nb\n\rc\rd";
    const std::vector<ReadLine> expected = {
        {"a", false, false, 3}, {"b", false, false, 6}, {"c", false, false, 8},
        // A stream not good on entry leaves the line alone.
        {"d", true, false, -1}, {"unchanged", true, true, -1},
    };
    std::istringstream stream(text);
    const zan_test::TempDir dir;
    std::ifstream file(dir.Write("lines", text), std::ios::binary);

    for (std::istream* in : {static_cast<std::istream*>(&stream), static_cast<std::istream*>(&file)}) {
        const auto lines = ReadAll(*in);
        ASSERT_EQ(lines.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(lines[i].line, expected[i].line) << i;
            EXPECT_EQ(lines[i].eof, expected[i].eof) << i;
            EXPECT_EQ(lines[i].fail, expected[i].fail) << i;
            EXPECT_EQ(lines[i].position, expected[i].position) << i;
        }
    }
}

TEST(GetLine, EmptyLinesAndFinalLineEnd)
{
    std::istringstream stream("\n\nx\n");
    std::string line;
    EXPECT_TRUE(zan::getline(stream, line));
    EXPECT_EQ(line, "");
    EXPECT_TRUE(zan::getline(stream, line));
    EXPECT_EQ(line, "");
    EXPECT_TRUE(zan::getline(stream, line));
    EXPECT_EQ(line, "x");
    EXPECT_FALSE(stream.eof());
    EXPECT_FALSE(zan::getline(stream, line));
    EXPECT_TRUE(stream.eof());
    // A stream that is not good leaves the line alone.
    line = "kept";
    EXPECT_FALSE(zan::getline(stream, line));
    EXPECT_EQ(line, "kept");
}

// Hands out one character at a time and keeps no get area, so every
// character goes through sgetc() and sbumpc() one by one.
class ByteByByteBuffer : public std::streambuf {
public:
    explicit ByteByByteBuffer(std::string text) : m_text(std::move(text)) {}

protected:
    int_type underflow() override
    {
        return m_at < m_text.size() ? traits_type::to_int_type(m_text[m_at]) : traits_type::eof();
    }
    int_type uflow() override
    {
        const int_type c = underflow();
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            ++m_at;
        return c;
    }
    pos_type seekoff(off_type offset, std::ios::seekdir direction, std::ios::openmode) override
    {
        return offset == 0 && direction == std::ios::cur ? pos_type(m_at) : pos_type(-1);
    }

private:
    std::string m_text;
    size_t m_at = 0;
};

// A line past the limit is read to its end and cut, whole runs at once or
// one character at a time.
TEST(GetLine, KeepsAtMostTheLimitAndSkipsTheRest)
{
    for (const bool bytewise : {false, true}) {
        SCOPED_TRACE(bytewise);
        const std::string text = "abcdef\r\nxyz\nlast";
        ByteByByteBuffer single(text);
        std::istream bytes(&single);
        std::istringstream whole(text);
        std::istream& in = bytewise ? bytes : whole;
        std::string line;
        bool over = false;
        const struct {
            const char* line;
            bool over;
        } expected[] = {{"abc", true}, {"xyz", false}, {"las", true}};
        for (const auto& e : expected) {
            EXPECT_TRUE(zan::getline(in, line, 3, over));
            EXPECT_EQ(line, e.line);
            EXPECT_EQ(over, e.over);
        }
        EXPECT_FALSE(zan::getline(in, line, 3, over));
    }
}

struct TakenLine {
    std::string line;
    std::ios::iostate state;
    std::streamoff position; // tellg after the read; -1 once not good
    std::streamoff taken;    // characters consumed so far, by getline's count
    bool operator==(const TakenLine&) const = default;
};

std::vector<TakenLine> ReadAllCounted(std::istream& in)
{
    std::vector<TakenLine> lines;
    std::streamoff taken = 0;
    for (;;) {
        std::string line = "unchanged";
        zan::getline(in, line, taken);
        const std::ios::iostate state = in.rdstate();
        const std::streamoff position = in.good() ? std::streamoff(in.tellg()) : -1;
        lines.push_back({line, state, position, taken});
        if (in.fail())
            return lines;
    }
}

// The same, each line read in pieces of at most max characters and joined.
std::vector<TakenLine> ReadAllInPieces(std::istream& in, size_t max)
{
    std::vector<TakenLine> lines;
    std::streamoff taken = 0;
    for (;;) {
        std::string line = "unchanged";
        std::string piece;
        // A stream not good on entry leaves the line alone, as getline does.
        const bool good = in.good();
        bool ended = zan::getline_piece(in, piece, max, false, taken);
        if (good)
            line = piece;
        while (!ended) {
            EXPECT_EQ(piece.size(), max);
            ended = zan::getline_piece(in, piece, max, true, taken);
            line += piece;
        }
        const std::ios::iostate state = in.rdstate();
        const std::streamoff position = in.good() ? std::streamoff(in.tellg()) : -1;
        lines.push_back({line, state, position, taken});
        if (in.fail())
            return lines;
    }
}

// Reading straight from a buffered stream, whole lines or pieces of them,
// must give exactly what reading character by character gives: lines,
// flags, positions and counts.
TEST(GetLine, BufferedReadsMatchCharacterByCharacterReads)
{
    std::mt19937 random(20261212);
    const std::string alphabet = "ab %\t\r\n\n\r\n";
    const zan_test::TempDir dir;
    const std::string path = dir.path / "text";
    for (int round = 0; round < 300; ++round) {
        std::string text(random() % 400, ' ');
        for (char& c : text)
            c = random() % 4 == 0 ? alphabet[random() % alphabet.size()] : static_cast<char>('a' + random() % 26);
        ByteByByteBuffer slow_buffer(text);
        std::istream slow(&slow_buffer);
        const std::vector<TakenLine> expected = ReadAllCounted(slow);
        ASSERT_EQ(expected.back().taken, static_cast<std::streamoff>(text.size()));

        std::istringstream string_stream(text);
        EXPECT_EQ(ReadAllCounted(string_stream), expected) << "string stream, round " << round;
        // Pieces end anywhere: before a line end, between its two characters.
        for (const size_t max : {1, 2, 3, 5}) {
            std::istringstream pieces(text);
            EXPECT_EQ(ReadAllInPieces(pieces, max), expected) << "pieces of " << max << ", round " << round;
        }

        std::ofstream(path, std::ios::binary) << text;
        // Small buffers put refills at every place: inside runs, between
        // the two characters of a line end, at the end of the file.
        for (const size_t size : {2, 3, 7, 64, 0}) {
            std::vector<char> storage(size);
            std::ifstream file;
            if (size != 0)
                file.rdbuf()->pubsetbuf(storage.data(), static_cast<std::streamsize>(size));
            file.open(path, std::ios::binary);
            ASSERT_TRUE(file.is_open());
            EXPECT_EQ(ReadAllCounted(file), expected) << "file, buffer " << size << ", round " << round;
            file.clear();
            file.seekg(0);
            EXPECT_EQ(ReadAllInPieces(file, 3), expected) << "file in pieces, buffer " << size << ", round " << round;
        }
    }
}

TEST(BufferedInput, TakeAndGiveBack)
{
    std::istringstream in("abc\ndef\n");
    std::string line;
    std::streamoff taken = 0;
    zan::getline(in, line, taken);
    EXPECT_EQ(zan::BufferedInput(in), "def\n");
    EXPECT_FALSE(zan::UngetBufferedInput(in, 5)) << "only 4 characters were taken";
    EXPECT_EQ(zan::BufferedInput(in), "def\n");
    EXPECT_TRUE(zan::UngetBufferedInput(in, static_cast<size_t>(taken)));
    zan::SkipBufferedInput(in, 2);
    EXPECT_TRUE(zan::getline(in, line));
    EXPECT_EQ(line, "c");
    EXPECT_EQ(in.tellg(), 4);

    // Nothing is buffered where every character is fetched on its own.
    ByteByByteBuffer unbuffered("abc\n");
    std::istream slow(&unbuffered);
    zan::getline(slow, line);
    EXPECT_TRUE(zan::BufferedInput(slow).empty());
    EXPECT_FALSE(zan::UngetBufferedInput(slow, 1));
}

// Runs the standard-input tool, writing the input in pieces, and returns
// what it printed: one "[line]" per line read. With wait_for_echo, each
// piece's first echoed line is read before the next piece is written.
std::string RunStandardInputTool(const std::vector<std::string>& pieces, bool wait_for_echo)
{
    sim::HelperProcess tool(TEST_TOOLS_DIR "/getline_stdin_tool");
    std::string output;
    std::string line;
    for (const auto& piece : pieces) {
        tool.Send(piece);
        if (wait_for_echo && tool.ReadLine(line))
            output += line + "\n";
    }
    tool.CloseInput();
    while (tool.ReadLine(line))
        output += line + "\n";
    return output;
}

// A stream buffer whose reads fail after a few bytes.
struct ReadFailed {};

class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::string text) : m_text(std::move(text)) {}

protected:
    int_type underflow() override
    {
        if (m_done)
            throw ReadFailed();
        m_done = true;
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
        return traits_type::to_int_type(m_text[0]);
    }

private:
    std::string m_text;
    bool m_done = false;
};

TEST(GetLine, AReadErrorSetsBadbitAndPassesTheBuffersExceptionOn)
{
    {
        FailingBuffer buffer("ab");
        std::istream in(&buffer);
        std::string line;
        EXPECT_FALSE(zan::getline(in, line));
        EXPECT_TRUE(in.bad());
    }
    {
        FailingBuffer buffer("ab");
        std::istream in(&buffer);
        in.exceptions(std::ios::badbit);
        std::string line;
        EXPECT_THROW(zan::getline(in, line), ReadFailed);
        EXPECT_TRUE(in.bad());
    }
}

TEST(GetLine, StandardInputNeverLooksPastALineEnd)
{
    EXPECT_EQ(RunStandardInputTool({"a\r\nb\n"}, false), "[a]\n[]\n[b]\n");
    // Each line is answered before the next byte exists: a blocking look
    // past the line end would deadlock here.
    EXPECT_EQ(RunStandardInputTool({"one\n", "two\r", "\nthree"}, true),
              "[one]\n[two]\n[]\n[three]\n");
}

} // namespace
