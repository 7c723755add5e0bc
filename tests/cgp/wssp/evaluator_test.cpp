/*
 * Checks how the page evaluator computes single substitution expressions. Each expression is
 * wrapped in %% markers and loaded as a page. Its substitution node is then evaluated against a
 * frame built from a data set, and the resulting text and type are compared with the expected
 * pair. The cases cover names, built-in calls, operators, the escaping and date prefixes in UTC
 * and in set host zones, loop-local entries, include arguments, the parent fallback of members,
 * and the bounds on nesting. Some tests render whole pages, since escaping must hold across
 * neighbouring substitutions and page text.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <sstream>
#include <string>

#include "cgp/data/dataset.h"
#include "cgp/wssp/frame.h"
#include "cgp/wssp/page_tokens.h"
#include "cgp/wssp/wssp_page.h"
#include "tests/cgp/wssp/page_text.h"
#include "tests/cgp/wssp/zone_scope.h"

namespace {

using cgp::DataSet;
using cgp::WSSPPage;
using zan_test::PagePtr;

// The value's text and type code; by the cases below, 0 is null, 1 a string, 2 an array and 3 a
// dictionary, while -1 marks a page that failed to load.
struct Result {
    std::string text;
    int type;
};

// The value of "%%<expression>%%" in the frame.
Result Evaluate(const std::string& expression, WSSPPage::Frame& frame)
{
    // A page that does not load yields a result no case expects, so the case fails on its text
    // rather than crashing on a null page.
    PagePtr page = zan_test::LoadPage("%%" + expression + "%%");
    if (!page)
        return {"(does not load)", -1};
    // The substitution sits two levels below the page root; at() throws instead of reading past an
    // unexpected tree shape.
    const WSSPPage* substitution = page->children.at(0)->children.at(0);
    DataSet value = WSSPPage::Evaluate(substitution, frame);
    return {value->value, value->type};
}

// Data shared by most tests: time is 983970309, 2001-03-07 13:05:09 UTC; big needs more than 32
// bits; markup holds every character HTML escaping touches.
const char* const kData = R"({
  x = Abc; y = aBC; z = Abcd; yes = YES; no = NO; empty = "";
  list = (one, two, three);
  dict = {one = 1; two = 2;};
  names = {Abc = Translated;};
  block = [AQID];
  session = {username = Joe; Mixed = Case;};
  time = 983970309;
  big = 99999999999;
  markup = "a<b & \"c\"";
})";

// One expected outcome: the expression inside the markers, the text it should give and its type
// code.
struct Case {
    const char* expression;
    const char* text;
    int type;
};

// Each failure is tagged with its expression, so one failing case does not hide which of the
// table's entries it was.
void ExpectAll(const Case* begin, const Case* end, WSSPPage::Frame& frame)
{
    for (const Case* c = begin; c != end; ++c) {
        Result result = Evaluate(c->expression, frame);
        EXPECT_EQ(result.text, c->text) << c->expression;
        EXPECT_EQ(result.type, c->type) << c->expression;
    }
}

// The type shows what each call builds: EXISTS answers null (0) while NOT and EQUALS answer
// strings (1), and the loop calls outside a loop still answer empty strings.
TEST(Evaluate, NamesCallsAndOperators)
{
    const Case cases[] = {
        {"x", "Abc", 1},
        {"missing", "", 0},
        // EXISTS answers with a null value, so it never exists itself.
        {"EXISTS(x)", "YES", 0},
        {"EXISTS(missing)", "NO", 0},
        {"EXISTS(EXISTS(x))", "NO", 0},
        {"DOESNOTEXIST(missing)", "YES", 0},
        {"NOT(no)", "YES", 1},
        {"NOT(x)", "NO", 1},
        {"NOT(missing)", "YES", 1},
        {"EQUALS(x AND \"Abc\")", "YES", 1},
        {"EQUALS(x AND y)", "NO", 1},
        {"EQUALSNOCASE(x AND y)", "YES", 1},
        {"EQUALSNOCASE(x AND z)", "NO", 1},
        {"CHECKED(yes)", "checked=\"checked\"", 1},
        {"CHECKED(no)", "", 1},
        {"ISSTRING(x)", "YES", 1},
        {"ISARRAY(list)", "YES", 1},
        {"ISARRAY(x)", "NO", 1},
        {"ISDICTIONARY(dict)", "YES", 1},
        {"ISDATA(block)", "YES", 1},
        {"NULL()", "", 0},
        {"EMPTYSTRING()", "", 1},
        {"EMPTYARRAY()", "", 2},
        {"EMPTYDICTIONARY()", "", 3},
        {"STRING(\"x\")", "Abc", 1},
        {"ARRAY(\"list\")", "", 2},
        {"ARRAY(\"x\")", "", 0},
        {"DICTIONARY(\"dict\")", "", 3},
        {"TRANSLATE(x USING names)", "Translated", 1},
        {"TRANSLATE(z USING names)", "Abcd", 1},
        {"TRANSLATE(list USING names)", "", 0},
        {"CONTAINS(\"two\" IN list)", "YES", 1},
        {"CONTAINS(\"bc\" IN x)", "YES", 1},
        {"CONTAINS(\"\" IN x)", "YES", 1},
        {"CONTAINS(\"one\" IN dict)", "YES", 1},
        {"CONTAINS(\"four\" IN dict)", "NO", 1},
        {"CONTAINS(list IN list)", "NO", 1},
        {"CONTAINS(x IN missing)", "NO", 1},
        {"dict.one", "1", 1},
        {"dict.\"two\"", "2", 1},
        {"x.y", "", 0},
        {"SESSION(UserName)", "Joe", 1},
        {"SESSION(\"Mixed\")", "Case", 1},
        {"SESSION(Mixed)", "", 0},
        {"yes & x", "YES", 1},
        {"yes & no", "NO", 1},
        {"no | x", "YES", 1},
        {"no | empty", "NO", 1},
        {"RANDOMELEMENT(list)", "", 0},
        {"WEEKDAYS()", "", 0},
        // Outside any loop.
        {"ISFIRST(item)", "", 1},
        {"ISINDEX(\"0\" IN item)", "", 1},
        {"INDEX:x", "Abc", 1},
        {"INDEX1:missing", "", 1},
        {"INCLUDEARG(0)", "", 1},
    };
    // A frame with data only, so the loop and include calls find no locals.
    WSSPPage::Frame frame(DataSet::Parse(kData));
    ExpectAll(std::begin(cases), std::end(cases), frame);
}

TEST(Evaluate, Prefixes)
{
    // DATE writes year/month/day, so time 983970309 gives 01/03/07, and big, 99999999999, gives
    // 38/11/16 in year 5138.
    const Case cases[] = {
        {"HTML:markup", "a&lt;b &amp; &quot;c&quot;", 1},
        {"URL:markup", "a%3Cb%20%26%20%22c%22", 1},
        {"HTML:list", "", 2},
        {"DATE:time", "01/03/07", 1},
        {"LOCALDATE:time", "01/03/07", 1},
        {"DATEWEEK:time", "Wed, 01/03/07", 1},
        {"DATETIME:time", "1:05:09 Wed 07-Mar-01", 1},
        {"DATETIME(\"^y ^H\"):time", "2001 13", 1},
        // Without a "DatePictures" entry a named picture is the default.
        {"DATETIME(short):time", "1:05:09 Wed 07-Mar-01", 1},
        // A missing or non-numeric time is time 0; the type stays.
        {"DATE:missing", "70/01/01", 0},
        {"DATE:x", "70/01/01", 1},
        // Past 32 bits: the real date, not the last 32-bit second.
        {"DATE:big", "38/11/16", 1},
        {"DATETIME(\"^y-^N-^D ^H:^m:^s\"):big", "5138-11-16 09:46:39", 1},
    };
    WSSPPage::Frame frame(DataSet::Parse(kData));
    ExpectAll(std::begin(cases), std::end(cases), frame);
}

// Data meant to break out of its place through every escaping prefix; the
// HTML forms escape as "HTML:" does, the URL forms percent-encode.
TEST(Evaluate, EscapingPrefixesLeaveNoMarkup)
{
    // The HTML-escaped form of the value of x set below, with quote, angle brackets and ampersand
    // each replaced.
    const std::string html = "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;";
    // The same value percent-encoded, including the parentheses and slash.
    const std::string url = "%22%3E%3Cscript%3Ealert%281%29%3C%2Fscript%3E%26";
    const struct {
        const char* expression;
        std::string text;
    } cases[] = {
        {"HTML:x", html},
        {"HTMLUTF8:x", html},
        {"HTMLTRUNCATED(40):x", html},
        {"HTMLSUBST(\"a\", b):x", html},
        {"HTMLSUBSTMAILBOX(c):x", html},
        {"HTMLSUBSTROUNDSIZE(d):x", html},
        {"URL:x", url},
        {"URLMAILBOXPARENT:x", url},
        {"JAVASCRIPT:x", "\\\">\\u003Cscript>alert(1)\\u003C/script>&"},
        // What needs no escaping is left as it is.
        {"URL:plain", "AZaz09-._~"},
        {"HTMLUTF8:plain", "AZaz09-._~"},
        {"URL:utf8", "%C3%A9t%C3%A9%20%2B%2F%3F%25"},
        {"HTMLUTF8:utf8", "\xC3\xA9t\xC3\xA9 +/?%"},
    };
    // Type 3 is a dictionary, so its map can be filled directly without parsing.
    DataSet data(3);
    data->map["x"] = DataSet("\"><script>alert(1)</script>&");
    data->map["plain"] = DataSet("AZaz09-._~");
    data->map["utf8"] = DataSet("\xC3\xA9t\xC3\xA9 +/?%");
    WSSPPage::Frame frame(data);
    for (const auto& c : cases)
        EXPECT_EQ(Evaluate(c.expression, frame).text, c.text) << c.expression;
}

TEST(Evaluate, JavaScriptEscapesKeepTheLiteralClosed)
{
    DataSet data(3);
    // A single quote, a double quote, a backslash, a newline, a closing script tag and a carriage
    // return, each of which must come out escaped.
    data->map["js"] = DataSet("it's \"q\\\"\n</script>\r");
    WSSPPage::Frame frame(data);
    EXPECT_EQ(Evaluate("JAVASCRIPT:js", frame).text,
              "it\\'s \\\"q\\\\\\\"\\n\\u003C/script>\\r");
}

TEST(Evaluate, JavaScriptEscapesTheLineAndParagraphSeparators)
{
    DataSet data(3);
    // U+2028 and U+2029 around text, and a lone lead byte that is neither.
    data->map["js"] = DataSet("a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xE2\x80" "d\xE2");
    WSSPPage::Frame frame(data);
    EXPECT_EQ(Evaluate("JAVASCRIPT:js", frame).text, "a\\u2028b\\u2029c\xE2\x80" "d\xE2");
}

// Script values cannot close or hide the script element around them, alone,
// side by side or next to the page's own text: every "<" is written as an
// escape that the script reads as "<".
TEST(Evaluate, JavaScriptValuesCannotCloseTheScript)
{
    // Values that are harmless alone can form a closing tag or a comment opener when written side
    // by side, which is why the cases render whole pages.
    DataSet data(3);
    data->map["a"] = DataSet("x<");
    data->map["b"] = DataSet("/script><img src=x onerror=alert(1)>");
    data->map["comment"] = DataSet("<!--<script>");
    data->map["lt"] = DataSet("<");
    data->map["bang"] = DataSet("!--");
    data->map["close"] = DataSet("</script>");
    data->map["plain"] = DataSet("a/b > c");
    const struct {
        const char* page;
        const char* rendered;
    } cases[] = {
        {"<script>var s = '%%JAVASCRIPT:a%%%%JAVASCRIPT:b%%';</script>",
         "<script>var s = 'x\\u003C/script>\\u003Cimg src=x onerror=alert(1)>';</script>"},
        {"<script>var s = '%%JAVASCRIPT:comment%%';</script>",
         "<script>var s = '\\u003C!--\\u003Cscript>';</script>"},
        {"<script>var s = \"%%JAVASCRIPT:lt%%%%JAVASCRIPT:bang%%\";</script>",
         "<script>var s = \"\\u003C!--\";</script>"},
        {"<script>var s = '%%JAVASCRIPT:lt%%/script>';</script>",
         "<script>var s = '\\u003C/script>';</script>"},
        {"<script>var s = '%%JAVASCRIPT:close%%%%JAVASCRIPT:lt%%%%JAVASCRIPT:lt%%';</script>",
         "<script>var s = '\\u003C/script>\\u003C\\u003C';</script>"},
        // "/" and ">" stay as they are.
        {"<script>var s = '%%JAVASCRIPT:plain%%';</script>",
         "<script>var s = 'a/b > c';</script>"},
    };
    // Each case renders a full page, so text produced by a substitution meets the page's own text
    // around it.
    for (const auto& c : cases) {
        const PagePtr page = zan_test::LoadPage(c.page);
        ASSERT_NE(page, nullptr) << c.page;
        std::ostringstream out;
        // Renders against the data directly, without building a frame first.
        WSSPPage::Render(out, page.get(), data);
        EXPECT_EQ(out.str(), c.rendered) << c.page;
    }
}

// The local prefixes print each time at the offset in force on its date,
// north and south of the equator, in both seasons.
TEST(Evaluate, LocalDatesTakeTheOffsetOfTheirDate)
{
    const struct {
        const char* zone;
        const char* time;
        const char* expression;
        const char* text;
    } cases[] = {
        {zan_test::kNorthZone, "1183291200", "LOCALDATETIME:t", "2:00:00 Sun 01-Jul-07"},
        {zan_test::kNorthZone, "1183328000", "LOCALDATE:t", "07/07/02"},
        {zan_test::kNorthZone, "1183328000", "LOCALDATETIMESHORT:t", "07/07/02"},
        {zan_test::kNorthZone, "1168900200", "LOCALDATETIME(\"^D ^H:^m\"):t", "15 23:30"},
        {zan_test::kNorthZone, "1168900200", "LOCALDATE:t", "07/01/15"},
        {zan_test::kSouthZone, "1168867800", "LOCALDATE:t", "07/01/16"},
        {zan_test::kSouthZone, "1168867800", "LOCALDATETIME:t", "12:30:00 Tue 16-Jan-07"},
        {zan_test::kSouthZone, "1184506200", "LOCALDATETIMESHORT:t", "07/07/15"},
        {zan_test::kSouthZone, "1184506200", "LOCALDATETIME(\"^D ^H:^m\"):t", "15 23:30"},
        // The UTC prefixes are untouched by the zone.
        {zan_test::kSouthZone, "1184506200", "DATETIME(\"^D ^H:^m\"):t", "15 13:30"},
    };
    // A fresh ZoneScope per case puts each evaluation in that case's zone.
    for (const auto& c : cases) {
        zan_test::ZoneScope zone(c.zone);
        DataSet data(3);
        data->map["t"] = DataSet(c.time);
        WSSPPage::Frame frame(data);
        EXPECT_EQ(Evaluate(c.expression, frame).text, c.text) << c.zone << " " << c.expression;
    }
}

// Twenty hours is 72000 seconds: offsets of 71000 seconds either way must show a time of day, and
// offsets of 73000 must show a date.
TEST(Evaluate, ShortDatesShowTheTimeWithinTwentyHours)
{
    const std::regex time_of_day("\\d\\d:\\d\\d:\\d\\d");
    const std::regex date("\\d\\d/\\d\\d/\\d\\d");
    // Offsets are taken from this one reading, and the 1000-second margin on each side of 72000
    // absorbs the clock moving while the test runs.
    const long now = static_cast<long>(std::time(nullptr));
    struct {
        long offset;
        const std::regex& shape;
    } const cases[] = {
        {0, time_of_day},          {-71000, time_of_day}, {71000, time_of_day},
        {-73000, date},            {73000, date},
    };
    for (const auto& c : cases) {
        DataSet data(3);
        data->map["t"] = DataSet(std::to_string(now + c.offset));
        WSSPPage::Frame frame(data);
        for (const char* prefix : {"DATETIMESHORT:t", "LOCALDATETIMESHORT:t"}) {
            const std::string text = Evaluate(prefix, frame).text;
            EXPECT_TRUE(std::regex_match(text, c.shape))
                << prefix << " " << c.offset << ": " << text;
        }
    }
}

TEST(Evaluate, LoopEntriesAndNamedPictures)
{
    // Loop entries as a loop would set them: item's current element and index, row at index 4 for
    // ISEVEN, and col at index "007" to show how leading zeros are read.
    const DataSet locals = DataSet::Parse(R"({
      "item[]" = b; "item[index]" = 1; "row[index]" = 4; "col[index]" = "007";
      DatePictures = {short = "^H:^m";};
      INCLUDEARG = (first, second);
    })");
    // INDEX1 reads the index as a number and adds one, so "007" becomes 8 and 1 becomes 2;
    // DATETIME(short) finds its picture under DatePictures, while an unknown name falls back to
    // the default picture.
    const Case cases[] = {
        {"item[]", "b", 1},
        {"INDEX:item", "1", 1},
        {"INDEX1:item", "2", 1},
        // INDEX: writes the entry's text as it stands; INDEX1: counts.
        {"INDEX:col", "007", 1},
        {"INDEX1:col", "8", 1},
        {"ISFIRST(item)", "NO", 1},
        {"ISEVEN(item)", "NO", 1},
        {"ISEVEN(row)", "YES", 1},
        {"ISINDEX(\"1\" IN item)", "YES", 1},
        {"ISINDEX(\"0\" IN item)", "NO", 1},
        {"DATETIME(short):time", "13:05", 1},
        {"DATETIME(long):time", "1:05:09 Wed 07-Mar-01", 1},
        {"INCLUDEARG(1)", "second", 1},
        {"INCLUDEARG(2)", "", 1},
    };
    // Locals are passed beside the data, so loop entries, DatePictures and INCLUDEARG are found
    // there.
    WSSPPage::Frame frame(DataSet::Parse(kData), locals);
    ExpectAll(std::begin(cases), std::end(cases), frame);
}

TEST(Evaluate, IncludeArgumentsAreAddedWhenAbsent)
{
    // Both data and locals start as empty dictionaries.
    WSSPPage::Frame frame(DataSet(3), DataSet(3));
    EXPECT_EQ(Evaluate("INCLUDEARG(0)", frame).type, 1);
    // Evaluating INCLUDEARG changed the frame: a null INCLUDEARG entry now sits in the locals.
    ASSERT_EQ(frame.locals->map.count(zan::string("INCLUDEARG")), 1u);
    EXPECT_TRUE(frame.locals->map[zan::string("INCLUDEARG")]->IsNull());
}

TEST(Evaluate, MembersFallBackOneLevelToTheParent)
{
    // A chain of three levels: settings falls back to defaults, which falls back to grandparent.
    const DataSet grandparent = DataSet::Parse("{deep = found;}");
    DataSet defaults(3, grandparent);
    defaults->map["language"] = DataSet("English");
    defaults->map["theme"] = DataSet("dark");
    DataSet settings(3, defaults);
    settings->map["theme"] = DataSet("light");
    DataSet data(3);
    data->map["settings"] = settings;

    // SETTINGS(Language) finds the key language through the parent, a key in settings itself wins
    // over the parent's, and deep is not reached because the fallback goes one level only.
    const Case cases[] = {
        {"SETTINGS(Language)", "English", 1},
        {"SETTINGS(theme)", "light", 1},
        {"settings.deep", "", 0},
        {"SETTINGS(other)", "", 0},
    };
    WSSPPage::Frame frame(data);
    ExpectAll(std::begin(cases), std::end(cases), frame);
}

TEST(Evaluate, DeepExpressions)
{
    // The deepest operator chain a load accepts evaluates in full.
    std::string chain = "yes";
    // The loop adds MaxDepth - 12 copies of "&yes", giving MaxDepth - 11 operands in all, a chain
    // that must still load and evaluate in full.
    for (size_t i = 2; i < WSSPPage::MaxDepth - 10; ++i)
        chain += "&yes";
    WSSPPage::Frame frame(DataSet::Parse(kData));
    EXPECT_EQ(Evaluate(chain, frame).text, "YES");

    // A tree built by hand past the nesting bound stops descending instead
    // of exhausting the stack.
    WSSPPage* node = WSSPPage::MakeName("yes");
    // Four times MaxNesting Not nodes, each wrapping the one before.
    for (size_t i = 0; i < 4 * WSSPPage::Frame::MaxNesting; ++i)
        node = WSSPPage::MakeOperator(cgp::page_token::Not, node, nullptr);
    // Taking the tree's root hands the whole tree to PagePtr, which frees it at the end of the
    // test.
    PagePtr deep(node);
    // The evaluation stops at the nesting bound and still answers a string.
    EXPECT_EQ(WSSPPage::Evaluate(deep.get(), frame)->type, 1);
    // The frame's depth counter falls back to 0 after the stopped descent, so the frame can be
    // used again.
    EXPECT_EQ(frame.depth, 0u);
}

} // namespace
