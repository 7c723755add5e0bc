// Footer rendering: turns the lines of a footer file into footer text,
// filling meta-tags ("%name%", "%[prefix]name[suffix]%") from the sender's
// account values and "%addon%" from the footer's ".addon" companion file.
// Any thread; an add-on file that exists but cannot be read is logged.
#pragma once

#include <cstddef>
#include <ostream>
#include <utility>
#include <vector>

#include <boost/regex.hpp>

#include "app/quoted_printable.h"
#include "cgp/data/dataset.h"
#include "foundation/string.h"

// Renders one footer line into out and answers whether a line end must
// follow. With metaTags off the line is copied unchanged (always true).
// With it on, blank tags vanish with their prefix and suffix, and a line
// that ends up empty (or only "<br>") produces nothing and answers false.
// footerPath decides HTML mode ("-html" anywhere in it) and names the
// add-on file; values are inserted unchanged into UTF-8 parts, else through
// DecodeUtf8.
bool LoadFooter(const zan::string& line, const cgp::DataSet& values, std::ostream& out,
                const zan::string& footerPath, bool utf8, bool metaTags);

// Footer text with the places of the meta-tags in it: the values are the
// account's (and an add-on's text), the rest the administrator's.
struct FooterText {
    zan::string text;
    // Spans of text, in order: for each tag an empty one where it stood
    // (before its prefix), then the value or add-on text it wrote, as
    // [first, second).
    std::vector<std::pair<size_t, size_t>> values;
};

// As above, appending to footer.text and noting where each value lies.
bool LoadFooter(const zan::string& line, const cgp::DataSet& values, FooterText& footer,
                const zan::string& footerPath, bool utf8, bool metaTags);

// The footer as the replacement format of a "%signature%" placeholder. The
// administrator's text keeps the format's meaning ("$$", "$&", "\\"...);
// each value is escaped so that it comes out as it stands, and a "$" or "\"
// of the text left open just before a tag or a value stands for itself,
// also when the tag is blank; a sequence the text ends in there reads no
// further ("\x4" before a value "1" writes the byte 4, then "1").
zan::string PlaceholderFormat(const FooterText& footer);

// What format writes at the placeholder of match, read as the footer at a
// placeholder is: as the regular-expression library's replace-all reads it.
std::string FormatAtPlaceholder(const boost::smatch& match, const std::string& format);

// The "$" and "\" sequences of the footer's own text as the replacement
// format reads them ("$$", "$&", "$`", "$'", "$" with digits or "{digits}",
// "\" with the character after it, "\x" with its hexadecimal digits, "\c"
// with its letter, "\0" with its octal digits, "\l" and "\u" with what
// they change the case of, and the format's named variables), in order;
// none reaches into a tag or a value. Each notes what it writes at the
// placeholder of match when that is longer than the sequence, whether it
// writes nothing, and the byte it writes when that is one byte of its own
// rather than text of the message ("\x3D", "\r", "\n"...).
std::vector<UnbreakableRun> FormatSequences(const FooterText& footer, const boost::smatch& match);

// Logs "* Error: Unable to read footer file PATH: REASON" for a footer file
// or companion that exists but did not open: error is the errno of the
// failed opening, 0 when what opened was not a regular file.
void LogUnreadableFooter(const zan::string& path, int error);

// Converts UTF-8 text for a part in another charset: every non-ASCII
// character as a numeric reference "&#N;" in HTML mode, else as one Latin-1
// byte (characters above U+00FF dropped). Malformed bytes are decoded
// leniently, never rejected.
zan::string DecodeUtf8(const zan::string& text, bool html);
