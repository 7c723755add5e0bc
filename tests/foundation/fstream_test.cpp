#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <filesystem>
#include <string>
#include <type_traits>

#include "foundation/fstream.h"
#include "tests/cgp/temp_dir.h"

namespace fs = std::filesystem;

namespace {

static_assert(!std::is_copy_constructible_v<zan::ofstream>);

class FileStreams : public ::testing::Test {
protected:
    std::string Read(const std::string& path)
    {
        zan::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Writes 1000 numbered lines to base/f; returns the text.
    std::string WriteNumberedLines()
    {
        std::string text;
        for (int i = 0; i < 1000; ++i)
            text += "line " + std::to_string(i) + "\n";
        { zan::ofstream(base + "/f", std::ios_base::binary) << text; }
        return text;
    }

    // The stream gives the whole text, then a seek lands on the right byte.
    static void ExpectReadsAndSeeks(zan::ifstream& in, const std::string& text)
    {
        ASSERT_TRUE(in.is_open());
        std::stringstream copy;
        copy << in.rdbuf();
        EXPECT_EQ(copy.str(), text);
        in.clear();
        in.seekg(5);
        EXPECT_EQ(in.get(), '0');
    }

    zan_test::TempDir dir;
    const std::string base = dir.path;
};

TEST_F(FileStreams, OutputTruncatesAndAppendKeeps)
{
    const zan::string path = base + "/f";
    { zan::ofstream(path) << "a long first text"; }
    { zan::ofstream(path) << "short"; }
    EXPECT_EQ(Read(path), "short");
    { zan::ofstream(path, std::ios_base::app | std::ios_base::binary) << "\r\nmore"; }
    EXPECT_EQ(Read(path), "short\r\nmore");
}

TEST_F(FileStreams, FailuresSetFailbit)
{
    zan::ifstream missing(base + "/missing");
    EXPECT_TRUE(missing.fail());
    zan::ofstream nowhere(base + "/no/such/dir/f");
    EXPECT_TRUE(nowhere.fail());
    zan::ofstream onDirectory(base);
    EXPECT_TRUE(onDirectory.fail());
    EXPECT_FALSE(fs::exists(base + "/no"));
}

TEST_F(FileStreams, InputModeAddsInput)
{
    const zan::string path = base + "/f";
    { zan::ofstream(path) << "line one\nline two\n"; }
    // Binary alone still opens for reading.
    zan::ifstream in(path, std::ios_base::binary);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "line one");
}

TEST_F(FileStreams, CallersBufferReadsTheWholeFile)
{
    const std::string text = WriteNumberedLines();
    // A buffer far smaller than the file: every refill goes through it.
    char buffer[16];
    zan::ifstream in(base + "/f", buffer, sizeof buffer);
    ExpectReadsAndSeeks(in, text);

    zan::ifstream missing(base + "/missing", buffer, sizeof buffer);
    EXPECT_TRUE(missing.fail());
}

TEST_F(FileStreams, RegularFileOnlyReadsFilesAndRefusesTheRest)
{
    const std::string text = WriteNumberedLines();
    // A buffer far smaller than the file: every refill reads the descriptor.
    zan::ifstream in(zan::ifstream::RegularFileOnly{}, base + "/f", 16);
    ExpectReadsAndSeeks(in, text);

    const std::string fifo = base + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A writer keeps even a blocking open of the FIFO from waiting here.
    const int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    for (const std::string& refused : {fifo, std::string("/dev/null"), base, base + "/missing"}) {
        zan::ifstream stream(zan::ifstream::RegularFileOnly{}, refused);
        EXPECT_FALSE(stream.is_open()) << refused;
        EXPECT_TRUE(stream.fail()) << refused;
    }
    close(writer);
}

} // namespace
