// Queries of server-wide and cluster settings, protection lists, modules,
// web-user sessions and interface files, skins, mailing lists and web files.
#include "cgp/cli/cli.h"

namespace cgp {

// Every query here builds its line first, then hands it to RunData, which yields a DataSet, or to
// RunText, which yields a zan::string. A rejected argument throws while the line is built, before
// anything runs.
DataSet CLI::GetDomainStat(const zan::string& domain)
{
    return RunData(CommandLine("GetDomainStat").Name(" ", domain));
}

DataSet CLI::GetAccountStat(const zan::string& account)
{
    return RunData(CommandLine("GetAccountStat").Name(" ", account));
}

zan::string CLI::GetSNMPElement(const zan::string& element)
{
    return RunText(CommandLine("GetSNMPElement").Name(" ", element));
}

DataSet CLI::GetClusterIntercept()
{
    return RunData(CommandLine("GetClusterIntercept"));
}

DataSet CLI::GetServerIntercept()
{
    return RunData(CommandLine("GetServerIntercept"));
}

// The router tables come back as plain text, unlike GetRouterSettings, which returns a data set.
zan::string CLI::GetClusterRouterTable()
{
    return RunText(CommandLine("GetClusterRouterTable"));
}

DataSet CLI::GetRouterSettings()
{
    return RunData(CommandLine("GetRouterSettings"));
}

zan::string CLI::GetRouterTable()
{
    return RunText(CommandLine("GetRouterTable"));
}

DataSet CLI::GetClusterRules()
{
    return RunData(CommandLine("GetClusterRules"));
}

DataSet CLI::GetServerRules()
{
    return RunData(CommandLine("GetServerRules"));
}

DataSet CLI::GetClusterBanned()
{
    return RunData(CommandLine("GetClusterBanned"));
}

DataSet CLI::GetClusterProtection()
{
    return RunData(CommandLine("GetClusterProtection"));
}

// The IP lists here and below are returned as text, while the banned and protection settings
// return data sets.
zan::string CLI::GetClusterWhiteHoleIPs()
{
    return RunText(CommandLine("GetClusterWhiteHoleIPs"));
}

zan::string CLI::GetClusterClientIPs()
{
    return RunText(CommandLine("GetClusterClientIPs"));
}

zan::string CLI::GetClusterLANIPs()
{
    return RunText(CommandLine("GetClusterLANIPs"));
}

zan::string CLI::GetClusterBlacklistedIPs()
{
    return RunText(CommandLine("GetClusterBlacklistedIPs"));
}

DataSet CLI::GetBanned()
{
    return RunData(CommandLine("GetBanned"));
}

DataSet CLI::GetProtection()
{
    return RunData(CommandLine("GetProtection"));
}

zan::string CLI::GetWhiteHoleIPs()
{
    return RunText(CommandLine("GetWhiteHoleIPs"));
}

zan::string CLI::GetClientIPs()
{
    return RunText(CommandLine("GetClientIPs"));
}

zan::string CLI::GetBlacklistedIPs()
{
    return RunText(CommandLine("GetBlacklistedIPs"));
}

zan::string CLI::GetLANIPs()
{
    return RunText(CommandLine("GetLANIPs"));
}

DataSet CLI::GetModule(const zan::string& module)
{
    return RunData(CommandLine("GetModule").Name(" ", module));
}

DataSet CLI::GetWebUserSession(const zan::string& session)
{
    return RunData(CommandLine("GetWebUserSession").Name(" ", session));
}

// The result is the reply text. The skin is optional and quoted: with skin s the line ends in SKIN
// "s", and without one it ends after the address.
zan::string CLI::CreateWebUserSession(const zan::string& account, const zan::string& address,
                                      const zan::string& skin)
{
    return RunText(CommandLine("CreateWebUserSession")
                       .Name(" ", account)
                       .Name(" ADDRESS ", address)
                       .OptionalQuoted(" SKIN ", skin));
}

zan::string CLI::GetWebUserInterface(const zan::string& account, const zan::string& file)
{
    return RunText(CommandLine("GetWebUserInterface").Name(" ", account).Quoted(" FILE ", file));
}

// The FILE piece is optional here, while GetWebUserInterface requires it.
DataSet CLI::ListWebUserInterface(const zan::string& account, const zan::string& file)
{
    return RunData(CommandLine("ListWebUserInterface").Name(" ", account).OptionalQuoted(" FILE ", file));
}

// Skin names are double-quoted with nothing escaped and follow the command word directly.
DataSet CLI::ReadClusterSkinFile(const zan::string& skin, const zan::string& file)
{
    return RunData(CommandLine("ReadClusterSkinFile").Quoted(" ", skin).Quoted(" FILE ", file));
}

DataSet CLI::ListClusterSkinFiles(const zan::string& skin)
{
    return RunData(CommandLine("ListClusterSkinFiles").Quoted(" ", skin));
}

DataSet CLI::ListClusterSkins()
{
    return RunData(CommandLine("ListClusterSkins"));
}

DataSet CLI::ReadServerSkinFile(const zan::string& skin, const zan::string& file)
{
    return RunData(CommandLine("ReadServerSkinFile").Quoted(" ", skin).Quoted(" FILE ", file));
}

DataSet CLI::ListServerSkinFiles(const zan::string& skin)
{
    return RunData(CommandLine("ListServerSkinFiles").Quoted(" ", skin));
}

DataSet CLI::ListServerSkins()
{
    return RunData(CommandLine("ListServerSkins"));
}

// The optional domain carries its own SKIN tail. Domain d gives ReadDomainSkinFile d SKIN "s" FILE
// "f", while an empty domain gives ReadDomainSkinFile "s" FILE "f".
DataSet CLI::ReadDomainSkinFile(const zan::string& domain, const zan::string& skin, const zan::string& file)
{
    return RunData(CommandLine("ReadDomainSkinFile")
                       .OptionalName(" ", domain, " SKIN")
                       .Quoted(" ", skin)
                       .Quoted(" FILE ", file));
}

DataSet CLI::ListDomainSkinFiles(const zan::string& domain, const zan::string& skin)
{
    return RunData(CommandLine("ListDomainSkinFiles").OptionalName(" ", domain, " SKIN").Quoted(" ", skin));
}

DataSet CLI::ListDomainSkins(const zan::string& domain)
{
    return RunData(CommandLine("ListDomainSkins").OptionalName(" ", domain));
}

DataSet CLI::GetSubscriberInfo(const zan::string& list, const zan::string& address)
{
    return RunData(CommandLine("GetSubscriberInfo").Name(" ", list).Name(" NAME ", address));
}

// A limit of zero or below is left out. Filter ab with limit 0 gives ListSubscribers L FILTER
// "ab", and an empty filter with limit 50 gives ListSubscribers L FILTER "" 50. The filter goes in
// through Literal, so CLI::CheckArgument never sees it and an empty filter is accepted.
DataSet CLI::ListSubscribers(const zan::string& list, const zan::string& filter, int32_t limit)
{
    CommandLine line("ListSubscribers");
    line.Name(" ", list);
    // The limit can only follow a filter, so a limit alone brings an empty one.
    if (!filter.empty() || limit > 0)
        line.Literal(" FILTER \"").Literal(filter).Literal("\"");
    if (limit > 0)
        line.Number(" ", limit);
    return RunData(line);
}

DataSet CLI::GetList(const zan::string& list)
{
    return RunData(CommandLine("GetList").Name(" ", list));
}

DataSet CLI::GetAccountLists(const zan::string& account)
{
    return RunData(CommandLine("GetAccountLists").Name(" ", account));
}

DataSet CLI::GetDomainLists(const zan::string& domain)
{
    return RunData(CommandLine("GetDomainLists").OptionalName(" ", domain));
}

DataSet CLI::ListLists(const zan::string& domain)
{
    return RunData(CommandLine("ListLists").OptionalName(" ", domain));
}

DataSet CLI::GetWebFilesInfo(const zan::string& account)
{
    return RunData(CommandLine("GetWebFilesInfo").Name(" ", account));
}

// An empty path leaves out the whole PATH piece.
DataSet CLI::ListWebFiles(const zan::string& account, const zan::string& path)
{
    return RunData(CommandLine("ListWebFiles").Name(" ", account).OptionalQuoted(" PATH ", path));
}

DataSet CLI::GetWebFile(const zan::string& account, const zan::string& file)
{
    return RunData(CommandLine("GetWebFile").Name(" ", account).Quoted(" FILE ", file));
}

// Offset and size widen to int64_t for Number, so every uint32_t value is written as its full
// decimal digits, for example OFFSET 4096 SIZE 1024 after the quoted file.
DataSet CLI::GetWebFile(const zan::string& account, const zan::string& file, uint32_t offset, uint32_t size)
{
    return RunData(CommandLine("GetWebFile")
                       .Name(" ", account)
                       .Quoted(" FILE ", file)
                       .Number(" OFFSET ", offset)
                       .Number(" SIZE ", size));
}

} // namespace cgp
