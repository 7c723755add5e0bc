/*
 * Keeps one process-wide set of domain caches and answers lookups on it. ScanDomains clears the
 * scanned sets, refills them from the domain directories, joins them with the supplied domains and
 * then loads the per-domain data. SetDomainAliases merges alias sets and rebuilds the alias map
 * only when something changed. Each function here that reads or changes the caches holds
 * DomainsMutex() for its whole run. The main domain name is loaded separately, once, under
 * call_once.
 */
#include "cgp/data/server_info.h"

#include <mutex>

#include "cgp/data/dataset.h"
#include "cgp/data/trace_line.h"
#include "foundation/directory.h"
#include "foundation/file.h"

namespace cgp {

bool ServerInfo::Verbose = false;
bool ServerInfo::ClusterCheckEnabled = true;

ServerInfo::Caches& ServerInfo::Cache()
{
    // Allocated once and never deleted, so no static destructor runs at exit while another thread
    // may still use the caches.
    static Caches* l_Caches = new Caches;
    return *l_Caches;
}

zan::MutexInterface& ServerInfo::DomainsMutex()
{
    static zan::MutexInterface* l_Mutex = new zan::MutexInterface;
    return *l_Mutex;
}

const zan::string& ServerInfo::GetMainDomainName()
{
    static zan::string* l_Name = new zan::string;
    static std::once_flag l_Loaded;
    // Once, also when it fails; a thread that comes while the first loads
    // waits for the name.
    std::call_once(l_Loaded, [] {
        DataSet settings = DataSet::LoadFromFile("Settings/Main.settings");
        if (settings->GetType() == 3) {
            auto found = settings->map.find(zan::string("DomainName"));
            if (found != settings->map.end() && !found->second.null())
                *l_Name = found->second->value;
        }
        // Runs also when nothing was loaded, so a missing file or key leaves an empty name.
        // Lowering it keeps it comparable with the byte-for-byte lookups.
        l_Name->lowerize();
    });
    return *l_Name;
}

namespace {

// Adds the lower-case subdirectories of directory (path prefix + name) to
// the set and to the directory table, where a name met earlier keeps its
// path.
void ScanDomainDirectory(const zan::string& directory, const zan::string& prefix,
                         const char* kind, ServerInfo::NameSet& set,
                         std::map<zan::string, zan::string>& directories)
{
    zan::directory entries(directory);
    while (entries.Next()) {
        const zan::string name = entries.Name();
        const zan::string path = prefix + name;
        // A name with any capital is skipped, so "Example" is not a domain while "example" is.
        if (!zan::file::IsDirectory(path) || name != name.ToLower())
            continue;
        set.insert(name);
        TraceLine(ServerInfo::Verbose, "Found ", kind, " domain ", name, " at ", path);
        // emplace keeps the first path found for a name. The main domain's "Accounts" wins over
        // "Domains/<main>", and "Domains/x" wins over "SharedDomains/x", yet x is still added to
        // the shared set.
        directories.emplace(name, path);
    }
}

void UniteDomainSets(ServerInfo::Caches& cache)
{
    // Rebuilt from scratch, so a domain gone from a rescan leaves the union unless it was
    // supplied.
    cache.AllDomainSet = cache.LocalDomainSet;
    cache.AllDomainSet.insert(cache.SharedDomainSet.begin(), cache.SharedDomainSet.end());
    cache.AllDomainSet.insert(cache.SuppliedDomainSet.begin(), cache.SuppliedDomainSet.end());
}

} // namespace

void ServerInfo::ScanDomains(const zan::string& sharedBase)
{
    zan::ScopedLock lock(DomainsMutex());
    Caches& cache = Cache();
    // SuppliedDomainSet, DomainAliasSets and RealDomains are kept, so domains given through
    // SetDomainAliases are still in AllDomainSet after a rescan.
    cache.SharedDomainSet.clear();
    cache.LocalDomainSet.clear();
    cache.DomainDirectories.clear();
    cache.IPDomains.clear();

    const zan::string& main = GetMainDomainName();
    if (!main.empty()) {
        cache.LocalDomainSet.insert(main);
        cache.DomainDirectories.emplace(main, "Accounts");
        TraceLine(ServerInfo::Verbose, "Found local domain ", main, " at ", "Accounts");
    }
    ScanDomainDirectory("Domains", "Domains/", "local", cache.LocalDomainSet,
                        cache.DomainDirectories);
    ScanDomainDirectory("SharedDomains", "SharedDomains/", "shared", cache.SharedDomainSet,
                        cache.DomainDirectories);
    if (!sharedBase.empty()) {
        TraceLine(ServerInfo::Verbose, "Searching in Shared Base ", sharedBase);
        ScanDomainDirectory(sharedBase, sharedBase + "/", "shared", cache.SharedDomainSet,
                            cache.DomainDirectories);
    }
    // The server keeps its own settings directory beside the domains.
    const zan::string settings("settings");
    // Erased after every scan, since any of the three directories may hold an entry named
    // "settings".
    cache.SharedDomainSet.erase(settings);
    cache.LocalDomainSet.erase(settings);
    cache.DomainDirectories.erase(settings);
    UniteDomainSets(cache);
    LoadDomainData();
}

void ServerInfo::MatchIPWithDomain(zan::string& text)
{
    zan::ScopedLock lock(DomainsMutex());
    TraceLine(ServerInfo::Verbose, "Trying to match IP ", text, " with a domain name");
    const Caches& cache = Cache();
    auto found = cache.IPDomains.find(text);
    // A domain's IP addresses are written bare, while a mail address holds
    // its IP literal in brackets.
    if (found == cache.IPDomains.end() && text.size() > 2 && text.front() == '[' &&
        text.back() == ']')
        found = cache.IPDomains.find(text.substr(1, text.size() - 2));
    if (found != cache.IPDomains.end()) {
        text = found->second;
        return;
    }
    LogLine("No explicitely defined entry found, fallback to ", cache.FallbackDomain);
    // The text is replaced even when FallbackDomain is empty.
    text = cache.FallbackDomain;
}

zan::string& ServerInfo::GetRealDomain(zan::string& domain)
{
    zan::ScopedLock lock(DomainsMutex());
    TraceLine(ServerInfo::Verbose, "Searching real domain name for ", domain);
    if (domain.empty()) {
        // Called with DomainsMutex held, so a first call here parses the settings file under that
        // lock.
        TraceLine(ServerInfo::Verbose, "Empty string, defaulting to ", GetMainDomainName());
        domain = GetMainDomainName();
        return domain;
    }
    const Caches& cache = Cache();
    auto found = cache.RealDomains.find(domain);
    if (found != cache.RealDomains.end()) {
        TraceLine(ServerInfo::Verbose, "Domain found: ", found->second);
        domain = found->second;
    } else {
        TraceLine(ServerInfo::Verbose, "Domain not found");
    }
    return domain;
}

bool ServerInfo::IsDomain(const zan::string& name)
{
    zan::ScopedLock lock(DomainsMutex());
    return zan::has_key(Cache().AllDomainSet, name);
}

void ServerInfo::GetAllDomains(NameSet& out)
{
    zan::ScopedLock lock(DomainsMutex());
    out = Cache().AllDomainSet;
}

void ServerInfo::GetSharedDomains(NameSet& out)
{
    zan::ScopedLock lock(DomainsMutex());
    out = Cache().SharedDomainSet;
}

void ServerInfo::GetDomainAliases(DomainAliasTable& out)
{
    zan::ScopedLock lock(DomainsMutex());
    // If out is the cache's own table, no self-copy is made.
    if (&out != &Cache().DomainAliasSets)
        out = Cache().DomainAliasSets;
}

bool ServerInfo::SetDomainAliases(const DomainAliasTable& aliases)
{
    // An empty table changes nothing and returns before taking the lock.
    if (aliases.empty())
        return false;
    zan::ScopedLock lock(DomainsMutex());
    Caches& cache = Cache();
    bool changed = false;
    for (const auto& [domain, names] : aliases) {
        auto [entry, added] = cache.DomainAliasSets.emplace(domain, names);
        // For example, an existing set {a} given {a, b} is replaced and counts as a change, while
        // an equal set leaves changed as it was.
        if (!added && entry->second != names) {
            entry->second = names;
            changed = true;
        }
        changed = changed || added;
        // A domain new to the set of all domains is a change even with the
        // alias set that its directory once gave it.
        if (cache.SuppliedDomainSet.insert(domain).second &&
            !zan::has_key(cache.AllDomainSet, domain))
            changed = true;
    }
    // With no change, RealDomains stays as of its last rebuild.
    if (!changed)
        return false;
    // The union comes first because RebuildRealDomains maps from AllDomainSet.
    UniteDomainSets(cache);
    RebuildRealDomains();
    return true;
}

} // namespace cgp
