// Commands on the server and cluster as a whole: queues, statistics,
// settings, address lists, modules, web users, skins, mailing lists and an
// account's web files. None returns data.
#include "cgp/cli/cli.h"

namespace cgp {

using enum CommandLine::DataType;

// Every method in this file builds one command line and hands it to RunCheck, which only calls
// Execute with its text; no reply data is read or returned, so whatever Execute does on a refusal
// is all the caller sees.
void CLI::RemoveAccountSubset(const zan::string& account, const zan::string& subset)
{
    // The subset name goes through String after SUBSET, where the account goes through Name.
    RunCheck(CommandLine("RemoveAccountSubset").Name(" ", account).String(" SUBSET ", subset));
}

// The report goes through OptionalString as the last part of the line.
void CLI::RejectQueueMessage(const zan::string& messageId, const zan::string& report)
{
    RunCheck(CommandLine("RejectQueueMessage").Name(" ", messageId).OptionalString(" ", report));
}

void CLI::ReleaseSMTPQueue(const zan::string& queue)
{
    RunCheck(CommandLine("ReleaseSMTPQueue").Name(" ", queue));
}

void CLI::ResetDomainStat(const zan::string& domain)
{
    RunCheck(CommandLine("ResetDomainStat").Name(" ", domain));
}

void CLI::ResetAccountStat(const zan::string& account)
{
    RunCheck(CommandLine("ResetAccountStat").Name(" ", account));
}

// Shutdown and RefreshOSData take no arguments; the line is the command word alone.
void CLI::Shutdown()
{
    RunCheck(CommandLine("Shutdown"));
}

void CLI::RefreshOSData()
{
    RunCheck(CommandLine("RefreshOSData"));
}

// Settings pass kDictionary to Data as the expected shape; the rule setters below pass kArray
// instead, and the router-table and address-list setters take plain strings.
void CLI::SetClusterIntercept(const DataSet& settings)
{
    RunCheck(CommandLine("SetClusterIntercept").Data(" ", settings, kDictionary));
}

void CLI::SetServerIntercept(const DataSet& settings)
{
    RunCheck(CommandLine("SetServerIntercept").Data(" ", settings, kDictionary));
}

// The router table is one string sent through String, not a DataSet.
void CLI::SetClusterRouterTable(const zan::string& table)
{
    RunCheck(CommandLine("SetClusterRouterTable").String(" ", table));
}

void CLI::SetRouterSettings(const DataSet& settings)
{
    RunCheck(CommandLine("SetRouterSettings").Data(" ", settings, kDictionary));
}

void CLI::SetRouterTable(const zan::string& table)
{
    RunCheck(CommandLine("SetRouterTable").String(" ", table));
}

// Rules are an array, so kArray is the shape handed to Data.
void CLI::SetClusterRules(const DataSet& rules)
{
    RunCheck(CommandLine("SetClusterRules").Data(" ", rules, kArray));
}

void CLI::SetServerRules(const DataSet& rules)
{
    RunCheck(CommandLine("SetServerRules").Data(" ", rules, kArray));
}

void CLI::SetClusterProtection(const DataSet& settings)
{
    RunCheck(CommandLine("SetClusterProtection").Data(" ", settings, kDictionary));
}

void CLI::SetBanned(const DataSet& settings)
{
    RunCheck(CommandLine("SetBanned").Data(" ", settings, kDictionary));
}

void CLI::SetProtection(const DataSet& settings)
{
    RunCheck(CommandLine("SetProtection").Data(" ", settings, kDictionary));
}

// Each address list is a single string sent through Quoted, so several addresses travel inside
// that one text; the cluster and server forms differ only in the command word.
void CLI::SetClusterWhiteHoleIPs(const zan::string& addresses)
{
    RunCheck(CommandLine("SetClusterWhiteHoleIPs").Quoted(" ", addresses));
}

void CLI::SetClusterLANIPs(const zan::string& addresses)
{
    RunCheck(CommandLine("SetClusterLANIPs").Quoted(" ", addresses));
}

void CLI::SetClusterClientIPs(const zan::string& addresses)
{
    RunCheck(CommandLine("SetClusterClientIPs").Quoted(" ", addresses));
}

void CLI::SetClusterBlacklistedIPs(const zan::string& addresses)
{
    RunCheck(CommandLine("SetClusterBlacklistedIPs").Quoted(" ", addresses));
}

void CLI::SetWhiteHoleIPs(const zan::string& addresses)
{
    RunCheck(CommandLine("SetWhiteHoleIPs").Quoted(" ", addresses));
}

void CLI::SetClientIPs(const zan::string& addresses)
{
    RunCheck(CommandLine("SetClientIPs").Quoted(" ", addresses));
}

void CLI::SetLANIPs(const zan::string& addresses)
{
    RunCheck(CommandLine("SetLANIPs").Quoted(" ", addresses));
}

void CLI::SetBlacklistedIPs(const zan::string& addresses)
{
    RunCheck(CommandLine("SetBlacklistedIPs").Quoted(" ", addresses));
}

// SetModule and UpdateModule build the same line and differ only in the command word.
void CLI::SetModule(const zan::string& module, const DataSet& settings)
{
    RunCheck(CommandLine("SetModule").Name(" ", module).Data(" ", settings, kDictionary));
}

void CLI::UpdateModule(const zan::string& module, const DataSet& settings)
{
    RunCheck(CommandLine("UpdateModule").Name(" ", module).Data(" ", settings, kDictionary));
}

void CLI::KillWebUserSession(const zan::string& sessionId)
{
    RunCheck(CommandLine("KillWebUserSession").Name(" ", sessionId));
}

void CLI::ClearWebUserCache(const zan::string& domain)
{
    RunCheck(CommandLine("ClearWebUserCache").Name(" ", domain));
}

// The file name is quoted after FILE, while the domain is a bare Name.
void CLI::DeleteWebUserInterface(const zan::string& domain, const zan::string& file)
{
    RunCheck(CommandLine("DeleteWebUserInterface").Name(" ", domain).Quoted(" FILE ", file));
}

// Interface data goes through Name after DATA, where the skin-file stores below send their data
// through Quoted.
void CLI::PutWebUserInterface(const zan::string& domain, const zan::string& file, const zan::string& fileData)
{
    RunCheck(CommandLine("PutWebUserInterface").Name(" ", domain).Quoted(" FILE ", file).Name(" DATA ", fileData));
}

// This overload has no data argument: it ends the line with DELETE where the overload below ends
// it with a quoted DATA part. Example: skin s and file f give StoreClusterSkinFile, quoted s, FILE
// with quoted f, then DELETE.
void CLI::StoreClusterSkinFile(const zan::string& skin, const zan::string& file)
{
    RunCheck(CommandLine("StoreClusterSkinFile").Quoted(" ", skin).Quoted(" FILE ", file).Literal(" DELETE"));
}

void CLI::StoreClusterSkinFile(const zan::string& skin, const zan::string& file, const zan::string& fileData)
{
    RunCheck(CommandLine("StoreClusterSkinFile").Quoted(" ", skin).Quoted(" FILE ", file).Quoted(" DATA ", fileData));
}

void CLI::DeleteClusterSkin(const zan::string& skin)
{
    RunCheck(CommandLine("DeleteClusterSkin").Quoted(" ", skin));
}

// The old and new skin names are both quoted, joined by INTO.
void CLI::RenameClusterSkin(const zan::string& skin, const zan::string& newSkin)
{
    RunCheck(CommandLine("RenameClusterSkin").Quoted(" ", skin).Quoted(" INTO ", newSkin));
}

void CLI::CreateClusterSkin(const zan::string& skin)
{
    RunCheck(CommandLine("CreateClusterSkin").Quoted(" ", skin));
}

// Same DELETE-versus-DATA split as the cluster overloads, for the server's skins.
void CLI::StoreServerSkinFile(const zan::string& skin, const zan::string& file)
{
    RunCheck(CommandLine("StoreServerSkinFile").Quoted(" ", skin).Quoted(" FILE ", file).Literal(" DELETE"));
}

void CLI::StoreServerSkinFile(const zan::string& skin, const zan::string& file, const zan::string& fileData)
{
    RunCheck(CommandLine("StoreServerSkinFile").Quoted(" ", skin).Quoted(" FILE ", file).Quoted(" DATA ", fileData));
}

void CLI::DeleteServerSkin(const zan::string& skin)
{
    RunCheck(CommandLine("DeleteServerSkin").Quoted(" ", skin));
}

void CLI::RenameServerSkin(const zan::string& skin, const zan::string& newSkin)
{
    RunCheck(CommandLine("RenameServerSkin").Quoted(" ", skin).Quoted(" INTO ", newSkin));
}

void CLI::CreateServerSkin(const zan::string& skin)
{
    RunCheck(CommandLine("CreateServerSkin").Quoted(" ", skin));
}

// The domain goes through the three-argument OptionalName with the suffix SKIN, and the quoted
// skin name follows; all five domain-skin methods open this way.
void CLI::StoreDomainSkinFile(const zan::string& domain, const zan::string& skin, const zan::string& file)
{
    RunCheck(CommandLine("StoreDomainSkinFile")
                 .OptionalName(" ", domain, " SKIN")
                 .Quoted(" ", skin)
                 .Quoted(" FILE ", file)
                 .Literal(" DELETE"));
}

void CLI::StoreDomainSkinFile(const zan::string& domain, const zan::string& skin, const zan::string& file,
                              const zan::string& fileData)
{
    RunCheck(CommandLine("StoreDomainSkinFile")
                 .OptionalName(" ", domain, " SKIN")
                 .Quoted(" ", skin)
                 .Quoted(" FILE ", file)
                 .Quoted(" DATA ", fileData));
}

void CLI::DeleteDomainSkin(const zan::string& domain, const zan::string& skin)
{
    RunCheck(CommandLine("DeleteDomainSkin").OptionalName(" ", domain, " SKIN").Quoted(" ", skin));
}

void CLI::RenameDomainSkin(const zan::string& domain, const zan::string& skin, const zan::string& newSkin)
{
    RunCheck(CommandLine("RenameDomainSkin")
                 .OptionalName(" ", domain, " SKIN")
                 .Quoted(" ", skin)
                 .Quoted(" INTO ", newSkin));
}

void CLI::CreateDomainSkin(const zan::string& domain, const zan::string& skin)
{
    RunCheck(CommandLine("CreateDomainSkin").OptionalName(" ", domain, " SKIN").Quoted(" ", skin));
}

// The FATAL flag goes through Keyword between the list name and FOR, so its place on the line is
// fixed whatever the parameter order.
void CLI::ProcessBounce(const zan::string& list, const zan::string& subscriber, bool fatal)
{
    RunCheck(CommandLine("ProcessBounce").Name(" ", list).Keyword(" FATAL", fatal).Name(" FOR ", subscriber));
}

void CLI::SetPostingMode(const zan::string& list, const zan::string& subscriber, const zan::string& mode)
{
    RunCheck(CommandLine("SetPostingMode").Name(" ", list).Name(" FOR ", subscriber).Name(" ", mode));
}

// The line order is list, operation, the silently and confirm keywords, then the subscriber last,
// which differs from the parameter order.
void CLI::List(const zan::string& list, const zan::string& operation, const zan::string& subscriber,
               bool silently, bool confirm)
{
    RunCheck(CommandLine("List")
                 .Name(" ", list)
                 .Name(" ", operation)
                 .Keyword(" silently", silently)
                 .Keyword(" confirm", confirm)
                 .Name(" ", subscriber));
}

// List settings are passed to Data with kDictionary, like the server setters.
void CLI::UpdateList(const zan::string& list, const DataSet& settings)
{
    RunCheck(CommandLine("UpdateList").Name(" ", list).Data(" ", settings, kDictionary));
}

// The command word is sent in this lower-case spelling.
void CLI::deleteList(const zan::string& list)
{
    RunCheck(CommandLine("deleteList").Name(" ", list));
}

// Unlike the skin renames, the new list name goes through Name after a lower-case into.
void CLI::RenameList(const zan::string& list, const zan::string& newName)
{
    RunCheck(CommandLine("RenameList").Name(" ", list).Name(" into ", newName));
}

// The account follows a lower-case for.
void CLI::CreateList(const zan::string& list, const zan::string& account)
{
    RunCheck(CommandLine("CreateList").Name(" ", list).Name(" for ", account));
}

// The file path is quoted after FILE; the account is a bare Name, as in the other web-file
// methods.
void CLI::DeleteWebFile(const zan::string& account, const zan::string& file)
{
    RunCheck(CommandLine("DeleteWebFile").Name(" ", account).Quoted(" FILE ", file));
}

void CLI::RenameWebFile(const zan::string& account, const zan::string& file, const zan::string& newFile)
{
    RunCheck(CommandLine("RenameWebFile").Name(" ", account).Quoted(" FILE ", file).Quoted(" INTO ", newFile));
}

// The three-argument overload sends no OFFSET part; the data goes through Name after DATA.
void CLI::PutWebFile(const zan::string& account, const zan::string& file, const zan::string& fileData)
{
    RunCheck(CommandLine("PutWebFile").Name(" ", account).Quoted(" FILE ", file).Name(" DATA ", fileData));
}

// The offset is written through Number between the file and the data; it is unsigned, so no
// negative offset can be passed.
void CLI::PutWebFile(const zan::string& account, const zan::string& file, const zan::string& fileData,
                     uint32_t offset)
{
    RunCheck(CommandLine("PutWebFile")
                 .Name(" ", account)
                 .Quoted(" FILE ", file)
                 .Number(" OFFSET ", offset)
                 .Name(" DATA ", fileData));
}

} // namespace cgp
