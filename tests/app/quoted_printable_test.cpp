/*
 * Tests EncodeQuotedPrintable three ways. A table of plain footer texts pins exact output: escaped
 * bytes, blanks and tabs before line ends, dropped CRs, and soft breaks near the line limit. A
 * second table adds UnbreakableRun ranges that stand for one byte; the range is escaped only where
 * quoted-printable must encode that byte. A generated text then checks that no encoded line
 * exceeds 76 characters.
 */
#include "app/quoted_printable.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(EncodeQuotedPrintable, EncodesFooterText)
{
    // With 73 characters already on the line, the next "b" would pass the limit, so "=\n" goes
    // right after them.
    const std::string seventyThree(73, 'a');
    const struct {
        const char* name;
        std::string text;
        std::string encoded;
    } cases[] = {
        {"plain text passes", "Regards, Bob\n", "Regards, Bob\n"},
        {"equals sign", "a=b", "a=3Db"},
        {"bytes above 0x7E and controls", "Jos\xE9\x01~\x7F", "Jos=E9=01~=7F"},
        {"blank and tab before a line end", "a \nb\t\n", "a=20\nb=09\n"},
        {"blank before CR LF, CR dropped", "a \r\nb", "a=20\nb"},
        {"run of blanks keeps only the last before text", "a   b", "a=20=20 b"},
        {"final blank is kept", "a ", "a "},
        {"soft break after the 73rd character", seventyThree + "bc\n",
         seventyThree + "=\nbc\n"},
        {"72 characters need no break", std::string(72, 'x') + "\n", std::string(72, 'x') + "\n"},
        {"an escape crossing the limit breaks after it", std::string(71, 'x') + "==",
         std::string(71, 'x') + "=3D=\n=3D"},
        {"blank past column 70 is encoded", std::string(71, 'x') + " y",
         std::string(71, 'x') + "=20=\ny"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeQuotedPrintable(c.text), c.encoded);
    }
}

// Runs that stand for a byte of their own, as a footer's "\" sequences do
// at a placeholder: encoded where quoted-printable must encode that byte,
// and a line end for a blank or tab before them.
TEST(EncodeQuotedPrintable, EncodesTheBytesThatRunsStandFor)
{
    // Builds a run over [first, second) whose whole text, from first on, stands for byte b.
    const auto byte = [](size_t first, size_t second, int b) {
        UnbreakableRun run{first, second};
        run.byte = b;
        run.byteFrom = first;
        return run;
    };
    UnbreakableRun caseChange = byte(1, 7, '=');
    caseChange.byteFrom = 3;
    // A run that writes nothing is skipped, so the blank before it counts as just before the line
    // end.
    UnbreakableRun nothing{2, 4};
    nothing.writesNothing = true;
    const std::string seventyOne(71, 'x');
    const struct {
        const char* name;
        std::string text;
        std::vector<UnbreakableRun> runs;
        std::string encoded;
    } cases[] = {
        {"an equals sign", "a\\x3D41", {byte(1, 5, '=')}, "a=3D41"},
        {"a control and a byte above 0x7E", "\\r\\xE9", {byte(0, 2, '\r'), byte(2, 6, 0xE9)}, "=0D=E9"},
        {"a case change before the byte stays", "a\\u\\x3D", {caseChange}, "a\\u=3D"},
        {"a line end and a tab mid-line stay", "a\\tb\\n", {byte(1, 3, '\t'), byte(4, 6, '\n')}, "a\\tb\\n"},
        {"printable bytes stay", "\\x41\\$", {byte(0, 4, 'A'), byte(4, 6, '$')}, "\\x41\\$"},
        {"a blank before a line end run", "a \\nb", {byte(2, 4, '\n')}, "a=20\\nb"},
        {"a tab run before a line end run", "a\\t\\n", {byte(1, 3, '\t'), byte(3, 5, '\n')}, "a=09\\n"},
        {"a blank run before a line end", "a\\x20\n", {byte(1, 5, ' ')}, "a=20\n"},
        {"a blank run before a blank", "a\\x20 b", {byte(1, 5, ' ')}, "a\\x20 b"},
        {"runs that stand for nothing are passed over", "a \\E\n", {nothing}, "a=20\\E\n"},
        {"a run whose text would be encoded", "\\c\t\tb", {byte(0, 3, '\t')}, "=09\tb"},
        {"an encoded run is not split", seventyOne + "\\x3D", {byte(71, 75, '=')}, seventyOne + "=\n=3D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The spans are filled by the call but not checked here.
        std::vector<std::pair<size_t, size_t>> spans;
        EXPECT_EQ(EncodeQuotedPrintable(c.text, spans, c.runs), c.encoded);
    }
}

TEST(EncodeQuotedPrintable, NoLineExceedsSeventySixCharacters)
{
    std::string text;
    // Every 7th byte is a blank and other 11th bytes are 0xC3 (three encoded characters), so
    // escapes and blanks meet the limit at many columns.
    for (int i = 0; i < 2000; ++i)
        text += static_cast<char>(i % 7 == 0 ? ' ' : (i % 11 == 0 ? '\xC3' : 'a' + i % 26));
    const std::string encoded = EncodeQuotedPrintable(text);
    size_t start = 0;
    while (start < encoded.size()) {
        size_t end = encoded.find('\n', start);
        if (end == std::string::npos)
            end = encoded.size();
        // end excludes the '\n', so this measures the line's text alone.
        EXPECT_LE(end - start, 76u);
        start = end + 1;
    }
}

} // namespace
