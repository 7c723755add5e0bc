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

bool CLI::RunProbe(const CommandLine& line)
{
    SendLine(line.Text());
    ReadResponse(false);
    return m_code == 200 || m_code == 201;
}

zan::string CLI::MainDomainName()
{
    return RunText(CommandLine("MainDomainName"));
}

DataSet CLI::Route(const zan::string& address, bool mail)
{
    return RunData(CommandLine("Route").Name(" ", address).Keyword(" mail", mail));
}

DataSet CLI::getAccountEffectiveSettings(const zan::string& account)
{
    return RunData(CommandLine("getAccountEffectiveSettings").Name(" ", account));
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
