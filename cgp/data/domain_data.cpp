// The per-domain data of the server information: domain aliases, account
// aliases, IP addresses, forwarders, groups and mailing lists.
#include "cgp/data/domain_data.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "cgp/data/trace_line.h"
#include "foundation/directory.h"
#include "foundation/file.h"

namespace cgp {

namespace {

using Entries = std::vector<std::pair<const zan::string*, const DataSet*>>;

// The entries of a dictionary node in byte order of their keys, so that
// ties (a name met twice) are decided the same way on every run.
Entries SortedEntries(const DataSet& data)
{
    // A node that is not a dictionary gives no entries, and null values are dropped here, so
    // callers never dereference a null value.
    Entries entries;
    if (data.null() || data->GetType() != 3)
        return entries;
    for (const auto& [key, value] : data->map)
        if (!value.null())
            entries.emplace_back(&key, &value);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return *a.first < *b.first; });
    return entries;
}

bool IsEmptyValue(const DataSet& value)
{
    // A value counts as empty only when its string, items and map are all empty. Callers pass
    // values from SortedEntries, which are never null.
    return value->value.empty() && value->items.empty() && value->map.empty();
}

void AddEntry(ServerInfo::NameSet& names, const zan::string& key, const DataSet&)
{
    // A name set keeps only the key; the value is ignored.
    names.insert(key);
}

void AddEntry(ServerInfo::ForwarderTable& table, const zan::string& key, const DataSet& value)
{
    // The forwarder target is lower-cased before it is split.
    AddForwarderEntry(table, key, zan::string(value->value).ToLower());
}

// A list called team also answers to team-on, team-admin and the other suffixed names, each of
// which LoadLists routes to team.
const char* const kListSuffixes[] = {"-on",     "-off",   "-subscribe", "-unsubscribe",
                                     "-feed",   "-digest", "-index",    "-null",
                                     "-confirm", "-admin", "-request",  "-report"};

// A modification time meaning "no file read": a file may carry the time 0.
constexpr time_t kNoFile = -1;

time_t RecordedTime(const zan::string_map<time_t>& times, const zan::string& domain)
{
    auto found = times.find(domain);
    // An unrecorded domain also gives kNoFile, so a file that is missing for a new domain resets
    // nothing.
    return found == times.end() ? kNoFile : found->second;
}

void LoadDomainAliases(ServerInfo::Caches& cache, const zan::string& domain,
                       const zan::string& directory)
{
    const zan::string path = directory + "/Settings/domainAliases.data";
    TraceLine(ServerInfo::Verbose, "Searching Aliases for domain ", domain, " in file ", path);
    // A negative time means the file is missing or cannot be examined.
    const time_t time = zan::file::ModificationTime(path);
    const time_t recorded = RecordedTime(cache.DomainAliasFileTimes, domain);
    if (time < 0) {
        TraceLine(ServerInfo::Verbose, "No alias for domain ", domain);
        // Only a domain whose file was read on an earlier pass has stored state to reset.
        if (recorded != kNoFile) {
            cache.DomainAliasFileTimes[domain] = kNoFile;
            cache.DomainAliasSets[domain].clear();
        }
        // Every domain maps to itself in RealDomains.
        cache.DomainAliasSets.try_emplace(domain);
        return;
    }
    if (time == recorded) {
        TraceLine(ServerInfo::Verbose, "Domain alias data already up-to-date");
        return;
    }
    const DataSet aliases = DataSet::LoadFromFile(path);
    // A file caught half-written is read again on the next pass, even when
    // it is fixed within the same second.
    if (aliases->IsNull())
        return;
    // The time is recorded only after a successful read, so a failed read is retried.
    cache.DomainAliasFileTimes[domain] = time;
    ServerInfo::NameSet& names = cache.DomainAliasSets[domain];
    // The aliases are replaced rather than merged, so an alias removed from the file disappears.
    names.clear();
    for (const DataSet& item : aliases->items) {
        if (item.null())
            continue;
        const zan::string alias = zan::string(item->value).ToLower();
        TraceLine(ServerInfo::Verbose, "Found alias ", alias, " for domain ", domain);
        names.insert(alias);
    }
}

// Keeps the domain's aliases.data, as last read, in AliasFileTables.
void LoadAccountAliases(ServerInfo::Caches& cache, const zan::string& domain,
                        const zan::string& directory)
{
    const zan::string path = directory + "/Settings/aliases.data";
    const time_t time = zan::file::ModificationTime(path);
    const time_t recorded = RecordedTime(cache.AliasFileTimes, domain);
    if (time < 0) {
        if (recorded != kNoFile) {
            cache.AliasFileTimes[domain] = kNoFile;
            // The table is erased, not cleared, so LoadDomainData finds no table and leaves the
            // domain's account aliases empty.
            cache.AliasFileTables.erase(domain);
        }
        return;
    }
    if (time == recorded)
        return;
    const DataSet data = DataSet::LoadFromFile(path);
    if (data->IsNull())
        return;
    cache.AliasFileTimes[domain] = time;
    ServerInfo::AliasTable& aliases = cache.AliasFileTables[domain];
    aliases.clear();
    for (const auto& [key, value] : SortedEntries(data)) {
        const zan::string account = key->ToLower();
        for (const DataSet& item : (*value)->items) {
            if (item.null())
                continue;
            const zan::string alias = zan::string(item->value).ToLower();
            // Empty aliases are skipped; the account key itself may be any string.
            if (!alias.empty())
                aliases.emplace(alias, account);
        }
    }
}

void LoadIPAddresses(ServerInfo::Caches& cache, const zan::string& domain,
                     const zan::string& directory)
{
    TraceLine(ServerInfo::Verbose, "Checking valid IPs for domain ", domain);
    const DataSet settings = DataSet::LoadFromFile(directory + "/Settings/domain.settings");
    // Anything but a dictionary, such as a missing or broken settings file, leaves IPDomains and
    // FallbackDomain untouched.
    if (settings->GetType() != 3)
        return;
    auto addresses = settings->map.find(zan::string("IPAddresses"));
    if (addresses != settings->map.end() && !addresses->second.null()) {
        for (const DataSet& item : addresses->second->items) {
            if (item.null())
                continue;
            TraceLine(ServerInfo::Verbose, "Found IP: ", item->value);
            cache.IPDomains.emplace(item->value, domain);
        }
    }
    auto mode = settings->map.find(zan::string("IPMode"));
    // The last domain visited with IPMode "All Available" becomes the fallback, replacing the main
    // domain that LoadDomainData set first.
    if (mode != settings->map.end() && !mode->second.null() &&
        mode->second->value == "All Available")
        cache.FallbackDomain = domain;
}

void LoadLists(ServerInfo::Caches& cache, const zan::string& domain,
               const zan::string& directory, ServerInfo::AliasTable& aliases)
{
    static const std::string kEnding = ".list";
    ServerInfo::NameSet& lists = cache.ListSets[domain];
    zan::directory entries(directory + "/LISTS");
    while (entries.Next()) {
        const zan::string name = entries.Name();
        // Only names ending in .list count: Team.list gives the list team after lower-casing,
        // while notes.txt is skipped.
        if (name.size() < kEnding.size() ||
            name.compare(name.size() - kEnding.size(), kEnding.size(), kEnding) != 0)
            continue;
        zan::string list = name.substr(0, name.size() - kEnding.size());
        list.lowerize();
        lists.insert(list);
        // These names go into the domain's working copy of the aliases, after the entries copied
        // from aliases.data.
        for (const char* suffix : kListSuffixes)
            aliases.emplace(list + suffix, list);
    }
}

} // namespace

template <class Container>
void GetEntriesIn(const DataSet& data, Container& container)
{
    // Returning before clear() is what keeps the previous contents when a file cannot be read.
    if (data.null() || data->IsNull())
        return;
    container.clear();
    for (const auto& [key, value] : SortedEntries(data)) {
        const zan::string name = key->ToLower();
        // Sorting makes removals predictable: "Foo" sorts before "foo", so when Foo has a value
        // and foo an empty one, Foo adds foo and foo then erases it.
        if (IsEmptyValue(*value))
            container.erase(name);
        else
            AddEntry(container, name, *value);
    }
}

template <class Container>
void GetEntriesIn(const std::string& path, Container& container)
{
    GetEntriesIn(DataSet::LoadFromFile(path), container);
}

template void GetEntriesIn(const DataSet&, ServerInfo::NameSet&);
template void GetEntriesIn(const DataSet&, ServerInfo::ForwarderTable&);
template void GetEntriesIn(const std::string&, ServerInfo::NameSet&);
template void GetEntriesIn(const std::string&, ServerInfo::ForwarderTable&);

void AddForwarderEntry(ServerInfo::ForwarderTable& table, const zan::string& key,
                       const zan::string& value)
{
    // The first key wins; a later key with the same lower-cased name is ignored.
    if (zan::has_key(table, key))
        return;
    // A target without a domain keeps the forwarder's own domain, so it must
    // not take the router's default one.
    Router::Address target = Router::SplitAddress(value);
    // For example, bob gets an empty domain, while bob@x and bob%x keep the domain that
    // SplitAddress found.
    if (value.find_first_of("@%") == std::string::npos)
        target.second.clear();
    table.emplace(key, target);
}

void ServerInfo::LoadDomainData()
{
    // The lock is held across every domain and the RealDomains rebuild, so no reader sees a
    // half-built cache.
    zan::ScopedLock lock(DomainsMutex());
    Caches& cache = Cache();
    // The main domain is the fallback unless LoadIPAddresses finds a domain in "All Available"
    // mode.
    cache.FallbackDomain = GetMainDomainName();
    // Only these tables start empty on each pass. DomainAliasSets and AliasFileTables persist, so
    // their modification-time checks can skip unchanged files.
    cache.ForwarderTables.clear();
    cache.GroupSets.clear();
    cache.ListSets.clear();
    // Rebuilt on every pass, so that a domain or a list that has gone stops
    // lending its names.
    cache.AccountAliases.clear();
    for (const auto& [domain, directory] : cache.DomainDirectories) {
        LoadDomainAliases(cache, domain, directory);
        LoadAccountAliases(cache, domain, directory);
        // operator[] creates an empty table for every domain, so a domain without aliases.data
        // still has an entry.
        AliasTable& aliases = cache.AccountAliases[domain];
        auto fileAliases = cache.AliasFileTables.find(domain);
        if (fileAliases != cache.AliasFileTables.end())
            aliases = fileAliases->second;
        LoadIPAddresses(cache, domain, directory);
        // ForwarderTables was cleared above, so a forwarders file that cannot be read leaves this
        // domain's table empty.
        GetEntriesIn(directory + "/Settings/forwarders.data", cache.ForwarderTables[domain]);
        GetEntriesIn(directory + "/Settings/groups.data", cache.GroupSets[domain]);
        LoadLists(cache, domain, directory, aliases);
    }
    // This runs only after every domain's alias set has been refreshed.
    RebuildRealDomains();
}

void ServerInfo::RebuildRealDomains()
{
    Caches& cache = Cache();
    // RealDomains is rebuilt from scratch, so it reflects the current AllDomainSet.
    cache.RealDomains.clear();
    // A real domain is never captured by another domain's alias; an alias
    // claimed twice stays with the first domain in byte order. A domain
    // that has gone lends its aliases no more.
    for (const zan::string& domain : cache.AllDomainSet)
        cache.RealDomains.emplace(domain, domain);
    for (const auto& [domain, names] : cache.DomainAliasSets) {
        // Alias sets of domains no longer in AllDomainSet are skipped here, not erased.
        if (!zan::has_key(cache.AllDomainSet, domain))
            continue;
        for (const zan::string& alias : names)
            cache.RealDomains.emplace(alias, domain);
    }
}

} // namespace cgp
