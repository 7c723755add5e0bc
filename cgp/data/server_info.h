// The system's read-only view of the mail server's own files: its main
// settings, its domain directories with their per-domain data, its account
// tree, and a cluster check through its CLI. A group of static functions
// over static caches (no instances). The server's base directory is the
// working directory.
//
// Names kept in the caches are lower case and looked up byte for byte, so
// callers pass lower-case names (Router::SplitAddress makes them). Every
// operation but GetMainDomainName, FindAccountPath and the cluster check
// holds DomainsMutex() for its whole run. Trace lines are written only while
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
        // Rebuilt on every scan: aliases.data plus the list suffixes.
        zan::string_map<AliasTable> AccountAliases;
        // Each domain's aliases.data as last read.
        zan::string_map<AliasTable> AliasFileTables;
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
    // rest of the run). Safe on several threads: a call made while the
    // first one loads waits for it. The load is a data-set parse, so the
    // first call must not come from a thread that holds the parser's lock
    // (router-table parses make it before they take that lock).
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
    // set was added or changed, or a domain joined the set of all domains.
    static bool SetDomainAliases(const DomainAliasTable& aliases);

    // --- Per-domain data ---

    // Reads every domain's alias, IP, forwarder, group and list files into
    // the caches. domainAliases.data and aliases.data are read again only
    // when their modification time differs from that of their last good
    // read. Domains no longer found lend no names. Call with DomainsMutex()
    // held (ScanDomains does).
    static void LoadDomainData();

    // --- Accounts, mailboxes and membership ---

    // Replaces the user by the account that its domain's account aliases
    // name; true when replaced.
    static bool ResolveAlias(Address& address);
    // Replaces the address by its domain's forwarder target (a target
    // without a domain keeps the domain) and follows the chain while depth
    // stays below 10, logging a chain cut there; true when replaced.
    static bool ResolveForwarder(Address& address, unsigned depth);
    // The account an address reaches: "+detail" and "mailbox#" dropped, the
    // domain made real (GetRealDomain), then one forwarder chain and one
    // account alias applied. Changes and returns address.
    static Address& GetRealAccount(Address& address);
    // user "@" domain of the real account of an address text.
    static zan::string GetCanonicalAddress(const zan::string& address);
    // Finds the account's directory (".mbox", ".mdir" or ".macnt") in
    // directory or, depth first, in its "*.sub" subdirectories; true with
    // path set, else false with path emptied (untouched when directory is
    // none). An account name holding "/" or NUL is never found. Takes no
    // lock.
    static bool FindAccountPath(const zan::string& directory, const zan::string& account,
                                zan::string& path);
    // The path of a mailbox of an account ("" or "INBOX" for the inbox;
    // "a/b" inside the folder "a"), named in IMAP UTF-7 on disk: a ".mdir"
    // directory or an ".mbox" file; "" when not found.
    static zan::string FindMailboxPath(const Address& address, const zan::string& mailbox);
    // Whether the user is a forwarder / a group / a list of its domain (a
    // list also under a "-suffix", as in "staff-subscribe").
    static bool IsForwarder(const Address& address);
    static bool IsGroup(const Address& address);
    static bool IsList(const Address& address);
    // The number of accounts in directory and its "*.sub" subdirectories;
    // a count is reused for a day (from now, in seconds since 1970). A
    // directory met again through a link is not counted again.
    static uint32_t CountAccounts(const zan::string& directory, time_t now);
    // Accounts of every known domain, plus its groups, forwarders and lists
    // where asked.
    static uint32_t CountAllAccounts(bool groups, bool forwarders, bool lists);
    // The same over the given domains, starting from the number of names in
    // accounts.
    static uint32_t CountAccountsToFilter(const NameSet& accounts, const NameSet& domains,
                                          bool groups, bool forwarders, bool lists);

    // --- Cluster check through the CLI ---
    // Both open a short CLI session with cgp::CLI::Defaults() and live in the
    // cgp_cluster_check library (it links the CLI client, which links this
    // one). Safe on several threads.

    // When false, both checks answer false without touching the network.
    // True at start.
    static bool ClusterCheckEnabled;
    // Whether the server accepts "GetClusterDomainDefaults"; its first
    // answer is kept for the rest of the run. Without a default user or
    // password: false. A failed session (logged once per set of default
    // user, password and port) answers false, as does every call in the
    // 20 seconds after it.
    static bool CheckCluster();
    // Whether a session opens and "GetCurrentController" is answered
    // without error. Nothing is logged.
    static bool TestCurrentController();

private:
    // RealDomains from AllDomainSet and DomainAliasSets: each known domain
    // -> itself, then each alias of a known domain -> the domain, the first
    // mapping of a name winning.
    static void RebuildRealDomains();
};

} // namespace cgp
