// Whole-message composition: each tests/data/app/compose/<case>.in is a
// queued message; it is analysed, given the footers of compose/footers/ and
// composed, and the new message must equal <case>.out byte for byte.
#include "app/compose.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/quoted_printable_decoding.h"
#include "tests/app/scratch.h"
#include "tests/cgp/filter/filter_test_support.h"

#include "app/footer_choice.h"
#include "app/quillmate.h"
#include "app/queued_envelope.h"

namespace {

const std::string kDir = TEST_DATA_DIR "/app/compose/";

cgp::DataSet AccountValues()
{
    cgp::DataSet values(3);
    values->map["name"] = cgp::DataSet("Jos\xC3\xA9 N\xC3\xBA\xC3\xB1" "ez");
    values->map["email"] = cgp::DataSet("jose@example.com");
    values->map["domain"] = cgp::DataSet("example.com");
    return values;
}

std::string Compose(const std::string& name, bool metaTags, bool local)
{
    std::ifstream message(kDir + name + ".in", std::ios::binary);
    EXPECT_TRUE(message.is_open()) << name;
    const QueuedEnvelope envelope = ReadQueuedEnvelope(message);
    PartsByType byType;
    EXPECT_TRUE(AnalyseParts(message, byType)) << name;
    PartsByOffset parts;
    ChooseFooters(byType, kDir + "footers/", envelope.sender, parts);
    const cgp::DataSet values = metaTags ? AccountValues() : cgp::DataSet(3);
    std::ostringstream out;
    EXPECT_TRUE(WriteNewMessage(out, {envelope.sender, envelope.recipients, local, message, parts,
                                      values, metaTags}));
    return out.str();
}

TEST(WriteNewMessage, MatchesGoldenFiles)
{
    const struct {
        const char* name;
        bool metaTags;
        bool local;
    } cases[] = {
        {"single-final-newline", false, false},
        {"single-no-final-newline", false, false},
        {"placeholder-format", true, false},
        {"alternative-qp", false, false},
        {"crlf-mixed-attachment", false, false},
        {"tags-charsets", true, false},
        {"tags-local", true, true},
        {"tags-local-without-meta-tags", false, true},
        {"placeholder-in-last-header", false, false},
    };
    // QUILLMATE_UPDATE_GOLDEN=1 rewrites the .out files (review the diff).
    const bool update = std::getenv("QUILLMATE_UPDATE_GOLDEN") != nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = c.name;
        if (input == "tags-local-without-meta-tags")
            input = "tags-local";
        const std::string composed = Compose(input, c.metaTags, c.local);
        const std::string golden = kDir + c.name + ".out";
        if (update)
            std::ofstream(golden, std::ios::binary) << composed;
        EXPECT_EQ(composed, ReadFile(golden));
    }
}

TEST(WriteNewMessage, AQueuedMessageThatCannotBeReadGivesNoReplacement)
{
    // A directory opens as a stream, but every read of it fails: the copy
    // would hold the footer and nothing of the message.
    zan_test::TempDir unreadable;
    std::ifstream message(unreadable.path.string());
    ASSERT_TRUE(message.is_open());
    Part part;
    part.offset = -1;
    part.atEnd = true;
    part.footer = kDir + "footers/text-plain.footer";
    const PartsByOffset parts = {{part.offset, part}};
    const cgp::DataSet values(3);
    std::ostringstream out;
    EXPECT_FALSE(WriteNewMessage(out, {"a@b.c", {"d@e.f"}, false, message, parts, values, false}));
}

struct Composed {
    std::string message;
    std::string log;  // what composing wrote to standard output
};

// Composes a queued message (envelope included) with the footers of
// directory (ending in "/"), the meta-tags on; changeFiles runs between the
// choice of the footers and the composition.
Composed ComposeWithFooters(const std::string& directory, const std::string& queued,
                            const cgp::DataSet& values, bool local = false,
                            const std::function<void()>& changeFiles = {})
{
    const std::string path = directory + "queued.msg";
    WriteFile(path, queued);
    std::ifstream message(path, std::ios::binary);
    const QueuedEnvelope envelope = ReadQueuedEnvelope(message);
    PartsByType byType;
    EXPECT_TRUE(AnalyseParts(message, byType));
    PartsByOffset parts;
    ChooseFooters(byType, directory, envelope.sender, parts);
    if (changeFiles)
        changeFiles();
    std::ostringstream out;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(WriteNewMessage(out, {envelope.sender, envelope.recipients, local, message, parts, values, true}));
    const std::string log = testing::internal::GetCapturedStdout();
    return {out.str(), log};
}

const std::string kQueuedEnvelope = "P I 000000 <ann@example.org>\nR W 000000 <bob@example.net>\n\n";

// The values are the users' own: at a placeholder, where the footer is a
// replacement format, they must come out as they stand, in plain, HTML and
// quoted-printable parts, while the footer's own text keeps its meaning
// ("$$" gives "$" there and stays "$$" at the end of a part). A "$" or "\"
// the footer leaves open before a tag does not swallow its prefix or value.
// An add-on's text is copied as written, as the values are.
TEST(WriteNewMessage, ValuesReachAPlaceholderAsTheyStand)
{
    zan_test::TempDir scratch;
    const std::string directory = scratch.path.string() + "/";
    const std::string footer = "Phone: %Phone%\n"
                               "Title: %Title%\n"
                               "Dept: %Dept%\n"
                               "Note: %Note%\n"
                               "Mail: %email% at %domain%\n"
                               "Name: %Name%\n"
                               "Price: $%Amount%\n"
                               "Path: \\%Dept%\n"
                               "Motto: %Motto%\n"
                               "Cost: $$5\n"
                               "Ref: $%[&]Amount%\n"
                               "Caps: \\U%Dept%\\E.\n"
                               "Offer: %addon%\n";
    WriteFile(directory + "text-plain.footer", footer);
    WriteFile(directory + "text-html.footer", footer);
    // An add-on is copied as written: none of it is the format's either.
    const std::string addon = "Get $50 off with code \\x41B. $& \\\\ =\xE9\n"
                              "Paths: C:\\new\\table\\t $`$'$1 \\u\\Ux";
    WriteFile(directory + "text-plain.footer.addon", addon);
    WriteFile(directory + "text-html.footer.addon", addon);
    // Long enough that quoted-printable breaks it between "\" and "n".
    const std::string motto = std::string(63, 'm') + "$1\\n$&" + std::string(20, 'm');
    cgp::DataSet values(3);
    values->map["Phone"] = cgp::DataSet("$100 line");
    values->map["Title"] = cgp::DataSet("Ops $& Co");
    values->map["Dept"] = cgp::DataSet("C:\\Share");
    values->map["Note"] = cgp::DataSet("a$`b$'c");
    values->map["email"] = cgp::DataSet("o$car\\x@example.com");
    values->map["domain"] = cgp::DataSet("ex$1.test");
    values->map["Name"] = cgp::DataSet("Jos\xC3\xA9 $1");
    values->map["Amount"] = cgp::DataSet("100");
    values->map["Motto"] = cgp::DataSet(motto);

    const auto rendered = [](const std::string& name, const std::string& mottoLine, const std::string& cost,
                             const std::string& caps, const std::string& offer) {
        return "Phone: $100 line\n"
               "Title: Ops $& Co\n"
               "Dept: C:\\Share\n"
               "Note: a$`b$'c\n"
               "Mail: o$car\\x@example.com at ex$1.test\n"
               "Name: " + name + "\n"
               "Price: $100\n"
               "Path: \\C:\\Share\n"
               "Motto: " + mottoLine + "\n"
               "Cost: " + cost + "\n"
               "Ref: $&100\n"
               "Caps: " + caps + "\n"
               "Offer: " + offer + "\n";
    };
    const std::string qpMotto = std::string(63, 'm') + "$1\\=\nn$&" + std::string(20, 'm');
    // A case change of the footer's own reaches the value after it.
    const std::string upper = "C:\\SHARE.";
    const std::string asWritten = "\\UC:\\Share\\E.";
    const std::string qpAddon = "Get $50 off with code \\x41B. $& \\\\ =3D=E9\n"
                                "Paths: C:\\new\\table\\t $`$'$1 \\u\\Ux";
    const std::string plain = "Content-Type: text/plain; charset=iso-8859-1\n\n";
    const std::string html = "Content-Type: text/html; charset=iso-8859-1\n\n";
    const std::string qp = "Content-Type: text/plain; charset=iso-8859-1\n"
                           "Content-Transfer-Encoding: quoted-printable\n\n";
    const struct {
        const char* name;
        std::string message;  // after the envelope
        std::string expected; // what the new message must hold
    } cases[] = {
        {"plain, at a placeholder", plain + "Hi\nBye %signature%!\n",
         "Bye " + rendered("Jos\xE9 $1", motto, "$5", upper, addon) + "!\n"},
        {"plain, at the end", plain + "Hi\n", "Hi\n\n" + rendered("Jos\xE9 $1", motto, "$$5", asWritten, addon) + "\n"},
        {"HTML, at a placeholder", html + "<p>Hi</p>%signature%\n",
         "<p>Hi</p>" + rendered("Jos&#233; $1", motto, "$5", upper, addon) + "\n"},
        {"HTML, at the end", html + "<p>Hi</p>\n",
         "<p>Hi</p>\n\n" + rendered("Jos&#233; $1", motto, "$$5", asWritten, addon) + "\n"},
        {"quoted-printable, at a placeholder", qp + "Hi\nBye %signature%!\n",
         "Bye " + rendered("Jos=E9 $1", qpMotto, "$5", upper, qpAddon) + "!\n"},
        {"quoted-printable, at the end", qp + "Hi\n",
         "Hi\n\n" + rendered("Jos=E9 $1", qpMotto, "$$5", asWritten, qpAddon) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(ComposeWithFooters(directory, kQueuedEnvelope + c.message, values).message,
                    testing::HasSubstr(c.expected));
    }
}

// A "$" or "\" that the footer leaves open just before a tag stands for
// itself whether the tag has a value or not (an empty setting, no such
// setting, no account): at a placeholder as at the end of a part, also where
// quoted-printable breaks the line right after it. The footer's own "$$" and
// "\\" keep their meaning at a placeholder.
TEST(WriteNewMessage, AnOpenDollarOrBackslashBeforeABlankTagStandsForItself)
{
    zan_test::TempDir scratch;
    const std::string directory = scratch.path.string() + "/";
    // The last line has no line end: the footer ends with the tag.
    const std::string wide(72, 'x');
    const std::string footer = "B $%Empty%&Co\n"
                               "C $%Missing%'x\n"
                               "A \\%Empty%\n"
                               "D $%Empty%%Missing%&\n"
                               "E $$%Empty%&\n"
                               "F \\\\%Empty%n\n"
                               "G $%[&]Empty%`\n"
                               "I $%addon%&\n"
                               + wide + "\\%Empty%y\n"
                               + wide + "$%Missing%&\n"
                               "H \\%Missing%";
    WriteFile(directory + "text-plain.footer", footer);
    WriteFile(directory + "text-html.footer", footer);

    // dollars and backslash are what the footer's own "$$" and "\\" give,
    // softBreak what quoted-printable puts after the 73rd character.
    const auto rendered = [&wide](const std::string& dollars, const std::string& backslash,
                                  const std::string& softBreak) {
        return "B $&Co\n"
               "C $'x\n"
               "A \\\n"
               "D $&\n"
               "E " + dollars + "&\n"
               "F " + backslash + "n\n"
               "G $`\n"
               "I $&\n"
               + wide + "\\" + softBreak + "y\n"
               + wide + "$" + softBreak + "&\n"
               "H \\\n";
    };
    const std::string plain = "Content-Type: text/plain; charset=iso-8859-1\n\n";
    const std::string html = "Content-Type: text/html; charset=iso-8859-1\n\n";
    const std::string qp = "Content-Type: text/plain; charset=iso-8859-1\n"
                           "Content-Transfer-Encoding: quoted-printable\n\n";
    const std::string atPlaceholder = rendered("$", "\\", "");
    const std::string atEnd = rendered("$$", "\\\\", "");
    const struct {
        const char* name;
        std::string message;  // after the envelope
        std::string expected; // what the new message must hold
    } cases[] = {
        {"plain, at a placeholder", plain + "Hi\nBye %signature%!\n", "Bye " + atPlaceholder + "!\n"},
        {"plain, at the end", plain + "Hi\n", "Hi\n\n" + atEnd + "\n"},
        {"HTML, at a placeholder", html + "<p>Hi</p>%signature%\n", "<p>Hi</p>" + atPlaceholder + "\n"},
        {"HTML, at the end", html + "<p>Hi</p>\n", "<p>Hi</p>\n\n" + atEnd + "\n"},
        {"quoted-printable, at a placeholder", qp + "Hi\nBye %signature%!\n",
         "Bye " + rendered("$", "\\", "=\n") + "!\n"},
        {"quoted-printable, at the end", qp + "Hi\n", "Hi\n\n" + rendered("$$", "\\\\", "=\n") + "\n"},
    };
    cgp::DataSet emptySetting(3);
    emptySetting->map["Empty"] = cgp::DataSet("");
    emptySetting->map["Missing"] = cgp::DataSet("");
    const struct {
        const char* name;
        cgp::DataSet values;
    } accounts[] = {
        {"empty settings", emptySetting},
        {"no such settings", cgp::DataSet(3)},
        {"no account", cgp::DataSet()},
    };
    for (const auto& account : accounts) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(account.name) + ", " + c.name);
            EXPECT_THAT(ComposeWithFooters(directory, kQueuedEnvelope + c.message, account.values).message,
                        testing::HasSubstr(c.expected));
        }
    }
}

// At a placeholder the footer is the format of the regular-expression
// library's replace-all, read as replace-all reads it, its odd corners too:
// at every placeholder of the line, with the text around each.
TEST(WriteNewMessage, AtAPlaceholderTheFooterReadsAsReplaceAllReadsIt)
{
    zan_test::TempDir scratch;
    const std::string directory = scratch.path.string() + "/";
    const std::string formats[] = {
        "$$5 per unit", "$ 5 per unit", "${ 1}y", "$-0", "\\x 41", "\\x{" + std::string(40, 'e') + "m",
        "[$`|$&|$']", "$MATCH ${^POSTMATCH}", "\\u$& \\l\\lAB", "a\\nb\\\\c",
    };
    const std::string line = "Hi %signature% and %signature%!";
    WriteFile(directory + "queued.msg", kQueuedEnvelope + "Content-Type: text/plain\n\n" + line + "\n");
    for (const std::string& format : formats) {
        SCOPED_TRACE(format);
        WriteFile(directory + "text-plain.footer", format);
        std::ifstream queued(directory + "queued.msg", std::ios::binary);
        const QueuedEnvelope envelope = ReadQueuedEnvelope(queued);
        PartsByType byType;
        ASSERT_TRUE(AnalyseParts(queued, byType));
        PartsByOffset parts;
        ChooseFooters(byType, directory, envelope.sender, parts);
        std::ostringstream out;
        const cgp::DataSet values(3);
        ASSERT_TRUE(WriteNewMessage(out, {envelope.sender, envelope.recipients, false, queued, parts, values, false}));
        // With the meta-tags off the footer file's one line and its line end.
        EXPECT_THAT(out.str(),
                    testing::EndsWith("\n\n" + boost::regex_replace(line, PlaceholderExpression(), format + "\n")
                                      + "\n\n"));
    }
}

// A footer at a placeholder of a quoted-printable part, with its own "$"
// and "\" sequences and a tag swept over every column of its first line:
// the part holds only characters quoted-printable allows, no line longer
// than 76 characters or ending in a blank or tab, and decodes to what the
// same message gives without quoted-printable, where the placeholder
// follows text on its line and where it starts it, however the line is
// read, with the meta-tags on and off. That holds for the bytes the
// sequences write themselves ("=", controls, bytes above 0x7E, blanks
// before a line end) too.
TEST(WriteNewMessage, AQuotedPrintableFooterAtAPlaceholderKeepsLineLengthAndMeaning)
{
    zan_test::TempDir scratch;
    const std::string directory = scratch.path.string() + "/";
    cgp::DataSet values(3);
    values->map["Tag"] = cgp::DataSet("$1 \\n=\xC3\xA9");
    values->map["Name"] = cgp::DataSet("Alice\t ");
    values->map["Num"] = cgp::DataSet("41");
    const std::string value = "$1 \\n=\xE9";
    const std::string addon = "$1 \\x41\t\n$& \\\\ =\xE9 \\n";
    WriteFile(directory + "text-plain.footer.addon", addon);
    const struct {
        const char* name;
        std::string sequence;    // in the footer file
        std::string writes;      // what the plain part shows for it
        bool usesLine = false;   // reads the text around the placeholder
    } sequences[] = {
        {"a doubled dollar", "$$5 per unit", "$5 per unit"},
        {"a line end", "a\\nb", "a\nb"},
        {"the placeholder", "[$&]", "[%signature%]"},
        {"a doubled backslash", "C:\\\\dir", "C:\\dir"},
        {"sub-expressions", "a$1b${12}c", "abc"},
        {"an escaped byte", "[\\\xE9]", "[\xE9]"},
        {"a hexadecimal escape", "[\\x41]", "[A]"},
        {"a tag", "<%Tag%>", "<" + value + ">"},
        {"an open dollar before a tag", "<$%Tag%>", "<$" + value + ">"},
        {"sequences that end before a tag", "<\\x4%Num%|\\0%Num%|\\x\\c%Num%|\\c\\%Num%|$1%Num%|\\x%none%3D>",
         std::string("<\x04" "41|") + '\0' + "41|xc41|\x1C" "41|41|x3D>"},
        {"the text before the placeholder", "[$`]", "[", true},
        {"the text after the placeholder", "[$']", "[]", true},
        // Bytes that the format writes, where quoted-printable must
        // encode them.
        {"an escaped equals sign before hexadecimal digits", "sum a\\x3D41b", "sum a=41b"},
        {"an equals sign in braces", "a\\x{3d}41b", "a=41b"},
        {"an escaped equals sign", "a\\=41b", "a=41b"},
        {"a byte above 0x7E", "a\\xE9b\\x{ff}", "a\xE9" "b\xFF"},
        {"DEL and NUL", "a\\x7F\\x00b", std::string("a\x7F\0b", 4)},
        {"a carriage return", "a\\rb\\r\\nc", "a\rb\r\nc"},
        {"an escape character", "a\\eb", "a\x1B" "b"},
        {"a bell, a form feed and a vertical tab", "a\\a\\f\\vb", "a\a\f\vb"},
        {"control letters", "a\\cAb\\c=c\\c d\\c\t\te", std::string("a\x01" "b\x1D" "c\0d\t\te", 10)},
        {"octal escapes", "a\\075b\\0351c\\0d", std::string("a=b\xE9" "c\0d", 7)},
        {"a case change before an escaped byte", "a\\u\\x3Db\\l\\E\\xE9c", "a=b\xE9" "c"},
        // Blanks and tabs that a line end written by a sequence follows.
        {"a blank before an escaped line end", "-- \\nAlice", "-- \nAlice"},
        {"a tab before an escaped line end", "a\t\\nb", "a\t\nb"},
        {"an escaped tab before an escaped line end", "a\\t\\nb", "a\t\nb"},
        {"blanks written as escapes before line ends", "a\\x20\\nb\\ \\x0Ac\\040", "a \nb \nc "},
        {"blanks before other escaped line ends", "a \\cJb\t\\012c \\x{a}d", "a \nb\t\nc \nd"},
        {"a blank before an escaped end of the footer line", "a \\\nb", "a \nb"},
        {"a blank before a case change and a line end", "a \\E\\L\\nb", "a \nb"},
        {"a case change of a tab before a line end", "a\\l\t\\nb\\u \\n", "a\t\nb \n"},
        {"a blank before a case change of the footer line's end", "a\\x20\\u\nb", "a \nb"},
        {"a blank before a blank tag and a line end", "a %none%\\nb", "a \nb"},
        {"a value's blanks before a line end", "%Name%\\nb", "Alice\t \nb"},
        {"a blank before empty text of the line and a line end", "a $'\\nb", "a \nb", true},
        {"an add-on, copied as written", "<%addon%>", "<" + addon + ">"},
    };
    const struct {
        const char* name;
        std::string line;
    } placements[] = {
        {"after text", "Best regards, %signature%"},
        {"at a line start", "%signature%"},
    };
    const std::string plain = "Content-Type: text/plain; charset=iso-8859-1\n\n";
    const std::string qp = "Content-Type: text/plain; charset=iso-8859-1\n"
                           "Content-Transfer-Encoding: quoted-printable\n\n";
    const auto compose = [&directory, &values](const std::string& message, size_t pieceSize, bool metaTags) {
        std::ifstream queued(directory + message, std::ios::binary);
        const QueuedEnvelope envelope = ReadQueuedEnvelope(queued);
        PartsByType byType;
        EXPECT_TRUE(AnalyseParts(queued, byType, pieceSize));
        PartsByOffset parts;
        ChooseFooters(byType, directory, envelope.sender, parts);
        std::ostringstream out;
        EXPECT_TRUE(WriteNewMessage(out, {envelope.sender, envelope.recipients, false, queued, parts, values,
                                          metaTags, pieceSize}));
        // The body: what follows the header block.
        return out.str().substr(out.str().find("\n\n") + 2);
    };
    for (const auto& placement : placements) {
        WriteFile(directory + "plain.msg", kQueuedEnvelope + plain + "Hi\n" + placement.line + "\n");
        WriteFile(directory + "qp.msg", kQueuedEnvelope + qp + "Hi\n" + placement.line + "\n");
        for (const auto& s : sequences) {
            for (size_t column = 0; column <= 80; ++column) {
                SCOPED_TRACE(std::string(placement.name) + ", " + s.name + " at column " + std::to_string(column));
                WriteFile(directory + "text-plain.footer",
                          std::string(column, 'f') + s.sequence + " end\nsecond line\n");
                const std::string withTags = compose("plain.msg", kLinePiece, true);
                ASSERT_THAT(withTags, testing::HasSubstr(std::string(column, 'f') + s.writes));
                // A line longer than a piece is read piece by piece; with the
                // meta-tags off the whole footer is the format's.
                const struct {
                    size_t piece;
                    bool metaTags;
                } readings[] = {{kLinePiece, true}, {8, true}, {kLinePiece, false}};
                for (const auto& reading : readings) {
                    if (reading.piece != kLinePiece && s.usesLine)
                        continue;
                    const std::string expected
                        = reading.metaTags ? withTags : compose("plain.msg", kLinePiece, false);
                    const std::string encoded = compose("qp.msg", reading.piece, reading.metaTags);
                    std::istringstream lines(encoded);
                    for (std::string line; std::getline(lines, line);) {
                        ASSERT_LE(line.size(), 76u) << line;
                        ASSERT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << encoded;
                        ASSERT_TRUE(std::all_of(line.cbegin(), line.cend(),
                                                [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); }))
                            << encoded;
                    }
                    std::string decoded;
                    ASSERT_TRUE(DecodeQuotedPrintable(encoded, decoded)) << encoded;
                    ASSERT_EQ(decoded, expected) << encoded;
                }
            }
        }
    }
}

// A quoted-printable text may end in a soft break ("=" at the end of its
// last line, blanks and tabs after it being padding): the footer at the
// part's end must not continue that line, while every other part ends as
// it did. Read whole, in pieces shorter than the lines, and through small
// and large read buffers.
TEST(WriteNewMessage, AFooterAfterASoftBreakStartsALineOfItsOwn)
{
    zan_test::TempDir scratch;
    const std::string directory = scratch.path.string() + "/";
    // Without a final line end the footer renders alike with the meta-tags
    // on and off.
    WriteFile(directory + "text-plain.footer", "-- \nAlice");
    WriteFile(directory + "text-html.footer", "-- \nAlice");
    const std::string alternative = "Content-Type: multipart/alternative; boundary=\"alt\"\n\n";
    const std::string qpPlain = "--alt\nContent-Type: text/plain; charset=utf-8\n"
                                "Content-Transfer-Encoding: quoted-printable\n\n";
    const std::string qpHtml = "--alt\nContent-Type: text/html; charset=utf-8\n"
                               "Content-Transfer-Encoding: quoted-printable\n\n";
    const std::string html = "--alt\nContent-Type: text/html; charset=utf-8\n\n<p>Hi</p>\n";
    const std::string single = "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n";
    const std::string broken(75, 'A');
    std::string longText;
    for (int i = 0; i < 1000; ++i)
        longText += "A line of text, one of many=\n that make the part long.\n";
    const auto crlf = [](std::string text) {
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
            text.insert(at, "\r");
        return text;
    };
    const struct {
        const char* name;
        std::string message;   // after the envelope
        std::string expected;  // what the new message holds at the part's end
        std::string lastLine;  // decoded, for a quoted-printable part whose footer follows it
    } cases[] = {
        {"plain text", alternative + qpPlain + "Hi Bob,\nSee you soon=\n" + html + "--alt--\n",
         "Hi Bob,\nSee you soon=\n\n--=20\nAlice\n\n--alt\n", "See you soon"},
        {"HTML", alternative + qpHtml + "<p>Hi Bob,</p>\n<p>See you soon</p>=\n--alt--\n",
         "<p>See you soon</p>=\n\n--=20\nAlice\n\n--alt--\n", "<p>See you soon</p>"},
        {"a line broken at its end", alternative + qpPlain + broken + "=\nBB=\n--alt--\n",
         broken + "=\nBB=\n\n--=20\nAlice\n\n--alt--\n", broken + "BB"},
        {"CR LF", crlf(alternative + qpPlain + "Hi Bob,\nSee you soon=\n" + html + "--alt--\n"),
         "Hi Bob,\nSee you soon=\n\n--=20\nAlice\n\n--alt\n", "See you soon"},
        // Copied in one piece with the lines before it.
        {"a long text", alternative + qpPlain + longText + "See you soon=\n--alt--\n",
         "\nSee you soon=\n\n--=20\nAlice\n\n--alt--\n", "See you soon"},
        {"padding after the equals sign", alternative + qpPlain + "See you soon= \t\n--alt--\n",
         "See you soon= \t\n\n--=20\nAlice\n\n--alt--\n", "See you soon"},
        {"a single part without a final line end", single + "Hi Bob,\nHello=",
         "Hi Bob,\nHello=\n\n--=20\nAlice\n\n", "Hello"},
        // As before: the message's last read is an empty line.
        {"a single part with a final line end", single + "Hi Bob,\nHello=\n",
         "Hi Bob,\nHello=\n\n--=20\nAlice\n\n", "Hello"},
        {"a hard line end", alternative + qpPlain + "See you =\nsoon.\n--alt--\n",
         "See you =\nsoon.\n--=20\nAlice\n\n--alt--\n", "See you soon."},
        // Not quoted-printable: the "=" is text.
        {"an 8bit part", alternative + "--alt\nContent-Type: text/plain\n\nSee you soon=\n--alt--\n",
         "See you soon=\n-- \nAlice\n\n--alt--\n", ""},
        // The footer takes the placeholder's place as written.
        {"a placeholder", alternative + qpPlain + "See you soon=\n%signature%\n--alt--\n",
         "See you soon=\n--=20\nAlice\n\n--alt--\n", ""},
    };
    const struct {
        size_t buffer;  // 0: the stream's own
        size_t piece;
    } readings[] = {{0, kLinePiece}, {3, kLinePiece}, {1 << 17, kLinePiece}, {0, 8}, {2, 1}};
    // Decoders drop blanks and tabs at a line's end as transport padding.
    const auto withoutPadding = [](const std::string& text) {
        std::string out;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            out += line.substr(0, line.find_last_not_of(" \t") + 1) + "\n";
        return out;
    };
    const cgp::DataSet values(3);
    for (const auto& c : cases) {
        WriteFile(directory + "queued.msg", kQueuedEnvelope + c.message);
        for (const auto& reading : readings) {
            for (const bool metaTags : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(reading.buffer) + ", piece "
                             + std::to_string(reading.piece) + (metaTags ? ", meta-tags on" : ""));
                std::vector<char> storage(reading.buffer);
                std::ifstream queued;
                if (reading.buffer != 0)
                    queued.rdbuf()->pubsetbuf(storage.data(), static_cast<std::streamsize>(reading.buffer));
                queued.open(directory + "queued.msg", std::ios::binary);
                const QueuedEnvelope envelope = ReadQueuedEnvelope(queued);
                PartsByType byType;
                ASSERT_TRUE(AnalyseParts(queued, byType, reading.piece));
                PartsByOffset parts;
                ChooseFooters(byType, directory, envelope.sender, parts);
                std::ostringstream out;
                ASSERT_TRUE(WriteNewMessage(out, {envelope.sender, envelope.recipients, false, queued, parts,
                                                  values, metaTags, reading.piece}));
                const std::string composed = out.str();
                EXPECT_THAT(composed, testing::HasSubstr(c.expected));
                if (c.lastLine.empty())
                    continue;
                // The quoted-printable part, footer included, up to the
                // line end before its boundary line.
                const std::string encoding = "quoted-printable\n\n";
                const size_t start = composed.find(encoding) + encoding.size();
                const std::string part = composed.substr(start, composed.find("\n--alt", start) - start);
                std::string decoded;
                ASSERT_TRUE(DecodeQuotedPrintable(withoutPadding(part), decoded)) << part;
                EXPECT_THAT("\n" + decoded, testing::HasSubstr("\n" + c.lastLine + "\n-- \nAlice\n")) << part;
            }
        }
    }
}

// Makes path a regular file that cannot be opened for reading, by root
// too: a link to a kernel setting that may only be written. False where
// there is none.
bool MakeUnreadable(const std::string& path)
{
    std::filesystem::create_symlink("/proc/sys/vm/drop_caches", path);
    return std::filesystem::is_regular_file(path) && !std::ifstream(path).is_open();
}

// A footer file, or its ".local" or ".addon" companion, that is there but
// does not open leaves its part as it is (the add-on: its tag blank) and
// says so, naming the file and the reason. No add-on file is no error.
TEST(WriteNewMessage, AFooterFileThatCannotBeReadIsLogged)
{
    const std::string message = kQueuedEnvelope + "Content-Type: text/plain\n\nHi\nBye %signature%!\n";
    // The last read of the queued file gives an empty line.
    const std::string unchanged = "Hi\nBye %signature%!\n\n";
    const std::string withoutAddon = "Hi\nBye -- Ann\n[]\n!\n\n";
    cgp::DataSet values(3);
    values->map["name"] = cgp::DataSet("Ann");
    // What becomes of the file between the choice and the composition.
    enum class Change { Unreadable, Removed, Directory };
    const struct {
        const char* name;
        const char* file;
        Change change;
        bool local;
        const char* reason;  // of the log line; none when null
        std::string expected;
    } cases[] = {
        {"an unreadable footer", "text-plain.footer", Change::Unreadable, false, "Permission denied", unchanged},
        {"a footer gone", "text-plain.footer", Change::Removed, false, "No such file or directory", unchanged},
        {"a directory for the footer", "text-plain.footer", Change::Directory, false, "Not a regular file",
         unchanged},
        {"an unreadable local variant", "text-plain.footer.local", Change::Unreadable, true, "Permission denied",
         unchanged},
        {"an unreadable add-on", "text-plain.footer.addon", Change::Unreadable, false, "Permission denied",
         withoutAddon},
        {"no add-on", "text-plain.footer.addon", Change::Removed, false, nullptr, withoutAddon},
        {"a directory for the add-on", "text-plain.footer.addon", Change::Directory, false, nullptr, withoutAddon},
    };
    std::string notMade;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zan_test::TempDir scratch;
        const std::string directory = scratch.path.string() + "/";
        const std::string footer = directory + "text-plain.footer";
        const std::string changed = directory + c.file;
        WriteFile(footer, "-- %name%\n[%addon%]\n");
        WriteFile(footer + ".local", "local\n");
        WriteFile(footer + ".addon", "added");
        bool made = true;
        const Composed composed = ComposeWithFooters(directory, message, values, c.local, [&] {
            std::filesystem::remove(changed);
            if (c.change == Change::Unreadable)
                made = MakeUnreadable(changed);
            else if (c.change == Change::Directory)
                std::filesystem::create_directory(changed);
        });
        if (!made) {
            notMade += std::string(" ") + c.name + ";";
            continue;
        }
        EXPECT_THAT(composed.message, testing::EndsWith(c.expected));
        EXPECT_EQ(composed.log,
                  c.reason ? "* Error: Unable to read footer file " + changed + ": " + c.reason + "\n" : "");
    }
    if (!notMade.empty())
        GTEST_SKIP() << "no file here that cannot be read, not run:" << notMade;
}

// A random queued message: nested containers, placeholders, every line end,
// lines beginning with "-", bodies long enough to cross buffer refills.
std::string RandomMessage(std::mt19937& random)
{
    const char* ends[] = {"\n", "\n", "\n", "\r\n", "\r", "\n\r"};
    const std::string bodies[] = {"plain text", "", "%signature%", "a %signature% b $$ $&", "-- ",
                                  "--not-a-boundary", "=E9 caf=", "%signatur%e",
                                  std::string(150, 'p') + "%signature%" + std::string(40, 'q') + "%signature%",
                                  std::string(300, 'w')};
    std::string text = "P I 000000 <x@example.org>\nR W 000000 <ann@example.net>\n\n";
    auto line = [&](const std::string& content) { text += content + ends[random() % 6]; };
    line("Subject: random " + std::string(random() % 200, 's'));
    line("Content-Type: multipart/mixed; name=\"" + std::string(random() % 100, 'n') + "\"; boundary=\"outer\"");
    line("");
    for (int part = 0, parts = 1 + static_cast<int>(random() % 3); part < parts; ++part) {
        line("--outer");
        const bool alternative = random() % 3 == 0;
        line(alternative ? "Content-Type: multipart/alternative; boundary=inner"
                         : (random() % 2 ? "Content-Type: text/plain" : "Content-Type: text/html"));
        if (random() % 3 == 0)
            line("Content-Transfer-Encoding: quoted-printable");
        line("");
        const int subparts = alternative ? 2 : 1;
        for (int sub = 0; sub < subparts; ++sub) {
            if (alternative) {
                line("--inner");
                line(sub == 0 ? "Content-Type: text/plain" : "Content-Type: text/html");
                line("");
            }
            const int lines = random() % 4 == 0 ? 200 + static_cast<int>(random() % 200) : static_cast<int>(random() % 20);
            for (int i = 0; i < lines; ++i)
                line(random() % 8 == 0 ? bodies[random() % 10] : std::string(random() % 100, 'a' + random() % 26));
        }
        if (alternative)
            line("--inner--");
    }
    line(random() % 2 ? "--outer--" : "--outer-- ");
    if (random() % 2)
        text += "epilogue";
    return text;
}

// Analysis and composition read the message straight from the stream's
// buffer where they can, and long lines in pieces: the result must not
// depend on how it is buffered nor on where pieces end (in a placeholder,
// between the two characters of a line end, in a boundary line).
TEST(WriteNewMessage, SameOutputWhateverTheReadBufferAndPieceSize)
{
    zan_test::TempDir dir;
    const std::string path = dir.path.string() + "/message";
    std::mt19937 random(42);
    const cgp::DataSet values(3);
    const struct {
        size_t buffer; // 0: the stream's own
        size_t piece;
    } readings[] = {{2, kLinePiece}, {5, kLinePiece}, {64, kLinePiece}, {4096, kLinePiece}, {0, kLinePiece},
                    {0, 1}, {3, 2}, {64, 7}, {0, 16}};
    for (int round = 0; round < 40; ++round) {
        std::ofstream(path, std::ios::binary) << RandomMessage(random);
        std::string first;
        for (const auto& reading : readings) {
            SCOPED_TRACE("round " + std::to_string(round) + ", buffer " + std::to_string(reading.buffer)
                         + ", piece " + std::to_string(reading.piece));
            std::vector<char> storage(reading.buffer);
            std::ifstream message;
            if (reading.buffer != 0)
                message.rdbuf()->pubsetbuf(storage.data(), static_cast<std::streamsize>(reading.buffer));
            message.open(path, std::ios::binary);
            const QueuedEnvelope envelope = ReadQueuedEnvelope(message);
            PartsByType byType;
            AnalyseParts(message, byType, reading.piece);
            PartsByOffset parts;
            ChooseFooters(byType, kDir + "footers/", envelope.sender, parts);
            std::ostringstream out;
            EXPECT_TRUE(WriteNewMessage(out, {envelope.sender, envelope.recipients, false, message, parts,
                                              values, false, reading.piece}));
            if (first.empty())
                first = out.str();
            else
                EXPECT_EQ(out.str(), first);
        }
    }
}

// Runs in a scratch server base directory and returns to the old one.
class PendingSubmissionsTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_base.path.string());
    }
    void TearDown() override { std::filesystem::current_path(m_previous); }

    static std::vector<std::string> Submitted()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator("Submitted"))
            names.push_back(entry.path().extension());
        return names;
    }

    bool ComposeOne(PendingSubmissions& pending)
    {
        m_message.close();
        m_message.clear();
        m_message.open(kDir + "single-final-newline.in", std::ios::binary);
        return pending.Compose({m_sender, m_recipients, false, m_message, m_parts, m_values, false});
    }

    zan_test::TempDir m_base;
    std::filesystem::path m_previous;
    std::ifstream m_message;
    const zan::string m_sender = "a@b.c";
    const std::set<zan::string> m_recipients = {"d@e.f"};
    const PartsByOffset m_parts;
    const cgp::DataSet m_values{3};
};

TEST_F(PendingSubmissionsTest, NothingIsSubmittedBeforeEveryMessageIsWritten)
{
    std::filesystem::create_directory("Submitted");
    {
        PendingSubmissions pending;
        ASSERT_TRUE(ComposeOne(pending));
        ASSERT_TRUE(ComposeOne(pending));
        EXPECT_EQ(Submitted(), (std::vector<std::string>{".tmp", ".tmp"}));
    }
    EXPECT_TRUE(Submitted().empty()) << "uncommitted messages are removed";

    testing::internal::CaptureStdout();
    {
        PendingSubmissions pending;
        ASSERT_TRUE(ComposeOne(pending));
        ASSERT_TRUE(ComposeOne(pending));
        EXPECT_TRUE(pending.CommitAll());
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "* Creating a new message with the footer(s)\n"
              "* Creating a new message with the footer(s)\n"
              "* Submitting new message and discarding original\n"
              "* Submitting new message and discarding original\n");
    EXPECT_EQ(Submitted(), (std::vector<std::string>{".sub", ".sub"}));
}

TEST_F(PendingSubmissionsTest, AMessageThatCannotBeCreatedIsReported)
{
    testing::internal::CaptureStdout();
    PendingSubmissions pending;
    EXPECT_FALSE(ComposeOne(pending));
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::HasSubstr("* Error: Unable to write a new message in Submitted/"));
    EXPECT_TRUE(pending.CommitAll()) << "nothing to commit";
    EXPECT_FALSE(std::filesystem::exists("Submitted"));
}

// The server drops the queued message on DISCARD, so that answer needs
// the new message's name on disk: a "Submitted/" that cannot be opened for
// the flush is found before the hand-over, and a flush failing after the
// rename is logged like any failed commit and answered OK (at worst a
// duplicate, never a loss); a file system that cannot flush directories
// does not keep every message from its footer.
TEST_F(PendingSubmissionsTest, NoDiscardWithoutAFlushedSubmittedDirectory)
{
    std::filesystem::create_directory("Submitted");
    // The filter's own directory is the working one here: its footers too.
    std::filesystem::copy_file(TEST_DATA_DIR "/app/e2e/footers/text-plain.footer", "text-plain.footer");
    std::filesystem::copy_file(TEST_DATA_DIR "/app/e2e/plain-final-newline.in", "queued.msg");
    using Step = filter_test::FailingDirectorySync::Step;
    const std::vector<std::string> discarded = {"* Submitting new message and discarding original",
                                                "* [7] Discarding message", "7 DISCARD"};
    const std::vector<std::string> accepted = {"* Submitting new message and discarding original",
                                               "* Error: Unable to submit the new message",
                                               "* [7] Accepting message", "7 OK"};
    const struct {
        const char* name;
        std::optional<std::pair<Step, int>> failure;
        std::vector<std::string> ends;  // the last log lines and the reply
        std::vector<std::string> submitted;
    } cases[] = {
        {"healthy", std::nullopt, discarded, {".sub"}},
        {"unreadable directory", std::pair{Step::Open, EACCES}, accepted, {}},
        {"failing disk", std::pair{Step::Sync, EIO}, accepted, {".sub"}},
        {"no directory flush on this file system", std::pair{Step::Sync, EINVAL}, discarded, {".sub"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<filter_test::FailingDirectorySync> failing;
        if (c.failure)
            failing.emplace(c.failure->first, c.failure->second);
        Quillmate filter;
        testing::internal::CaptureStdout();
        filter.ProcessRequest(7, "file", "queued.msg");
        std::istringstream output(testing::internal::GetCapturedStdout());
        std::vector<std::string> lines;
        for (std::string line; std::getline(output, line);)
            lines.push_back(line);
        ASSERT_GE(lines.size(), c.ends.size());
        const std::vector<std::string> ends(lines.end() - static_cast<std::ptrdiff_t>(c.ends.size()), lines.end());
        for (size_t i = 0; i < ends.size(); ++i)
            EXPECT_THAT(ends[i], testing::StartsWith(c.ends[i]));
        // No ".tmp" is left; once renamed the file is the server's.
        EXPECT_EQ(Submitted(), c.submitted);
        std::filesystem::remove_all("Submitted");
        std::filesystem::create_directory("Submitted");
    }
}

} // namespace
