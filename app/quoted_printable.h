// Quoted-printable encoding of a footer for a part whose body is
// quoted-printable. Pure function; any thread.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "foundation/string.h"

// Encodes text for a quoted-printable body with LF line ends: "=", control
// bytes and bytes above 0x7E as "=XX", a blank or tab before a line end (or
// near the line limit) as "=20"/"=09", CR dropped, LF kept as a hard break,
// and a soft break "=" LF once a line holds more than 72 characters.
zan::string EncodeQuotedPrintable(const zan::string& text);

// The same, moving each span of text ([first, second), in order, none
// overlapping) onto the bytes that encode it; an end that meets a soft
// break lies before it.
zan::string EncodeQuotedPrintable(const zan::string& text, std::vector<std::pair<size_t, size_t>>& spans);
