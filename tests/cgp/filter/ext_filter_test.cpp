// FILE requests and their answers, run through a real filter process; the
// answer text and the envelope readers in-process.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cgp/data/dataset.h"
#include "cgp/filter/ext_filter.h"
#include "filter_test_support.h"
#include "sim/helper_process.h"

namespace {

using filter_test::TempDirectory;
using filter_test::WriteFile;

const std::string kTool = std::string(TEST_TOOLS_DIR) + "/helper_loop_tool";

// Sends "1 intf 3" and one FILE request; returns the lines that follow the
// intf reply.
std::vector<std::string> AskFile(const std::string& directory, const std::string& path)
{
    sim::HelperProcess helper(kTool, {}, {directory, ""});
    helper.Send("1 intf 3\n2 FILE " + path + "\n");
    helper.CloseInput();
    std::vector<std::string> lines = helper.ReadRemainingLines();
    const std::vector<std::string> head{"* Ready to receive INTF command.", "* Intf(3)", "1 INTF 3"};
    EXPECT_GE(lines.size(), head.size());
    if (lines.size() < head.size() || !std::equal(head.begin(), head.end(), lines.begin()))
        return lines;
    return std::vector<std::string>(lines.begin() + head.size(), lines.end());
}

// A path that exists and is no directory, but that open() refuses even to
// root: a bound Unix socket.
bool MakeUnopenableFile(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        close(fd);
        return false;
    }
    std::strcpy(address.sun_path, path.c_str());
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd); // the socket file stays
    return bound;
}

TEST(ExtFilterRequest, FileThatCannotBeUsed)
{
    TempDirectory dir;
    ASSERT_EQ(mkdir((dir / "queue").c_str(), 0755), 0);
    // Short relative name: socket paths are limited in length.
    const std::string socket_name = "q\"\\s";
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    const bool made = MakeUnopenableFile(socket_name);
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(made);
    // Not regular files: opening a FIFO would wait for a writer, a device
    // would be read as a message (/dev/zero without end).
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/null", (dir / "device").c_str()), 0);
    // The text before the NUL names a message that must not be taken.
    WriteFile(dir / "message", "answer 3\n");
    const std::string withNul("message\0.bak", 12);

    struct Case {
        std::string path;
        std::vector<std::string> reply;
    } cases[] = {
        {"missing", {"2 OK \"Error: File Not Found missing\""}},
        {"mis\"sing\\file", {"2 OK \"Error: File Not Found mis\\\"sing\\\\file\""}},
        {"queue", {"2 OK \"Error: File Not Found queue\""}},
        {"q\"\\s", {"2 OK \"Error: unable to open file q\\\"\\\\s\""}},
        {"fifo", {"2 OK \"Error: unable to open file fifo\""}},
        {"device", {"2 OK \"Error: unable to open file device\""}},
        {"/dev/null", {"2 OK \"Error: unable to open file /dev/null\""}},
        {withNul, {"2 OK \"Error: File Not Found " + cgp::EscapeString(withNul) + "\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AskFile(dir.Path(), c.path), c.reply);
    }
}

TEST(ExtFilterRequest, AnswersOfEachCode)
{
    TempDirectory dir;
    struct Case {
        const char* file; // the tool's verdict script
        std::vector<std::string> output;
    } cases[] = {
        {"answer 0\n", {"* [2] Accepting message", "2 OK"}},
        {"answer 0\nignored\n", {"* [2] Accepting message", "2 OK"}},
        {"answer 1\n", {"* [2] Postponing message", "2 REJECTED \"\""}},
        {"answer 1\ncome back\nlater\n", {"* [2] Postponing message", "2 REJECTED \"come back\\elater\""}},
        {"answer 2\nno \"such\" user\n", {"* [2] Rejecting message", "2 ERROR \"no \\\"such\\\" user\""}},
        {"answer 2\na\tb\\c\r\n", {"* [2] Rejecting message", "2 ERROR \"a\\tb\\\\c\""}},
        {"answer 3\n", {"* [2] Discarding message", "2 DISCARD"}},
        {"answer 3\nignored\n", {"* [2] Discarding message", "2 DISCARD"}},
        {"answer 4\nX-Checked: yes\n", {"* [2] Adding Header(s) to message", "2 ADDHEADER \"X-Checked: yes\""}},
        {"answer 4\nX-A: 1\nX-B: 2\n",
         {"* [2] Adding Header(s) to message", "2 ADDHEADER \"X-A: 1\\eX-B: 2\""}},
        // No text to add: sent as a plain accept.
        {"answer 4\n", {"* [2] Accepting message", "2 OK"}},
        {"answer 4\n\n", {"* [2] Accepting message", "2 OK"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile(dir / "message", c.file);
        EXPECT_EQ(AskFile(dir.Path(), "message"), c.output);
    }
}

TEST(ExtFilterAnswer, FormatAnswerText)
{
    struct Case {
        std::vector<zan::string> lines;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{""}, ""},
        {{"one"}, "one"},
        {{"first", "second"}, "first\\esecond"},
        {{"", ""}, "\\e"},
        {{"a\"b", "c\\d\te\rf"}, "a\\\"b\\ec\\\\d\\tef"},
        {{"inner\nbreak"}, "inner\\ebreak"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cgp::ExtFilter::FormatAnswerText(c.lines), c.text);
}

TEST(ExtFilterAnswer, ConstantAnswers)
{
    EXPECT_EQ(cgp::AcceptAnswer.Code(), cgp::Response::Accept);
    EXPECT_TRUE(cgp::AcceptAnswer.Lines().empty());
    EXPECT_EQ(cgp::DiscardAnswer.Code(), cgp::Response::Discard);
    EXPECT_TRUE(cgp::DiscardAnswer.Lines().empty());
    const cgp::HelperAnswer copy = cgp::DiscardAnswer;
    EXPECT_EQ(copy.Code(), cgp::Response::Discard);
}

TEST(ExtFilterEnvelope, HasAndSkipEnvelope)
{
    TempDirectory dir;
    struct Case {
        const char* name;
        const char* bytes;
        bool has_envelope;
        const char* next_line; // after SkipEnvelope; null: stream at its end
    } cases[] = {
        {"return path and recipients", "P <a@b.c>\nR <d@e.f>\n\nSubject: hi\n\nbody\n", true, "Subject: hi"},
        {"TAB after the letter", "P\t<a@b.c>\n\nSubject: x\n", true, "Subject: x"},
        {"CR LF line ends", "P <a@b.c>\r\nR <d@e.f>\r\n\r\nFrom: x\r\n", true, "From: x"},
        {"Latin-1 letter", "\xE9 data\n\nH: v\n", true, "H: v"},
        {"multiplication sign is no letter", "\xD7 data\n\nH: v\n", false, "\xD7 data"},
        {"header line", "Subject: hi\n\nbody\n", false, "Subject: hi"},
        {"two characters only", "P \n\nH: v\n", false, "P "},
        {"digit first", "1 data\n\nH: v\n", false, "1 data"},
        {"no empty line: read to the end", "P <a@b.c>\nR <d@e.f>\n", true, nullptr},
        {"no line end at all", "P <a@b.c>", true, nullptr},
        {"empty file", "", false, nullptr},
    };
    // A 4-byte buffer no longer holds the first line when it is read: the
    // stream must still go back to the start.
    for (const size_t buffer_size : {0, 4})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer_size));
        WriteFile(dir / "message", c.bytes);
        std::vector<char> buffer(buffer_size);
        std::ifstream message;
        if (buffer_size != 0)
            message.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer_size));
        message.open(dir / "message", std::ios::binary);
        EXPECT_EQ(cgp::ExtFilter::HasEnvelope(message), c.has_envelope);
        // Asking twice gives the same answer: the stream is back at the start.
        EXPECT_EQ(cgp::ExtFilter::HasEnvelope(message), c.has_envelope);
        EXPECT_EQ(cgp::ExtFilter::SkipEnvelope(message), c.has_envelope);
        std::string next;
        const bool more = static_cast<bool>(zan::getline(message, next));
        if (c.next_line == nullptr) {
            EXPECT_FALSE(more) << next;
        } else {
            EXPECT_TRUE(more);
            EXPECT_EQ(next, c.next_line);
        }
    }
}

TEST(ExtFilterEnvelope, StreamAtItsEndOrClosed)
{
    TempDirectory dir;
    WriteFile(dir / "message", "P <a@b.c>\n\nH: v\n");
    std::ifstream message(dir / "message", std::ios::binary);
    std::string line;
    while (zan::getline(message, line)) {
    }
    // A stream read to its end (failed) still finds the envelope.
    EXPECT_TRUE(cgp::ExtFilter::SkipEnvelope(message));
    ASSERT_TRUE(zan::getline(message, line));
    EXPECT_EQ(line, "H: v");

    std::ifstream closed;
    EXPECT_FALSE(cgp::ExtFilter::HasEnvelope(closed));
    EXPECT_FALSE(cgp::ExtFilter::SkipEnvelope(closed));
}

} // namespace
