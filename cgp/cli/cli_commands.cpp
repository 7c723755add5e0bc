// The reply kinds of the command builders, and the commands themselves: each
// is one CommandLine and one reply kind.
#include "cgp/cli/cli.h"

namespace cgp {

DataSet CLI::ParseDataSet(const zan::string& text)
{
    return DataSet::Parse(text);
}

void CLI::RunCheck(const CommandLine& line)
{
    Execute(line.Text());
}

DataSet CLI::RunData(const CommandLine& line)
{
    Execute(line.Text());
    return ParseDataSet(ReadData());
}

zan::string CLI::RunText(const CommandLine& line)
{
    DataSet value = RunData(line);
    // A data block's text is its decoded bytes; containers have none.
    if (value.null() || (value->type != 1 && value->type != 4))
        return zan::string();
    return value->value;
}

DataSet CLI::RunShaped(const CommandLine& line, bool (*fits)(const DataSet&))
{
    Execute(line.Text());
    const zan::string data = ReadData();
    DataSet value = ParseDataSet(data);
    if (!fits(value)) {
        // Another command's answer: the one to this command is still to
        // come, and every later command would take the one before its own.
        const zan::string code = m_code == 201 ? "201 " : "";
        const zan::string start = code + data.substr(0, kQuotedReplyBytes + 1);
        const size_t length = code.size() + ReplyLineLength(data);
        CloseSession();
        throw UnreadableReplyException(start, length);
    }
    return value;
}

bool CLI::RunProbe(const CommandLine& line)
{
    SendLine(line.Text());
    ReadResponse(false);
    return m_code == 200 || m_code == 201;
}

namespace {

bool IsString(const DataSet& value)
{
    return !value.null() && value->type == 1;
}

bool IsRoute(const DataSet& value)
{
    return !value.null() && value->type == 2 && value->items.size() >= 2 && IsString(value->items[0])
           && IsString(value->items[1]);
}

bool IsDictionary(const DataSet& value)
{
    return !value.null() && value->type == 3;
}

} // namespace

zan::string CLI::MainDomainName()
{
    return RunShaped(CommandLine("MainDomainName"), IsString)->value;
}

DataSet CLI::Route(const zan::string& address, bool mail)
{
    return RunShaped(CommandLine("Route").Name(" ", address).Keyword(" mail", mail), IsRoute);
}

DataSet CLI::getAccountEffectiveSettings(const zan::string& account)
{
    return RunShaped(CommandLine("getAccountEffectiveSettings").Name(" ", account), IsDictionary);
}

bool CLI::ProbeClusterDomainDefaults()
{
    return RunProbe(CommandLine("GetClusterDomainDefaults"));
}

zan::string CLI::GetCurrentController()
{
    return RunText(CommandLine("GetCurrentController"));
}

} // namespace cgp
