/*
 * Tests ReadQueuedEnvelope, which reads the envelope lines at the head of a queued message file
 * and leaves the stream at the next line. Table cases fix which P and R lines give addresses, that
 * addresses are lower-cased, and whether an empty line ended the envelope. A second test writes
 * lines of a megabyte to show their addresses are still read, and that an address that may lie
 * past the kept part of a line throws MessageTooLarge.
 */
#include "app/queued_envelope.h"

#include "app/mime.h"

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ReadQueuedEnvelope, TakesTheLastReturnPathAndEveryRecipient)
{
    // Each case is a file's text, the sender and the set of recipients expected, the line read
    // right after the envelope, and whether an empty line ended it.
    const struct {
        const char* name;
        std::string file;
        std::string sender;
        std::set<zan::string> recipients;
        std::string nextLine;
        bool ended;
    } cases[] = {
        {"the last P line with brackets wins, case folded",
         "P I 1 <first@a.com>\nP I 2 <Second@A.com>\nP <x@y>\nR W 1 <Ann@B.com>\nR W 2 <ann@b.COM>\n"
         "R W 3 <>\nR no brackets\nX other <z@z>\n\nSubject: s\n",
         "second@a.com", {"", "ann@b.com"}, "Subject: s", true},
        {"an empty return path", "P I 1 <>\nR W 1 <a@b>\n\nBody\n", "", {"a@b"}, "Body", true},
        {"lower-case letters are no envelope lines", "p I 1 <a@b>\nr W 1 <c@d>\n\n", "", {}, "", true},
        {"no empty line ends at the end of the file", "P I 1 <a@b>\nR W 1 <c@d>", "a@b", {"c@d"}, "", false},
        {"message lines taken for envelope lines", "P I 1 <a@b>\nR W 1 <c@d>\nSubject: s\nbody\n",
         "a@b", {"c@d"}, "", false},
        {"no envelope", "Subject: hi\n\nbody\n", "", {}, "Subject: hi", false},
    };
    // One path under gtest's temporary directory, rewritten by each case and removed at the end.
    const std::string path = testing::TempDir() + "queued_envelope_test.msg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary ofstream is flushed and closed at the end of the statement, before the
        // file is opened for reading; binary keeps the line ends as written.
        std::ofstream(path, std::ios::binary) << c.file;
        std::ifstream message(path, std::ios::binary);
        const QueuedEnvelope envelope = ReadQueuedEnvelope(message);
        EXPECT_EQ(envelope.sender, c.sender);
        EXPECT_EQ(envelope.recipients, c.recipients);
        EXPECT_EQ(envelope.ended, c.ended);
        std::string next;
        // The next line shows where the reader left the stream: past the empty line when the
        // envelope ended, at the first line when no envelope line came, or at the end of the file.
        zan::getline(message, next);
        EXPECT_EQ(next, c.nextLine);
    }
    std::remove(path.c_str());
}

// Envelope lines of any length are read without being held; an address
// that may lie beyond the part of a line that is kept refuses the message.
TEST(ReadQueuedEnvelope, LongLinesAreReadWithoutBeingHeld)
{
    const std::string megabyte(1 << 20, 'x');
    const std::string path = testing::TempDir() + "queued_envelope_long_test.msg";
    {
        // A megabyte sits after the address on the P and R lines and fills a whole S line; both
        // addresses must still be read, "C@D" lowered.
        std::ofstream(path, std::ios::binary) << "P I 1 <a@b> " << megabyte << "\nS " << megabyte
                                              << "\nR W 1 <C@D>" << megabyte << "\n\nSubject: s\n";
        std::ifstream message(path, std::ios::binary);
        const QueuedEnvelope envelope = ReadQueuedEnvelope(message);
        EXPECT_EQ(envelope.sender, "a@b");
        EXPECT_EQ(envelope.recipients, (std::set<zan::string>{"c@d"}));
        EXPECT_TRUE(envelope.ended);
        std::string next;
        zan::getline(message, next);
        EXPECT_EQ(next, "Subject: s");
    }
    // In one line the address begins after a megabyte, in the other the address itself is a
    // megabyte long, and both must throw.
    for (const std::string& line : {"R W 1 " + megabyte + "<c@d>", "R W 1 <" + megabyte + "@d>"}) {
        std::ofstream(path, std::ios::binary) << "P I 1 <a@b>\n" << line << "\n\nSubject: s\n";
        std::ifstream message(path, std::ios::binary);
        EXPECT_THROW(ReadQueuedEnvelope(message), MessageTooLarge);
    }
    std::remove(path.c_str());
}

} // namespace
