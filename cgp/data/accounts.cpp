// Accounts, mailboxes and membership in the server information.
#include <sys/stat.h>

#include <set>
#include <utility>

#include "cgp/data/email.h"
#include "cgp/data/server_info.h"
#include "cgp/data/trace_line.h"
#include "foundation/directory.h"
#include "foundation/file.h"
#include "foundation/utf7.h"

namespace cgp {

namespace {

// The account directory endings, tried in this order; the first that names an existing directory
// is taken.
const char* const kAccountEndings[] = {".mbox", ".mdir", ".macnt"};

// How long an account count is reused.
constexpr time_t kCountLifetime = 86400;

// Directories already entered by one search or count: a link to a parent
// would otherwise make it recurse without end.
class VisitedDirectories {
public:
    // False when the directory was entered before or cannot be examined.
    bool Enter(const zan::string& directory)
    {
        // The key is device plus inode, so a directory reached by two paths, such as through a
        // link, is entered only once. A failed stat makes Enter return false, and emplace reports
        // false for a pair already in the set.
        struct stat status;
        if (::stat(directory.c_str(), &status) != 0)
            return false;
        return m_seen.emplace(status.st_dev, status.st_ino).second;
    }

private:
    std::set<std::pair<dev_t, ino_t>> m_seen;
};

// The size test keeps the offset from going below zero; for text a.mbox and ending .mbox the
// compare starts at offset 1.
bool EndsWith(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// A name that would lead the path out of its directory, or be cut short
// by the system, names no account or mailbox.
bool IsSafeName(const zan::string& name)
{
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool FindAccountPathIn(const zan::string& directory, const zan::string& account,
                       zan::string& path, VisitedDirectories& visited)
{
    TraceLine(ServerInfo::Verbose, "Searching for account ", account, "path in ", directory);
    if (!zan::file::IsDirectory(directory)) {
        TraceLine(ServerInfo::Verbose, "Account path not found");
        return false;
    }
    // An unsafe account name or an already entered directory skips the search but still reaches
    // the clearing and the false below.
    if (IsSafeName(account) && visited.Enter(directory)) {
        for (const char* ending : kAccountEndings) {
            path = directory + "/" + account + ending;
            if (zan::file::IsDirectory(path)) {
                TraceLine(ServerInfo::Verbose, "Account ", account, " path found at ", path);
                return true;
            }
        }
        zan::directory subdirectories(directory, "*.sub");
        while (subdirectories.Next())
            if (FindAccountPathIn(directory + "/" + subdirectories.Name(), account, path, visited))
                return true;
    }
    TraceLine(ServerInfo::Verbose, "Account path Not found");
    path.clear();
    return false;
}

// Each directory has its own cache entry with an expiry. A live entry returns at once, and an
// expired one is erased and counted again. Entries ending in .macnt, .mbox or .mdir count one
// each, and .sub entries add their own counts, which are cached under their own paths too.
uint32_t CountAccountsIn(const zan::string& directory, time_t now, VisitedDirectories& visited)
{
    auto& cache = ServerInfo::Cache().AccountCountCache;
    auto found = cache.find(directory);
    if (found != cache.end()) {
        if (now < found->second.expiry)
            return found->second.count;
        cache.erase(found);
    }
    uint32_t count = 0;
    if (visited.Enter(directory)) {
        zan::directory entries(directory);
        while (entries.Next()) {
            const zan::string name = entries.Name();
            if (EndsWith(name, ".macnt") || EndsWith(name, ".mbox") || EndsWith(name, ".mdir"))
                ++count;
            else if (EndsWith(name, ".sub"))
                count += CountAccountsIn(directory + "/" + name, now, visited);
        }
    }
    // Stored for every directory reached, with the expiry set to now plus kCountLifetime; with now
    // at 1000, the entry is reused while now stays below 87400.
    cache[directory] = {now + kCountLifetime, count};
    return count;
}

// Zero for a domain that has no table.
template <class Table>
size_t SizeOf(const zan::string_map<Table>& tables, const zan::string& domain)
{
    auto found = tables.find(domain);
    return found == tables.end() ? 0 : found->second.size();
}

// Takes DomainsMutex, then looks up the domain (address.second) first and the name inside its
// table.
template <class Table>
bool Holds(const zan::string_map<Table>& tables, const ServerInfo::Address& address,
           const zan::string& name)
{
    zan::ScopedLock lock(ServerInfo::DomainsMutex());
    auto found = tables.find(address.second);
    return found != tables.end() && zan::has_key(found->second, name);
}

// Time is read once per call, so every domain's cached count is judged against the same now. For
// each domain, the accounts under its directory are added when it has one, then the sizes of its
// group, forwarder and list tables as the flags ask.
uint32_t CountDomains(uint32_t total, const ServerInfo::NameSet& domains, bool groups,
                      bool forwarders, bool lists)
{
    const time_t now = ::time(nullptr);
    ServerInfo::Caches& cache = ServerInfo::Cache();
    for (const zan::string& domain : domains) {
        auto directory = cache.DomainDirectories.find(domain);
        if (directory != cache.DomainDirectories.end())
            total += ServerInfo::CountAccounts(directory->second, now);
        if (groups)
            total += SizeOf(cache.GroupSets, domain);
        TraceLine(ServerInfo::Verbose, "(", total, ") Counted Groups");
        if (forwarders)
            total += SizeOf(cache.ForwarderTables, domain);
        TraceLine(ServerInfo::Verbose, "(", total, ") Counted Forwarders");
        if (lists)
            total += SizeOf(cache.ListSets, domain);
        TraceLine(ServerInfo::Verbose, "(", total, ") Counted Lists");
    }
    return total;
}

} // namespace

// Replaces only the user part with the alias target and keeps the domain; on false the address is
// left as it was.
bool ServerInfo::ResolveAlias(Address& address)
{
    zan::ScopedLock lock(DomainsMutex());
    const auto& tables = Cache().AccountAliases;
    auto table = tables.find(address.second);
    if (table == tables.end()) {
        TraceLine(Verbose, "Account not found in aliases list");
        return false;
    }
    auto account = table->second.find(address.first);
    if (account == table->second.end()) {
        TraceLine(Verbose, "Domain found, account is not an alias: ",
                  EMail(address.first, address.second));
        return false;
    }
    address.first = account->second;
    TraceLine(Verbose, "Account found: ", EMail(address.first, address.second));
    return true;
}

// A hit replaces the user, and the domain too when the target names one, then follows the new
// address. The result is true whenever the first lookup hits, whatever the deeper calls find: a
// forwarding to b, where b is no forwarder, ends as b and true. Calls at depths 0 to 10 can each
// replace, so at most 11 steps are taken.
bool ServerInfo::ResolveForwarder(Address& address, unsigned depth)
{
    // Chains are followed this deep; a loop of forwarders ends here.
    constexpr unsigned kMaxDepth = 10;
    zan::ScopedLock lock(DomainsMutex());
    const auto& tables = Cache().ForwarderTables;
    auto table = tables.find(address.second);
    if (table == tables.end()) {
        TraceLine(Verbose, "Account not found in forwarders list");
        return false;
    }
    auto target = table->second.find(address.first);
    if (target == table->second.end()) {
        TraceLine(Verbose, "Domain found, account is not an forwarder: ",
                  EMail(address.first, address.second));
        return false;
    }
    address.first = target->second.first;
    if (!target->second.second.empty())
        address.second = target->second.second;
    if (depth < kMaxDepth)
        ResolveForwarder(address, depth + 1);
    else
        LogLine("Forwarder loop found, skipping: ", EMail(address.first, address.second));
    TraceLine(Verbose, "Account found: ", EMail(address.first, address.second));
    return true;
}

// Works in place and returns the same address. The detail is cut first, then everything up to and
// including the first hash, so user box#bob+news becomes box#bob, then bob. Forwarders are
// resolved before aliases, so an alias reached through a forwarder is still resolved.
ServerInfo::Address& ServerInfo::GetRealAccount(Address& address)
{
    zan::string& user = address.first;
    TraceLine(Verbose, "Searching real account name for ", EMail(user, address.second));
    size_t plus = user.find('+');
    if (plus != std::string::npos) {
        TraceLine(Verbose, "Removing account detail information (account+detail)");
        user.erase(plus);
    }
    size_t hash = user.find('#');
    if (hash != std::string::npos) {
        TraceLine(Verbose, "Removing direct mailbox information (mailbox#account)");
        user.erase(0, hash + 1);
    }
    GetRealDomain(address.second);
    ResolveForwarder(address, 0);
    ResolveAlias(address);
    return address;
}

// For bob+x@d the result is bob@ followed by the domain GetRealDomain gives for d, when no
// forwarder or alias matches bob.
zan::string ServerInfo::GetCanonicalAddress(const zan::string& address)
{
    Address pair = Router::SplitAddress(address);
    GetRealAccount(pair);
    return pair.first + "@" + pair.second;
}

// A fresh visited set is used per call, so earlier searches do not hide any directories.
bool ServerInfo::FindAccountPath(const zan::string& directory, const zan::string& account,
                                 zan::string& path)
{
    VisitedDirectories visited;
    return FindAccountPathIn(directory, account, path, visited);
}

// An empty result means not found. The account is first looked for as name.macnt directly in the
// domain directory. Failing that, an inbox request takes any account ending found directly there;
// otherwise a search through .sub directories must find the account, and for any other mailbox it
// has to end in .macnt.
zan::string ServerInfo::FindMailboxPath(const Address& address, const zan::string& mailbox)
{
    zan::ScopedLock lock(DomainsMutex());
    const zan::string& user = address.first;
    TraceLine(Verbose, "Searching for real mailbox path of ", mailbox,
              EMail(user, address.second));
    const auto& directories = Cache().DomainDirectories;
    auto directory = directories.find(address.second);
    if (directory == directories.end()) {
        TraceLine(Verbose, "Domain not found: ", address.second);
        return "";
    }
    if (!IsSafeName(user) || mailbox.find('\0') != std::string::npos) {
        TraceLine(Verbose, "Mailbox path not found");
        return "";
    }
    const zan::string& domainPath = directory->second;
    const bool inbox = mailbox.empty() || mailbox == "INBOX";
    zan::string account = domainPath + "/" + user + ".macnt";
    if (!zan::file::IsDirectory(account)) {
        if (inbox) {
            for (const char* ending : kAccountEndings) {
                const zan::string path = domainPath + "/" + user + ending;
                if (zan::file::IsDirectory(path))
                    return path;
            }
        }
        if (!FindAccountPath(domainPath, user, account) ||
            (!inbox && !EndsWith(account, ".macnt"))) {
            TraceLine(Verbose, "Mailbox path not found");
            return "";
        }
    }
    // Only a ".macnt" account holds its inbox as a mailbox inside; a ".sub"
    // directory above it may carry ".macnt" in its name too.
    if (mailbox.empty() || (mailbox == "INBOX" && !EndsWith(account, ".macnt")))
        return account;

    // The mailbox name is encoded with zan::utf7 and split on slashes. INBOX of a .macnt account
    // also takes this path, as a mailbox inside the account.
    const std::vector<zan::string> parts =
        zan::string(zan::utf7::Encode(mailbox, true)).split("/");
    if (parts.empty()) {
        TraceLine(Verbose, "Mailbox path found: ", account);
        return account;
    }
    zan::string path = account;
    // Every part but the last gets .folder and must be an existing directory. The last part is
    // tried as a .mdir directory, then as a .mbox file. Encoded parts A and B under /d/bob.macnt
    // test /d/bob.macnt/A.folder, then /d/bob.macnt/A.folder/B.mdir or B.mbox.
    for (size_t i = 0; i < parts.size(); ++i) {
        // A slash is added only when path does not already end in one.
        if (path.empty() || path.back() != '/')
            path += "/";
        path += parts[i];
        if (i + 1 == parts.size())
            break;
        path += ".folder";
        if (!zan::file::IsDirectory(path)) {
            TraceLine(Verbose, "Mailbox path not found");
            return "";
        }
    }
    zan::string found = path + ".mdir";
    if (!zan::file::IsDirectory(found)) {
        found = path + ".mbox";
        if (!zan::file::IsFile(found))
            found.clear();
    }
    if (!found.empty()) {
        TraceLine(Verbose, "Mailbox path found: ", found);
        return found;
    }
    TraceLine(Verbose, "Mailbox path not found");
    return "";
}

bool ServerInfo::IsForwarder(const Address& address)
{
    return Holds(Cache().ForwarderTables, address, address.first);
}

bool ServerInfo::IsGroup(const Address& address)
{
    return Holds(Cache().GroupSets, address, address.first);
}

bool ServerInfo::IsList(const Address& address)
{
    // The list name is the part before the first hyphen, so news-subscribe is looked up as news; a
    // name with no hyphen is taken whole.
    return Holds(Cache().ListSets, address, address.first.substr(0, address.first.find('-')));
}

uint32_t ServerInfo::CountAccounts(const zan::string& directory, time_t now)
{
    // The callers hold the lock already; taking it again keeps a direct
    // call safe too.
    zan::ScopedLock lock(DomainsMutex());
    // A fresh visited set is used per count, while subdirectories counted earlier may still come
    // from the cache.
    VisitedDirectories visited;
    return CountAccountsIn(directory, now, visited);
}

uint32_t ServerInfo::CountAllAccounts(bool groups, bool forwarders, bool lists)
{
    zan::ScopedLock lock(DomainsMutex());
    return CountDomains(0, Cache().AllDomainSet, groups, forwarders, lists);
}

// The total starts from the number of names in accounts, and the domains then add their counts as
// in CountAllAccounts.
uint32_t ServerInfo::CountAccountsToFilter(const NameSet& accounts, const NameSet& domains,
                                           bool groups, bool forwarders, bool lists)
{
    zan::ScopedLock lock(DomainsMutex());
    const uint32_t total = static_cast<uint32_t>(accounts.size());
    TraceLine(Verbose, total, " accounts in the Accounts To Filter list");
    return CountDomains(total, domains, groups, forwarders, lists);
}

} // namespace cgp
