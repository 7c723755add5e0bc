// One CLI command line, built piece by piece: the command word, then each
// piece as its leading literal followed by the argument in its form. Every
// check runs while the line is built, so a failed check throws before
// anything can be sent:
//
//   CommandLine("StoreDomainSkinFile")
//       .OptionalName(" ", domain, " SKIN")   // left out whole when empty
//       .Quoted(" ", skin)                    // required: empty throws
//       .Quoted(" FILE ", file)
//       .Literal(" DELETE");
//
// Failed checks throw zan::ProtocolException "invalid or missing argument"
// (code 0). Not thread-safe; one builder per line.
#pragma once

#include "cgp/data/dataset.h"
#include "foundation/string.h"

#include <cstdint>
#include <string_view>

namespace cgp {

class CommandLine {
public:
    // The data-set type codes a Data piece can require.
    enum DataType { kString = 1, kArray = 2, kDictionary = 3 };

    explicit CommandLine(std::string_view word);

    // Required arguments; lead is the literal written before the argument.
    // name: the text unchanged.
    CommandLine& Name(std::string_view lead, const zan::string& text);
    // quoted: the text between double quotes, nothing escaped.
    CommandLine& Quoted(std::string_view lead, const zan::string& text);
    // string: the text as a compact data-set string (bare or quoted, escaped).
    CommandLine& String(std::string_view lead, const zan::string& text);
    // data: compact data-set text; type is the data-set type code the value
    // must have (1 non-empty string, 2 non-empty array, 3 non-empty dictionary).
    CommandLine& Data(std::string_view lead, const DataSet& value, int type);
    // number: decimal digits (a minus sign for a negative value), no grouping.
    CommandLine& Number(std::string_view lead, int64_t value);

    // Optional pieces, left out whole (lead and tail too) when empty.
    CommandLine& OptionalName(std::string_view lead, const zan::string& text, std::string_view tail = {});
    CommandLine& OptionalQuoted(std::string_view lead, const zan::string& text);
    CommandLine& OptionalString(std::string_view lead, const zan::string& text);
    // Written only when the value holds at least one dictionary entry; no
    // type test (the optional settings of the create commands).
    CommandLine& OptionalData(std::string_view lead, const DataSet& value);
    // The literal when on is true, nothing otherwise.
    CommandLine& Keyword(std::string_view literal, bool on);
    // A fixed literal that is always written.
    CommandLine& Literal(std::string_view literal);

    // The line built so far, without a line end.
    const zan::string& Text() const { return m_text; }

private:
    zan::string m_text;
};

} // namespace cgp
