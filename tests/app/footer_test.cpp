/*
 * These tests exercise footer rendering. LoadFooter writes one footer line to a stream, replacing
 * %tag% placeholders from a dictionary, and reports whether a line end should follow.
 * FormatSequences finds replacement-format escapes in footer text that would be expanded against a
 * placeholder match. DecodeUtf8 converts UTF-8 to Latin-1 or to HTML numeric references. The
 * fixture fills a dictionary with sample values and keeps footer and add-on files in a scratch
 * directory. Render passes LoadFooter a footer path relative to that directory and returns both
 * the text and the line-end flag.
 */
#include "app/footer.h"

#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/scratch.h"

#include "app/mime.h"

namespace {

namespace fs = std::filesystem;

class LoadFooterTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The sample values include two-byte UTF-8 (é), a three-byte euro sign that Latin-1 can't
        // hold, an empty string, and a value built from 3 rather than text, whose tag renders
        // blank.
        m_values->map["name"] = cgp::DataSet("Bob");
        m_values->map["fullname"] = cgp::DataSet("Jos\xC3\xA9");
        m_values->map["currency"] = cgp::DataSet("5 \xE2\x82\xAC");
        // Upper-case ADDON is an ordinary value, while lower-case addon names the add-on file next
        // to the footer; the cases show the two are kept apart.
        m_values->map["ADDON"] = cgp::DataSet("upper");
        m_values->map["empty"] = cgp::DataSet("");
        m_values->map["nested"] = cgp::DataSet(3);
    }

    void Write(const std::string& name, const std::string& text)
    {
        WriteFile(m_dir + "/" + name, text);
    }

    struct Rendered {
        std::string text;
        bool lineEnd;
    };
    // Render defaults to a plain footer, a non-UTF-8 target, meta-tags on and the fixture's
    // dictionary. The values parameter lets a test substitute another DataSet.
    Rendered Render(const std::string& line, const std::string& footer = "text-plain.footer",
                    bool utf8 = false, bool metaTags = true, const cgp::DataSet* values = nullptr)
    {
        std::ostringstream out;
        const bool lineEnd =
            LoadFooter(line, values ? *values : m_values, out, m_dir + "/" + footer, utf8, metaTags);
        return {out.str(), lineEnd};
    }

    zan_test::TempDir m_scratch;
    const std::string m_dir = m_scratch.path.string();
    cgp::DataSet m_values{3};
};

TEST_F(LoadFooterTest, RendersLinesAndTags)
{
    // An HTML line is dropped as well when all that is left is <BR>. "x%phone%<br>" keeps its line
    // because text remains. Tags with a hyphen, tags without a closing percent and doubled
    // percents around a tag are written as they stand. The euro sign disappears in Latin-1 but
    // becomes &#8364; in HTML.
    const struct {
        const char* line;
        const char* footer;
        bool utf8;
        bool metaTags;
        std::string text;
        bool lineEnd;
    } cases[] = {
        // Meta-tags off: every line is copied, an empty one too.
        {"Hello %name%", "text-plain.footer", false, false, "Hello %name%", true},
        {"", "text-plain.footer", false, false, "", true},
        // Blank tags vanish with prefix, suffix and, alone, their line end.
        {"", "text-plain.footer", false, true, "", false},
        {"%[Tel: ]phone%", "text-plain.footer", false, true, "", false},
        {"Tel: %phone%", "text-plain.footer", false, true, "Tel: ", true},
        {"%[Tel: ]phone%<br>", "text-html.footer", false, true, "", false},
        {"%phone%%empty%%nested% <BR>", "text-html.footer", false, true, " <BR>", true},
        {"%phone%<BR>", "text-html.footer", false, true, "", false},
        {"x%phone%<br>", "text-html.footer", false, true, "x<br>", true},
        {"%[Hi ]name[!]% and %[(]name[)]%", "text-plain.footer", false, true, "Hi Bob! and (Bob)", true},
        {"%[]name[]%", "text-plain.footer", false, true, "Bob", true},
        {"%first-name%", "text-plain.footer", false, true, "%first-name%", true},
        {"%%name%%", "text-plain.footer", false, true, "%Bob%", true},
        {"%ADDON%", "text-plain.footer", false, true, "upper", true},
        {"%name", "text-plain.footer", false, true, "%name", true},
        // Values in UTF-8 go into other charsets as Latin-1 or references.
        {"%fullname%", "text-plain.footer", false, true, "Jos\xE9", true},
        {"%fullname%", "text-html.footer", false, true, "Jos&#233;", true},
        {"%fullname%", "text-html.footer", true, true, "Jos\xC3\xA9", true},
        {"%fullname%", "text-plain.footer", true, true, "Jos\xC3\xA9", true},
        {"%currency%", "text-plain.footer", false, true, "5 ", true},
        {"%currency%", "text-html.footer", false, true, "5 &#8364;", true},
        // HTML mode is decided by the whole path, letter case aside.
        {"%fullname%", "Site-HTML/text-plain.footer", false, true, "Jos&#233;", true},
    };
    // Site-HTML must exist so that the last case's footer path names a real directory.
    fs::create_directory(m_dir + "/Site-HTML");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " in " + c.footer);
        const Rendered r = Render(c.line, c.footer, c.utf8, c.metaTags);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.lineEnd, c.lineEnd);
    }
}

TEST_F(LoadFooterTest, ValuesThatAreNoDictionaryLeaveTagsBlank)
{
    // Neither a plain string nor a default-constructed DataSet is a dictionary. Each tag therefore
    // renders blank, leaving both surrounding spaces: "A  B".
    const cgp::DataSet text("Bob");
    const cgp::DataSet null;
    for (const cgp::DataSet* values : {&text, &null}) {
        const Rendered r = Render("A %name% B", "text-plain.footer", false, true, values);
        EXPECT_EQ(r.text, "A  B");
    }
}

TEST_F(LoadFooterTest, AddonFileIsCopiedVerbatim)
{
    // The add-on file is copied without tag expansion, with CRLF turned into LF. The prefix and
    // suffix written in the tag are never emitted around it.
    Write("text-plain.footer.addon", "a %name%\r\nb\n");
    Rendered r = Render("%[never]addon[shown]%");
    EXPECT_EQ(r.text, "a %name%\nb\n");
    EXPECT_TRUE(r.lineEnd);

    Write("text-plain.footer.addon", "");
    r = Render("%addon%");
    EXPECT_EQ(r.text, "");
    EXPECT_TRUE(r.lineEnd) << "an empty add-on still counts as written";

    // Without the file, a line holding only the tag writes nothing and reports no line end.
    // Surrounding text such as "Extra: " is still kept.
    fs::remove(m_dir + "/text-plain.footer.addon");
    r = Render("%addon%");
    EXPECT_EQ(r.text, "");
    EXPECT_FALSE(r.lineEnd);
    r = Render("Extra: %addon%");
    EXPECT_EQ(r.text, "Extra: ");

    // A directory under the add-on's name counts as a missing add-on.
    fs::create_directory(m_dir + "/text-plain.footer.addon");
    EXPECT_FALSE(Render("%addon%").lineEnd) << "a directory is no add-on file";
}

// The footer's own sequences as the placeholder's format reads them, each
// with what it writes when that is longer than itself; none reaches into a
// tag or a value.
TEST(FormatSequences, FindsTheFormatsOwnSequences)
{
    // FormatSequences needs a real match, so one is made from a sample line. Written lengths
    // follow from it: $& and $0 give "%signature%" (11), and $` gives "Best regards, " (14). $'
    // gives "!", which is not longer than itself, so 0 is recorded.
    const std::string line = "Best regards, %signature%!";
    boost::smatch match;
    ASSERT_TRUE(boost::regex_search(line, match, PlaceholderExpression()));
    using Found = std::vector<std::pair<std::string, size_t>>;
    const struct {
        std::string text;
        // The pairs mark tag and value positions in text, and no sequence may span them. In
        // "x$1$2y" the mark at 3 falls between $1 and $2, so both are found. In "a$b\\c" the marks
        // at 2 and 4 split $b and \c, so neither is found.
        std::vector<std::pair<size_t, size_t>> values;  // tags and values in text
        Found sequences;
    } cases[] = {
        {"$$5 per unit", {}, {{"$$", 0}}},
        {"[$&] [$`] [$'] [$0]", {}, {{"$&", 11}, {"$`", 14}, {"$'", 0}, {"$0", 11}}},
        {"$12x ${12} ${12 $x $", {}, {{"$12", 0}, {"${12}", 0}}},
        {"$MATCH ${^PREMATCH} $+ $+{name} ${^}", {}, {{"$MATCH", 11}, {"${^PREMATCH}", 14}, {"$+", 0}, {"$+{name}", 0}}},
        {"C:\\\\dir a\\nb \\$1 \\", {}, {{"\\\\", 0}, {"\\n", 0}, {"\\$", 0}}},
        {"\\x41 \\x{263A} \\x{ \\cM \\0123 \\08", {},
         {{"\\x41", 0}, {"\\x{263A}", 0}, {"\\x{", 0}, {"\\cM", 0}, {"\\0123", 0}, {"\\0", 0}}},
        {"\\ux \\u\\l\\x41 \\u$& \\u", {}, {{"\\ux", 0}, {"\\u\\l\\x41", 0}, {"\\u$&", 11}, {"\\u", 0}}},
        {"a$b\\c", {{2, 2}, {4, 4}}, {}},
        {"a$$b", {{1, 3}}, {}},
        {"x$1$2y", {{3, 3}}, {{"$1", 0}, {"$2", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FooterText footer{c.text, c.values};
        Found found;
        // run.first and run.second are offsets into the text, so the substring shows the reported
        // sequence itself.
        for (const UnbreakableRun& run : FormatSequences(footer, match))
            found.emplace_back(c.text.substr(run.first, run.second - run.first), run.written);
        EXPECT_EQ(found, c.sequences);
    }
}

// Plain mode writes code points up to 255 as single bytes and drops larger ones; HTML mode writes
// every non-ASCII code point as &#N;. The broken inputs are traced from the bits. 0xBF alone gives
// its low 6 bits, 63 ('?'). E2 82 gives (0x2<<6)|0x02 = 130. C3 followed by '(' gives
// (0x03<<6)|(0x28&0x3F) = 232. The FE FF bytes vanish in both modes.
TEST(DecodeUtf8, ConvertsForLatin1AndHtml)
{
    const struct {
        std::string text;
        std::string plain;
        std::string html;
    } cases[] = {
        {"plain <&> ascii", "plain <&> ascii", "plain <&> ascii"},
        {"\xC3\xA9t\xC3\xA9", "\xE9t\xE9", "&#233;t&#233;"},
        {"\xC2\xA0", "\xA0", "&#160;"},
        {"\xE2\x82\xAC", "", "&#8364;"},
        {"\xF0\x9F\x98\x80!", "!", "&#128512;!"},
        {"\xFE\xFFx", "x", "x"},
        {"\xBFx", "?x", "&#63;x"},           // a stray continuation byte: its low 6 bits
        {"\xE2\x82", "\x82", "&#130;"},      // cut short by the end of the text
        {"\xC3(", "\xE8", "&#232;"},          // the next byte is taken whatever it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeUtf8(c.text, false), c.plain);
        EXPECT_EQ(DecodeUtf8(c.text, true), c.html);
    }
}

} // namespace
