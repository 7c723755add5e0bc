/*
 * Checks that PositionedLineReader, taking over a stream after lines read with zan::getline,
 * reports after every line the same text, stream state and position that tellg gives. Random texts
 * with mixed line ends, with and without a last line left unended, are read by both ways on string
 * streams and on file streams, and a buffer that refuses every seek checks the -1 case.
 */
#include "app/positioned_line_reader.h"

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/string.h"
#include "tests/app/scratch.h"

namespace {

// One line read and what the stream showed after it; the defaulted == lets two whole sequences be
// compared in one EXPECT_EQ.
struct Step {
    std::string line;
    std::ios::iostate state; // after the position was taken
    int64_t position;
    bool operator==(const Step&) const = default;
};

// Reads everything after the first skip lines: positions by tellg.
std::vector<Step> ReadWithTellg(std::istream& in, int skip)
{
    std::string line;
    for (int i = 0; i < skip; ++i)
        zan::getline(in, line);
    std::vector<Step> steps;
    // The loop stops only once a read has left the stream not good, so the last step recorded is
    // the read that ended it, with the state it left.
    while (in.good()) {
        zan::getline(in, line);
        const int64_t position = static_cast<int64_t>(in.tellg());
        steps.push_back({line, in.rdstate(), position});
    }
    return steps;
}

// The same with the reader taking over after the skipped lines, as the
// composer does after the envelope.
std::vector<Step> ReadWithReader(std::istream& in, int skip)
{
    std::string line;
    for (int i = 0; i < skip; ++i)
        zan::getline(in, line);
    PositionedLineReader reader(in);
    std::vector<Step> steps;
    while (in.good()) {
        reader.Read(line);
        const int64_t position = reader.Position();
        steps.push_back({line, in.rdstate(), position});
    }
    return steps;
}

TEST(PositionedLineReader, PositionsAndStatesEqualTellg)
{
    zan_test::TempDir dir;
    const std::string path = dir.path.string() + "/message";
    // A fixed seed makes each round repeat from run to run, and SCOPED_TRACE names the round that
    // fails.
    std::mt19937 random(7);
    // "\r" alone, "\n\r" and "\n\n" give lines ended oddly and empty lines between them.
    const std::string ends[] = {"\n", "\r\n", "\r", "\n\r", "\n\n"};
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const int lines = static_cast<int>(random() % 12);
        for (int i = 0; i < lines; ++i)
            text += std::string(random() % 90, 'x') + ends[random() % 5];
        if (random() % 2)
            text += "last";
        const int skip = static_cast<int>(random() % 3);
        SCOPED_TRACE("round " + std::to_string(round));

        // Two streams over one text, one for each way of reading, since each read consumes its
        // stream.
        std::istringstream a(text), b(text);
        EXPECT_EQ(ReadWithReader(a, skip), ReadWithTellg(b, skip));

        std::ofstream(path, std::ios::binary) << text;
        std::ifstream c(path), d(path);
        EXPECT_EQ(ReadWithReader(c, skip), ReadWithTellg(d, skip));
    }
}

// A stream without positions answers -1 after every line, as tellg does.
class NoPositionsBuffer : public std::stringbuf {
public:
    explicit NoPositionsBuffer(const std::string& text) : std::stringbuf(text) {}

protected:
    // Every seek fails, the one tellg makes included.
    pos_type seekoff(off_type, std::ios::seekdir, std::ios::openmode) override { return pos_type(-1); }
};

TEST(PositionedLineReader, StreamWithoutPositions)
{
    NoPositionsBuffer buffer_a("a\nb\n"), buffer_b("a\nb\n");
    std::istream a(&buffer_a), b(&buffer_b);
    const std::vector<Step> steps = ReadWithReader(a, 0);
    EXPECT_EQ(steps, ReadWithTellg(b, 0));
    // Three steps: "a", "b", and the read that met the end of input.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].position, -1);
}

} // namespace
