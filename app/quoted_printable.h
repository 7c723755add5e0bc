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

// A run of text that a soft break must not split: [first, second), and
// the characters it stands for where it is written when more than its
// encoding takes (0: as many as that).
struct UnbreakableRun {
    size_t first;
    size_t second;
    size_t written = 0;
    // What it stands for when that is one byte of its own (-1: anything
    // else), written by its last part, which starts at byteFrom; and
    // whether it stands for nothing at all.
    int byte = -1;
    size_t byteFrom = 0;
    bool writesNothing = false;
};

// The same again, never breaking inside a run (in order, none overlapping,
// no span starting or ending inside one): where a soft break would fall
// inside, it goes right before the run. A run counts on its line as the
// longer of its encoding and what it stands for. A run that stands for a
// byte of its own is a line end when that byte is LF; when the byte must be
// encoded (a blank or tab only before a line end), or a character of the
// run would be, its last part is replaced by the byte's encoding. A blank
// or tab of the text before such a line end is encoded; runs that stand
// for nothing do not count as following.
zan::string EncodeQuotedPrintable(const zan::string& text, std::vector<std::pair<size_t, size_t>>& spans,
                                  const std::vector<UnbreakableRun>& runs);
