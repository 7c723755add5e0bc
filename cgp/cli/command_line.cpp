/*
 * Builds a CLI command line in m_text, one appended piece per call in call order, and each call
 * returns *this so the pieces chain. Required pieces run CLI::CheckArgument or CLI::CheckDataSet
 * before appending, so a rejected argument throws with that piece left unwritten. Optional pieces
 * write nothing for empty input.
 */
#include "cgp/cli/command_line.h"

#include "cgp/cli/cli.h"

#include <string>

namespace cgp {

CommandLine::CommandLine(std::string_view word) : m_text(word)
{
}

CommandLine& CommandLine::Name(std::string_view lead, const zan::string& text)
{
    CLI::CheckArgument(text);
    m_text.append(lead).append(text);
    return *this;
}

CommandLine& CommandLine::Quoted(std::string_view lead, const zan::string& text)
{
    CLI::CheckArgument(text);
    m_text.append(lead).append("\"").append(text).append("\"");
    return *this;
}

CommandLine& CommandLine::String(std::string_view lead, const zan::string& text)
{
    CLI::CheckArgument(text);
    m_text.append(lead).append(CLI::PrintString(text));
    return *this;
}

CommandLine& CommandLine::Data(std::string_view lead, const DataSet& value, int type)
{
    CLI::CheckDataSet(value, type);
    m_text.append(lead).append(CLI::PrintDataSet(value));
    return *this;
}

CommandLine& CommandLine::Number(std::string_view lead, int64_t value)
{
    // std::to_string never groups digits, whatever the locale.
    m_text.append(lead).append(std::to_string(value));
    return *this;
}

// The optional name is appended as given, without CLI::CheckArgument, and the tail goes only with
// a non-empty text.
CommandLine& CommandLine::OptionalName(std::string_view lead, const zan::string& text, std::string_view tail)
{
    if (!text.empty())
        m_text.append(lead).append(text).append(tail);
    return *this;
}

CommandLine& CommandLine::OptionalQuoted(std::string_view lead, const zan::string& text)
{
    if (!text.empty())
        Quoted(lead, text);
    return *this;
}

CommandLine& CommandLine::OptionalString(std::string_view lead, const zan::string& text)
{
    if (!text.empty())
        String(lead, text);
    return *this;
}

// The null test comes first because the map is reached through the value; a null value or an empty
// map writes nothing.
CommandLine& CommandLine::OptionalData(std::string_view lead, const DataSet& value)
{
    if (!value.null() && !value->map.empty())
        m_text.append(lead).append(CLI::PrintDataSet(value));
    return *this;
}

CommandLine& CommandLine::Keyword(std::string_view literal, bool on)
{
    if (on)
        m_text.append(literal);
    return *this;
}

CommandLine& CommandLine::Literal(std::string_view literal)
{
    m_text.append(literal);
    return *this;
}

} // namespace cgp
