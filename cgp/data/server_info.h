// The system's read-only view of the mail server's own files: its main
// settings, its domain directories with their per-domain data, its account
// tree, and a cluster check through its CLI. A group of static functions
// over static caches (no instances). The server's base directory is the
// working directory.
//
// Names kept in the caches are lower case and looked up byte for byte, so
// callers pass lower-case names (Router::SplitAddress makes them). Every
// operation but GetMainDomainName, CountAccounts and the cluster check holds
// DomainsMutex() for its whole run. Trace lines are written only while
// Verbose is set; all lines are unnamed log lines.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <set>

#include "cgp/data/router.h"
#include "foundation/mutex.h"
#include "foundation/string.h"

namespace cgp {

class ServerInfo {
public:
    ServerInfo() = delete;

    // {user, domain}.
    using Address = Router::Address;
    // Names ordered by byte value.
    using NameSet = std::set<zan::string>;
    // Domain -> its alias names.
    using DomainAliasTable = std::map<zan::string, NameSet>;
    // Account alias -> account.
    using AliasTable = zan::string_map<zan::string>;
    // Forwarder name -> target {user, domain}.
    using ForwarderTable = zan::string_map<Address>;

    struct AccountCount {
        time_t expiry = 0;
        uint32_t count = 0;
    };

    // Every cache, guarded by DomainsMutex(). Tables are visited in the
    // order of their keys where that decides ties (domain directories).
    struct Caches {
        NameSet LocalDomainSet;     // main domain and the "Domains" entries
        NameSet SharedDomainSet;    // "SharedDomains" and shared base entries
        NameSet SuppliedDomainSet;  // domains given to SetDomainAliases
        NameSet AllDomainSet;       // the union of the three
        std::map<zan::string, zan::string> DomainDirectories;  // domain -> path
        zan::string_map<zan::string> IPDomains;  // IP text -> domain
        zan::string FallbackDomain;  // domain of IP texts IPDomains lacks
        DomainAliasTable DomainAliasSets;
        zan::string_map<zan::string> RealDomains;  // alias or domain -> domain
        zan::string_map<AliasTable> AccountAliases;
        zan::string_map<ForwarderTable> ForwarderTables;
        zan::string_map<NameSet> GroupSets;
        zan::string_map<NameSet> ListSets;
        // Modification times of the domainAliases.data / aliases.data last
        // read; -1 when there is none.
        zan::string_map<time_t> DomainAliasFileTimes;
        zan::string_map<time_t> AliasFileTimes;
        // Directory -> account count, reused until its expiry.
        zan::string_map<AccountCount> AccountCountCache;
    };
    // The caches. Built on first use, never destroyed; read and change them
    // only with DomainsMutex() held.
    static Caches& Cache();
    // Guards Cache(). Recursive; taken after Router::RouterMutex() and
    // before the data-set parse mutex. Built on first use, never destroyed.
    static zan::MutexInterface& DomainsMutex();

    // Trace switch, off at start.
    static bool Verbose;

    // --- Main domain name and domains ---

    // The lower-cased "DomainName" of "Settings/Main.settings", read on the
    // first call only (a missing file or key gives an empty name for the
    // rest of the run). Takes no lock: make the first call before a second
    // thread starts; later calls only read.
    static const zan::string& GetMainDomainName();

    // Rebuilds the domain sets and directories from "Accounts" (the main
    // domain), "Domains", "SharedDomains" and the shared base directory
    // (skipped when empty), then runs LoadDomainData. Directory names with
    // a capital letter, and the name "settings", are not domains.
    static void ScanDomains(const zan::string& sharedBase);
    // Replaces an IP text (bare, or an address literal in brackets) by the
    // domain that lists it, else by the fallback domain (always logging
    // that it fell back).
    static void MatchIPWithDomain(zan::string& text);
    // Replaces a domain alias by its domain and an empty name by the main
    // domain name; other names stay. Returns domain.
    static zan::string& GetRealDomain(zan::string& domain);
    // Whether the name is a local, shared or supplied domain.
    static bool IsDomain(const zan::string& name);
    // Replace out by a copy of the set / table.
    static void GetAllDomains(NameSet& out);
    static void GetSharedDomains(NameSet& out);
    static void GetDomainAliases(DomainAliasTable& out);
    // Merges the given domains' alias sets into the caches (each given
    // domain replaces its set and becomes a supplied domain); true when any
    // set was added or changed.
    static bool SetDomainAliases(const DomainAliasTable& aliases);

    // --- Per-domain data ---

    // Reads every domain's alias, IP, forwarder, group and list files into
    // the caches. domainAliases.data and aliases.data are read again only
    // when their modification time changed. Call with DomainsMutex() held
    // (ScanDomains does).
    static void LoadDomainData();

private:
    // RealDomains from DomainAliasSets: each domain and each of its aliases
    // -> the domain.
    static void RebuildRealDomains();
};

} // namespace cgp
