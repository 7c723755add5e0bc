// Loading the router's settings and table, and routing an address.
#include <algorithm>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cgp/data/dataset.h"
#include "cgp/data/email.h"
#include "cgp/data/file_parser.h"
#include "cgp/data/router.h"
#include "cgp/data/server_info.h"
#include "cgp/data/trace_line.h"
#include "foundation/file.h"

namespace cgp {

unsigned Router::LoopCount = 0;
bool Router::Verbose = false;
time_t Router::RouterDataTime = -1;
int64_t Router::RouterDataSize = -1;
time_t Router::RouterSettingsTime = -1;
int64_t Router::RouterSettingsSize = -1;

namespace {

bool EndsWith(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

bool EndsWithFolded(const zan::string& text, const char* ending)
{
    const size_t length = std::char_traits<char>::length(ending);
    return text.size() >= length && text.istarts(ending, text.size() - length);
}

// A value used with a key that has no "*" of its own: reported, and taken
// with its "*" kept.
zan::string InvalidEntryValue(const EntryValue& key, const EntryValue& value)
{
    LogLine("Invalid router entry (<", key.head, "> = ", value.head, "*", value.tail,
        "), check the Router webadmin page of CGPro");
    return value.head + "*" + value.tail;
}

// An entry applied to an address ends routing when it leaves the server.
bool LeavesRouter(const zan::string& domain)
{
    return domain.find('@') != std::string::npos || EndsWithFolded(domain, ".smtp") ||
           EndsWithFolded(domain, ".local") || EndsWithFolded(domain, ".pipe");
}

const std::string* FindText(const DataSet& dictionary, const char* key)
{
    auto found = dictionary->map.find(zan::string(key));
    if (found == dictionary->map.end() || found->second.null())
        return nullptr;
    return &found->second->value;
}

// Global aliases match their name at any domain; they come before every
// line of the router table.
void AddGlobalAliases(const DataSet& settings)
{
    auto aliases = settings->map.find(zan::string("GlobalAliases"));
    if (aliases == settings->map.end() || aliases->second.null() ||
        aliases->second->GetType() != 3)
        return;
    std::vector<std::pair<zan::string, zan::string>> entries;
    // An empty name or target would route some address to nowhere.
    for (const auto& [name, target] : aliases->second->map)
        if (!name.empty() && !target.null() && !target->value.empty())
            entries.emplace_back(name, target->value);
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, target] : entries) {
        auto key = std::make_unique<EntryValue>();
        key->head = Router::SplitAddress(name).first + "@";
        key->wildcard = true;
        auto value = std::make_unique<EntryValue>();
        const Router::Address address = Router::SplitAddress(target);
        value->head = address.first + "@" + address.second;
        Router::AddressEntries().emplace_back(std::move(key), std::move(value));
    }
}

// The router's tables and default domain as they were when made: put back
// when it is destroyed before Drop(), the tables then in place freed.
class KeptTables {
public:
    KeptTables() : m_defaultDomain(Router::DefaultDomain())
    {
        m_addressEntries.swap(Router::AddressEntries());
        m_domainEntries.swap(Router::DomainEntries());
    }
    ~KeptTables()
    {
        if (m_dropped)
            return;
        // The new entries go first, so that their memory is back before
        // the old domain is copied in again.
        Router::ClearTables();
        Router::AddressEntries().swap(m_addressEntries);
        Router::DomainEntries().swap(m_domainEntries);
        try {
            Router::SetDefaultDomain(m_defaultDomain);
        } catch (const std::bad_alloc&) {
        }
    }
    KeptTables(const KeptTables&) = delete;
    KeptTables& operator=(const KeptTables&) = delete;

    // The new tables stay; the old ones are freed with this object.
    void Drop() { m_dropped = true; }

private:
    zan::string m_defaultDomain;
    std::vector<Router::Entry> m_addressEntries;
    std::vector<Router::Entry> m_domainEntries;
    bool m_dropped = false;
};

// LoadRouter under the router mutex; may throw std::bad_alloc, with the
// tables and the times as they were.
bool Reload()
{
    const zan::string table("Settings/Router.data");
    const zan::string settingsPath("Settings/Router.settings");
    if (!zan::file::IsFile(table))
        return false;
    const time_t dataTime = zan::file::ModificationTime(table);
    const int64_t dataSize = zan::file::Size(table);
    const bool settingsFound = zan::file::IsFile(settingsPath);
    const time_t settingsTime = settingsFound ? zan::file::ModificationTime(settingsPath) : -1;
    const int64_t settingsSize = settingsFound ? zan::file::Size(settingsPath) : -1;
    if (dataTime == Router::RouterDataTime && dataSize == Router::RouterDataSize &&
        settingsTime == Router::RouterSettingsTime && settingsSize == Router::RouterSettingsSize)
        return false;

    // A table that cannot be read, or settings that do not parse, keep the
    // tables as they are, and nothing is recorded, so the next call tries
    // again. A missing settings file is an empty dictionary.
    std::string tableText;
    if (!FileParser::ReadFile(table, tableText))
        return false;
    DataSet settings;
    if (settingsFound) {
        settings = DataSet::LoadFromFile(settingsPath);
        if (settings->IsNull())
            return false;
    }
    // Read before the table is parsed: a line without a value routes to the
    // main domain, and no parse may start inside the running one.
    zan::string defaultDomain = ServerInfo::GetMainDomainName();
    if (settings->GetType() == 3) {
        const std::string* qualifier = FindText(settings, "DomainQualifier");
        const std::string* extend = FindText(settings, "ExtendNonQualifiedDomains");
        if (qualifier && extend && zan::string(*extend).ToLower() == "yes")
            defaultDomain = *qualifier;
    }

    // The new tables are built where the parser's actions put entries, the
    // old ones kept aside until the new ones are whole: a parse that runs
    // out of memory puts them back. Routes wait on the mutex meanwhile.
    KeptTables kept;
    Router::SetDefaultDomain(defaultDomain);
    if (settings->GetType() == 3)
        AddGlobalAliases(settings);
    // A syntax error keeps the entries before it.
    if (FileParser::ParseFileText(table, std::move(tableText), FileParser::RouterTable) ==
        FileParser::Outcome::OutOfMemory)
        return false;
    kept.Drop();
    Router::RouterDataTime = dataTime;
    Router::RouterDataSize = dataSize;
    Router::RouterSettingsTime = settingsTime;
    Router::RouterSettingsSize = settingsSize;
    return true;
}

} // namespace

bool Router::MatchEntry(zan::string& text, const EntryValue& key, const EntryValue& value)
{
    if (text.size() < key.head.size() + key.tail.size() || !text.istarts(key.head) ||
        !EndsWith(text, key.tail))
        return false;
    const zan::string matched =
        text.substr(key.head.size(), text.size() - key.head.size() - key.tail.size());
    if (value.wildcard)
        text = value.head + matched + value.tail;
    else
        text = value.head;
    return true;
}

void Router::RouterLoop(Address& address)
{
    zan::string& user = address.first;
    zan::string& domain = address.second;
    for (;;) {
        if (++LoopCount > MaxLoopCount) {
            LogLine("Internal loop into filter's router. If there's no internal loop into "
                "Communigate Pro router, please contact Zantrel.");
            return;
        }
        if (user.empty() && domain.empty()) {
            TraceLine(Verbose, "Router: Empty address");
            return;
        }
        TraceLine(Verbose, "Entering Router Loop ", LoopCount);
        TraceLine(Verbose, "Trying to route ", EMail(user, domain));
        if (domain == "blacklisted") {
            address = SplitAddress(user);
            continue;
        }
        if (EndsWith(domain, "@blacklisted")) {
            domain = SplitAddress(domain).first;
            continue;
        }

        const zan::string full = user + "@" + domain;
        bool matched = false;
        for (const Entry& entry : AddressEntries()) {
            const EntryValue& key = *entry.first;
            const EntryValue& value = *entry.second;
            if (key.literal)
                continue;
            TraceLine(Verbose, "Testing address entry ", key.head, key.tail);
            zan::string routed = full;
            if (key.wildcard) {
                if (!MatchEntry(routed, key, value))
                    continue;
            } else {
                if (full != key.head)
                    continue;
                routed = value.wildcard ? InvalidEntryValue(key, value) : value.head;
            }
            address = SplitAddress(routed);
            matched = true;
            break;
        }
        if (matched) {
            TraceLine(Verbose, "Matched. Replacing by ", EMail(user, domain));
            if (LeavesRouter(domain))
                return;
            continue;
        }

        for (const Entry& entry : DomainEntries()) {
            const EntryValue& key = *entry.first;
            const EntryValue& value = *entry.second;
            if (key.literal)
                continue;
            TraceLine(Verbose, "Testing domain entry ", key.head, key.tail);
            if (key.wildcard) {
                zan::string routed = domain;
                if (!MatchEntry(routed, key, value))
                    continue;
                domain = routed;
            } else {
                if (domain != key.head)
                    continue;
                domain = value.wildcard ? InvalidEntryValue(key, value) : value.head;
            }
            matched = true;
            break;
        }
        if (!matched)
            return;
        TraceLine(Verbose, "Matched. Replacing by ", domain);
    }
}

Router::Address Router::Route(const Address& address)
{
    zan::ScopedLock lock(RouterMutex());
    LoopCount = 0;
    Address result = address;
    if (!result.second.empty() && result.second[0] == '[')
        ServerInfo::MatchIPWithDomain(result.second);
    RouterLoop(result);
    if (EndsWith(result.second, ".here"))
        result.second.erase(result.second.size() - 5);
    return result;
}

bool Router::LoadRouter()
{
    zan::ScopedLock lock(RouterMutex());
    try {
        return Reload();
    } catch (const std::bad_alloc&) {
        // Nothing was recorded or replaced: the next call tries again.
        return false;
    }
}

bool Router::IsEntryTarget(const Address& address)
{
    zan::ScopedLock lock(RouterMutex());
    for (const Entry& entry : AddressEntries())
        if (!entry.first->wildcard && !entry.second->wildcard &&
            SplitAddress(entry.second->head) == address)
            return true;
    return false;
}

} // namespace cgp
