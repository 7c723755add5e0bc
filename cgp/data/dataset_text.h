// The printers of data-set text and the decoding of its data blocks.
// EscapeString, UnescapeString, DataSet::Quote and DataSet::ToString are
// declared in dataset.h; this header adds the printable objects behind them.
//
// Whatever the printers write reads back: a null dictionary entry is left
// out, a null array item is written as #NULL# (it reads back as that
// string), an empty data block as "[====]".
#pragma once

#include <ostream>
#include <string>

#include "cgp/data/dataset.h"
#include "foundation/outline.h"

namespace cgp {

// A line break of the pretty form: a line end (flushed) and 2 x level
// blanks; nothing in compact form.
class ChangeLine : public zan::ostream_func {
public:
    ChangeLine(int level, bool compact) : level(level), compact(compact) {}
    std::ostream& operator()(std::ostream& out) const override;

    int level;
    bool compact;
};

// Prints a value at a nesting level: indented over lines, or on one line
// when compact. Containers start with their own break, dictionary keys in
// byte order, data blocks as standard base64 between brackets.
class Level : public zan::ostream_func {
public:
    Level(int level, const DataSet& value, bool compact)
        : level(level), value(value), compact(compact)
    {
    }
    std::ostream& operator()(std::ostream& out) const override;

    int level;
    DataSet value;
    bool compact;
};

// The bytes of a data block's text (between the brackets): characters
// outside A-Z a-z 0-9 + / = are skipped; each whole group of four gives up
// to three bytes, leaving out the first, second and third when the group's
// first, third and fourth character is "="; a trailing partial group gives
// nothing.
std::string DecodeDataBlock(const std::string& text);

} // namespace cgp
