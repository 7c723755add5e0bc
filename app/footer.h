// Footer rendering: turns the lines of a footer file into footer text,
// filling meta-tags ("%name%", "%[prefix]name[suffix]%") from the sender's
// account values and "%addon%" from the footer's ".addon" companion file.
// Pure functions over their arguments; any thread.
#pragma once

#include <ostream>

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

// Converts UTF-8 text for a part in another charset: every non-ASCII
// character as a numeric reference "&#N;" in HTML mode, else as one Latin-1
// byte (characters above U+00FF dropped). Malformed bytes are decoded
// leniently, never rejected.
zan::string DecodeUtf8(const zan::string& text, bool html);
