/*
 * These tests exercise the MIME walk. AnalyseParts reads a message from a stream and records, per
 * content type, the part where a footer could go, with its flags and stream position. It refuses
 * messages already processed or signed, and throws MessageTooLarge once a limit is exceeded. The
 * tests also cover the helpers it relies on: GetHeaderParameter, ParsePartHeaders, FindBoundary
 * and PlainLinesLength. Expected offsets are written as the line they follow and turned into byte
 * positions by After. Every fixture is replayed with several read-piece sizes, so results must not
 * depend on where a line is split.
 */
#include "app/mime.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The stream position just after the line that holds needle, as tellg
// reports it after zan::getline has read that line.
int64_t After(const std::string& message, const std::string& needle)
{
    // EXPECT_NE flags a fixture needle that isn't in the message. The result is the position just
    // past the newline ending the needle's line. A needle on an unterminated last line yields -1,
    // the same value as kEnd.
    const size_t at = message.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    const size_t end = message.find('\n', at);
    // For a needle spanning lines, such as "--alt 1\nContent-Type: text/html", the result is the
    // end of its first line. That is the boundary line that opens the next part.
    return end == std::string::npos ? -1 : static_cast<int64_t>(end + 1);
}

// kEnd is the offset AnalyseParts reports when a part runs to the end of the message with no
// closing boundary. That differs from the position after a final "--b--" line, which equals the
// message length.
constexpr int64_t kEnd = -1;

// hasPlaceholder, atEnd, quotedPrintable and utf8 are compared field by field with the recorded
// Part. Cases list them positionally after type and offsetAfter.
struct Expected {
    std::string type;
    std::string offsetAfter;  // the line the offset follows; "" for the end
    bool hasPlaceholder = false;
    bool atEnd = false;
    bool quotedPrintable = false;
    bool utf8 = false;
};

// An empty parts list also requires AnalyseParts to return false and leave the map empty.
struct Case {
    const char* name;
    std::string message;
    std::vector<Expected> parts;  // empty: the walk answers false
};

// Both parts are text/plain, so the later one replaces the first. The recorded part therefore has
// no placeholder, and its offset is the message length, just after "--b--".
const std::string kTwoPlain =
    "Content-Type: multipart/mixed; boundary=b\n"
    "\n"
    "preamble\n"
    "--b\n"
    "Content-Type: text/plain\n"
    "\n"
    "first %signature%\n"
    "--b\n"
    "Content-Type: text/plain\n"
    "\n"
    "second\n"
    "--b--\n";

std::vector<Case> Cases()
{
    // A message without Content-Type is one text/plain part running to the end (kEnd, atEnd).
    // Top-level non-text, base64 and attachment parts are not recorded. The marker header at top
    // level, or multipart/signed anywhere, refuses the whole message, while the marker inside a
    // sub-part does not. Placeholder and UTF-8 flags belong to one part only. A Content-Type on an
    // unterminated last line is ignored. plain/text counts only as a sub-part.
    return {
        {"no content type is one plain part to the end",
         "Subject: hi\n\nHello\n%signature%\nBye\n",
         {{"text/plain", "%signature%", true, true}}},
        {"no content type, no placeholder",
         "Subject: hi\n\nHello\n",
         {{"text/plain", "", false, true}}},
        {"placeholder on a last line without line end",
         "Subject: hi\n\nHello %signature%",
         {{"text/plain", "", true, true}}},
        {"single non-text part records nothing",
         "Content-Type: image/png\n\nxxxx\n",
         {}},
        {"base64 and attachment parts are never recorded",
         "Content-Type: multipart/mixed; boundary=\"b\"\n\n"
         "--b\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n\naGVsbG8=\n"
         "--b\nContent-Type: text/html\nContent-Disposition: attachment; filename=a.html\n\n<p>\n"
         "--b--\n",
         {}},
        {"two plain parts leave the later one", kTwoPlain,
         {{"text/plain", "--b--", false, false}}},
        {"a non-text first sub-part is passed over",
         "Content-Type: multipart/mixed; boundary=b\n\n"
         "--b\nContent-Type: image/png\n\nxxxx\n"
         "--b\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\nhi=20\n"
         "--b--\n",
         {{"text/plain", "--b--", false, false, true, true}}},
        {"folded content type, boundary quoted on a continuation line",
         "Content-Type: multipart/alternative;\n\tBOUNDARY=\"alt 1\"\n\n"
         "--alt 1\nContent-Type: text/plain\n\nplain\n"
         "--alt 1\nContent-Type: text/html; charset=UTF-8\n\n<p>html</p>\n"
         "--alt 1--\n",
         {{"text/plain", "--alt 1\nContent-Type: text/html", false, false},
          {"text/html", "--alt 1--", false, false, false, true}}},
        {"folded content type, boundary unquoted on a continuation line",
         "Content-Type: multipart/alternative;\n  charset=x; Boundary=alt;\n\n"
         "--alt\nContent-Type: text/plain\n\nplain\n"
         "--alt--\n",
         {{"text/plain", "--alt--", false, false}}},
        {"closing boundary with a trailing blank is a plain boundary",
         "Content-Type: multipart/mixed; boundary=b\n\n"
         "--b\nContent-Type: text/plain\n\nbody\n--b-- \nepilogue\n\nmore\n",
         {{"text/plain", "", false, true}}},
        {"a longer boundary with the same prefix ends the part",
         "Content-Type: multipart/mixed; boundary=b\n\n"
         "--b\nContent-Type: text/plain\n\nbody\n--b2 not ours\n",
         {{"text/plain", "--b2", false, false}}},
        {"placeholder on the boundary line counts for the part it ends",
         "Content-Type: multipart/mixed; boundary=b\n\n"
         "--b\nContent-Type: text/plain\n\nbody\n--b %signature%\nContent-Type: image/png\n\nxx\n--b--\n",
         {{"text/plain", "--b %signature%", true, false},
          // later parts of a container are recorded whatever their type
          {"image/png", "--b--", false, false}}},
        {"placeholder and UTF-8 do not carry into the next part",
         "Content-Type: multipart/alternative; boundary=b\n\n"
         "--b\nContent-Type: text/html; charset=utf-8\n\n<p>%signature%</p>\n"
         "--b\nContent-Type: text/plain\n\nplain\n"
         "--b--\n",
         {{"text/html", "%signature%</p>", true, false, false, true},
          {"text/plain", "--b--", false, false}}},
        {"the marker in a sub-part does not stop the walk",
         "Content-Type: multipart/mixed; boundary=b\n\n"
         "--b\nX-ZevAvizadi: Zantrel's Quillmate filter\nContent-Type: text/plain\n\nbody\n"
         "--b--\n",
         {{"text/plain", "--b--", false, false}}},
        {"the marker at top level refuses the message",
         "X-ZevAvizadi: Zantrel's Quillmate filter\nSubject: x\n\nbody\n",
         {}},
        {"a message signed as a whole is refused",
         "Content-Type: multipart/signed; boundary=s; protocol=\"application/pgp-signature\"\n\n"
         "--s\nContent-Type: text/plain\n\nbody\n--s\nContent-Type: application/pgp-signature\n\nsig\n--s--\n",
         {}},
        {"a signed part inside a mixed message refuses the message",
         "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\nintro\n"
         "--m\nContent-Type: multipart/signed; boundary=s\n\n"
         "--s\nContent-Type: text/plain\n\nbody\n--s\nContent-Type: application/pgp-signature\n\nsig\n--s--\n"
         "--m--\n",
         {}},
        {"a signed part after a text part of an alternative refuses the message",
         "Content-Type: multipart/alternative; boundary=a\n\n--a\nContent-Type: text/plain\n\nhi\n"
         "--a\nContent-Type: multipart/signed; boundary=s\n\n--s\nContent-Type: text/html\n\n<p>hi</p>\n--s--\n"
         "--a--\n",
         {}},
        {"a content type on the last line without line end is not examined",
         "Subject: x\nContent-Type: image/png",
         {{"text/plain", "", false, true}}},
        {"plain/text is recorded under its own name",
         "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: Plain/Text\n\nhi\n--b--\n",
         {{"plain/text", "--b--", false, false}}},
        {"plain/text alone is not a text type",
         "Content-Type: Plain/Text\n\nhi\n",
         {}},
        {"nested alternative inside mixed",
         "Content-Type: multipart/mixed; boundary=outer\n\n"
         "--outer\nContent-Type: multipart/alternative; boundary=inner\n\n"
         "--inner\nContent-Type: text/plain\n\nplain\n"
         "--inner\nContent-Type: text/html\n\n<p>\n"
         "--inner--\n\n--outer\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n\nJVBE\n--outer--\n",
         {{"text/plain", "--inner\nContent-Type: text/html", false, false},
          {"text/html", "--inner--", false, false}}},
    };
}

TEST(AnalyseParts, RecordsThePartsOfEachFixture)
{
    // Lines read in pieces give the same parts, whatever the piece size.
    for (const Case& c : Cases())
    for (const size_t piece : {kLinePiece, size_t{1}, size_t{5}}) {
        SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
        std::istringstream in(c.message);
        PartsByType parts;
        // The stale entry checks that AnalyseParts empties the map before recording.
        parts["stale"] = Part{};
        const bool any = AnalyseParts(in, parts, piece);
        EXPECT_EQ(any, !c.parts.empty());
        ASSERT_EQ(parts.size(), c.parts.size());
        for (const Expected& e : c.parts) {
            SCOPED_TRACE(e.type);
            ASSERT_TRUE(zan::has_key(parts, zan::string(e.type)));
            const Part& p = parts.at(e.type);
            EXPECT_EQ(p.offset, e.offsetAfter.empty() ? kEnd : After(c.message, e.offsetAfter));
            EXPECT_EQ(p.hasPlaceholder, e.hasPlaceholder);
            EXPECT_EQ(p.atEnd, e.atEnd);
            EXPECT_EQ(p.quotedPrintable, e.quotedPrintable);
            EXPECT_EQ(p.utf8, e.utf8);
            // AnalyseParts never fills in footers; that is left to ChooseFooters.
            EXPECT_TRUE(p.footer.empty());
        }
    }
}

// Only the two refusals print a reason to stdout. A message with nothing to record returns false
// silently.
TEST(AnalyseParts, LogsWhyItRefusesAMessage)
{
    const struct {
        std::string message;
        std::string log;
    } cases[] = {
        {"X-ZevAvizadi: Zantrel's Quillmate filter\n\nbody\n",
         "* This file has already been processed, skipping\n"},
        {"Content-Type: multipart/signed; boundary=s\n\n--s\n\nbody\n--s--\n",
         "* This message is signed, skipping\n"},
        {"Content-Type: image/gif\n\nGIF89a\n", ""},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.message);
        PartsByType parts;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(AnalyseParts(in, parts));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
    }
}

TEST(AnalyseParts, PositionsAreTheSameWithCarriageReturns)
{
    std::string message = kTwoPlain;
    std::string crlf;
    // Every LF becomes CRLF. The recorded offset must still be the end of the message, now counted
    // with the extra CR bytes.
    for (char ch : message) {
        if (ch == '\n')
            crlf += '\r';
        crlf += ch;
    }
    std::istringstream in(crlf);
    PartsByType parts;
    ASSERT_TRUE(AnalyseParts(in, parts));
    EXPECT_EQ(parts.at("text/plain").offset, static_cast<int64_t>(crlf.size()));
}

// The parameter name matches regardless of case, and also when it is the tail of a longer name
// (myboundary). A quoted value may hold blanks and semicolons, and an unclosed quote runs to the
// end. A bare value stops at a tab. When nothing is found, value is left untouched.
TEST(GetHeaderParameter, ReadsQuotedAndBareValues)
{
    const struct {
        std::string header;
        std::string name;
        bool found;
        std::string value;
    } cases[] = {
        {"Content-Type: multipart/mixed; boundary=\"a b;c\"", "boundary", true, "a b;c"},
        {"Content-Type: multipart/mixed; BOUNDARY=abc; x=y", "boundary", true, "abc"},
        {"Content-Type: multipart/mixed; boundary=\"open", "boundary", true, "open"},
        {"Content-Type: x; boundary=", "boundary", true, ""},
        {"Content-Type: x; myboundary=q\tz", "boundary", true, "q"},
        {"Content-Type: text/plain", "boundary", false, "untouched"},
        {"", "boundary", false, "untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        zan::string value = "untouched";
        EXPECT_EQ(GetHeaderParameter(c.header, c.name, value), c.found);
        EXPECT_EQ(value, c.value);
    }
}

// The per-block flags are reset for each header block. The preset contentType and boundary survive
// because this block's Content-Type holds only blanks and a quote. The stream is left on the first
// body line.
TEST(ParsePartHeaders, KeepsTypeAndBoundaryWhenTheBlockNamesNone)
{
    std::istringstream in(
        "Content-Transfer-Encoding: Quoted-Printable\n"
        "Content-Disposition: inline\n"
        "Content-Type:  \"\t\n"
        "\n"
        "body\n");
    PartHeaders headers;
    headers.contentType = "text/html";
    headers.boundary = "outer";
    headers.base64 = headers.attachment = headers.processed = true;
    ParsePartHeaders(in, headers);
    EXPECT_EQ(headers.contentType, "text/html");
    EXPECT_EQ(headers.boundary, "outer");
    EXPECT_TRUE(headers.quotedPrintable);
    EXPECT_FALSE(headers.base64);
    EXPECT_FALSE(headers.attachment);
    EXPECT_FALSE(headers.processed);
    std::string next;
    zan::getline(in, next);
    EXPECT_EQ(next, "body");
}

// The header is about 2.4 MiB: 600 folds of 4 KiB each. The type and boundary on its first line
// must still be found, without the stream failing.
TEST(ParsePartHeaders, AHugeFoldedHeaderStaysBounded)
{
    std::string message = "Content-Type: text/html; boundary=kept\n";
    const std::string fold = " " + std::string(4096, 'x') + "\n";
    for (int i = 0; i < 600; ++i)
        message += fold;
    message += "\n";
    std::istringstream in(message);
    PartHeaders headers;
    ParsePartHeaders(in, headers);
    EXPECT_EQ(headers.contentType, "text/html");
    EXPECT_EQ(headers.boundary, "kept");
    EXPECT_TRUE(in.good());
}

// A header line of any length is examined whole without being held: what
// decides lies far beyond the first piece, or straddles two pieces.
TEST(ParsePartHeaders, LongHeaderLinesAreExaminedWhole)
{
    // The "folded header" case shows a limit. A charset after a mebibyte on a continuation line is
    // not reached, so utf8 stays false while the boundary on the first line is kept. In "other
    // headers", a Subject that merely contains Content-Type text is ignored. ATTACHMENT is found
    // case-insensitively after a mebibyte of parameters.
    const std::string mebibyte(1 << 20, ' ');
    const struct {
        const char* name;
        std::string block;
        const char* type;
        const char* boundary;
        bool utf8;
        bool quotedPrintable;
        bool attachment;
    } cases[] = {
        {"parameters after a mebibyte",
         "Content-Type: text/html; x=\"" + mebibyte + "\"; charset=UTF-8; boundary=\"far\"\n\n",
         "text/html", "far", true, false, false},
        {"the media type after a mebibyte of blanks", "Content-Type:" + mebibyte + "Text/Plain;boundary=b\n\n",
         "text/plain", "b", false, false, false},
        {"a folded header is examined up to its limit",
         "Content-Type: text/html; boundary=near\n " + mebibyte + "charset=utf-8\n\n", "text/html", "near",
         false, false, false},
        {"encoding and disposition", "Content-Transfer-Encoding:" + mebibyte + "Quoted-Printable\n"
         "Content-Disposition: inline;" + mebibyte + "filename=\"x\"; ATTACHMENT\n\n",
         "text/plain", "", false, true, true},
        {"other headers are passed over", "Subject: Content-Type: text/html; boundary=no" + mebibyte + "\n"
         "X-Long: " + mebibyte + mebibyte + "\n\n", "text/plain", "", false, false, false},
    };
    for (const auto& c : cases)
    for (const size_t piece : {kLinePiece, size_t{1000}}) {
        SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
        std::istringstream in(c.block + "body\n");
        PartHeaders headers;
        // text/plain is preset as the type from the enclosing level; blocks without a usable
        // Content-Type keep it.
        headers.contentType = "text/plain";
        ParsePartHeaders(in, headers, piece);
        EXPECT_EQ(headers.contentType, c.type);
        EXPECT_EQ(headers.boundary, c.boundary);
        EXPECT_EQ(headers.utf8, c.utf8);
        EXPECT_EQ(headers.quotedPrintable, c.quotedPrintable);
        EXPECT_EQ(headers.attachment, c.attachment);
        std::string next;
        zan::getline(in, next);
        EXPECT_EQ(next, "body");
    }
}

// What the walk must hold has a limit (a boundary of 64 KiB, a media type of
// 4 KiB, 1024 content types); past it the message is refused, never held.
TEST(AnalyseParts, RefusesAMessageThatNeedsMoreThanItsLimits)
{
    // multipart wraps one text/plain sub-part in a container with the given boundary. types builds
    // count sub-parts, each with its own text/x-N type.
    const auto multipart = [](const std::string& boundary) {
        return "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n--" + boundary
            + "\nContent-Type: text/plain\n\nbody\n--" + boundary + "--\n";
    };
    const auto types = [](int count) {
        std::string message = "Content-Type: multipart/mixed; boundary=b\n\n";
        for (int i = 0; i < count; ++i)
            message += "--b\nContent-Type: text/x-" + std::to_string(i) + "\n\nbody\n";
        return message + "--b--\n";
    };
    // Each limit is checked on both sides. A boundary of 65536 bytes passes and 65537 throws.
    // "text/" plus 4091 bytes makes 4096 and passes, one more throws. 1024 distinct types pass and
    // 1025 throw. The piece size of 100 makes every limit far longer than one piece.
    const struct {
        const char* name;
        std::string message;
        bool refused;
    } cases[] = {
        {"the longest boundary", multipart(std::string(64 * 1024, 'b')), false},
        {"a longer boundary", multipart(std::string(64 * 1024 + 1, 'b')), true},
        {"the longest media type", "Content-Type: text/" + std::string(4 * 1024 - 5, 't') + "\n\nbody\n", false},
        {"a longer media type", "Content-Type: text/" + std::string(4 * 1024 - 4, 't') + "\n\nbody\n", true},
        {"the most content types", types(1024), false},
        {"one content type more", types(1025), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.message);
        PartsByType parts;
        if (c.refused)
            EXPECT_THROW(AnalyseParts(in, parts, 100), MessageTooLarge);
        else
            EXPECT_TRUE(AnalyseParts(in, parts, 100));
    }
}

// Results are 0 for a boundary line, 1 for a closing boundary and 2 for end of input. A trailing
// blank turns "--b--" into a plain boundary. "--B--" closes boundary "b", so case is ignored. An
// empty boundary matches nothing. headers.offset must stay 0.
TEST(FindBoundary, TellsBoundaryClosingAndEnd)
{
    const struct {
        std::string body;
        std::string boundary;
        int result;
    } cases[] = {
        {"a\n--b\nrest\n", "b", 0},
        {"a\n--B--\n", "b", 1},
        {"a\n--b-- \n", "b", 0},
        {"a\nb\n", "b", 2},
        {"--b--\n", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::istringstream in(c.body);
        PartHeaders headers;
        headers.boundary = c.boundary;
        EXPECT_EQ(FindBoundary(in, headers), c.result);
        EXPECT_EQ(headers.offset, 0);
    }
}

} // namespace

namespace {

// PlainLinesLength gives the length of the leading run of whole lines that can be skipped without
// per-line handling. The byte after the run must be present: "ab\ncd\n" gives 3. A CR, a line with
// a complete %signature%, or, with boundaryLines, a line starting "--" ends the run before that
// line. "%signature" without its closing percent doesn't end it, giving 3+11+3 = 17. The run never
// passes limit: 5 gives 3.
TEST(PlainLinesLength, StopsWhereReadingLineByLineWouldDiffer)
{
    const size_t all = std::string_view::npos;
    const struct {
        std::string_view input;
        size_t limit;
        bool boundaryLines;
        size_t expected;
    } cases[] = {
        {"ab\ncd\nef", all, false, 6},
        {"ab\ncd\n", all, false, 3},          // the character after the run must be known
        {"ab\ncd", all, false, 3},
        {"abc", all, false, 0},                // no whole line
        {"ab\n\ncd\n\n", all, false, 7},       // empty lines are lines too
        {"ab\ncd\r\nef\n", all, false, 3},     // a CR ends the run before its line
        {"ab\n\rcd\nef\n", all, false, 0},     // LF CR is one line end
        {"\rab\nc", all, false, 0},
        {"ab\nx%signature%y\ncd\n", all, false, 3},
        {"ab\n%signature\ncd\ne", all, false, 17},
        {"ab\n--b\ncd\ne", all, true, 3},      // a possible boundary line is read
        {"--b\ncd\ne", all, true, 0},
        {"ab\n--b\ncd\ne", all, false, 10},
        {"ab\ncd\nef\ng", 5, false, 3},        // ends at or before the limit
        {"ab\ncd\nef\ng", 6, false, 6},
        {"ab\ncd\nef\ng", 0, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlainLinesLength(c.input, c.limit, c.boundaryLines), c.expected) << c.input;
}

} // namespace
