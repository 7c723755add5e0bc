// The router's entry tables and the actions of the parser's router rules.
#include <cstring>

#include "cgp/data/router.h"
#include "cgp/data/server_info.h"

namespace cgp {

EntryValue::EntryValue(const std::string& text, bool address_pattern, bool literal_text)
    : literal(literal_text), head(zan::string(text).ToLower()), address(address_pattern)
{
    if (literal)
        return;
    // The default domain may be a qualifier with capitals; keys are matched
    // against lower-case addresses.
    if (address && head.find('@') == std::string::npos)
        head += "@" + Router::DefaultDomain().ToLower();
    // "\*" is an escaped star: skipped, and the backslash stays.
    size_t star = head.find('*');
    while (star != std::string::npos && star > 0 && head[star - 1] == '\\')
        star = head.find('*', star + 1);
    if (star == std::string::npos)
        return;
    wildcard = true;
    tail = head.substr(star + 1);
    head.erase(star);
}

std::vector<Router::Entry>& Router::AddressEntries()
{
    static std::vector<Entry>* l_Entries = new std::vector<Entry>;
    return *l_Entries;
}

std::vector<Router::Entry>& Router::DomainEntries()
{
    static std::vector<Entry>* l_Entries = new std::vector<Entry>;
    return *l_Entries;
}

zan::MutexInterface& Router::RouterMutex()
{
    static zan::MutexInterface* l_Mutex = new zan::MutexInterface;
    return *l_Mutex;
}

void Router::AddEntry(Entry entry)
{
    if (entry.first && entry.first->address)
        AddressEntries().push_back(std::move(entry));
    else
        DomainEntries().push_back(std::move(entry));
}

void Router::ClearTables()
{
    AddressEntries().clear();
    DomainEntries().clear();
}

std::unique_ptr<EntryValue> Router::NewPipeEntryValue(const std::string& text)
{
    std::string inner = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
    return std::make_unique<EntryValue>(inner + "@pipe", false, false);
}

EntryValue* Router::ParserNewEntryValue(const std::string& text, int address)
{
    return new EntryValue(text, address != 0, false);
}

Router::Entry* Router::ParserNewEntry(EntryValue* key, EntryValue* value)
{
    // Owned before anything is allocated: the parser no longer frees them.
    std::unique_ptr<EntryValue> ownedKey(key);
    std::unique_ptr<EntryValue> ownedValue(value);
    if (!ownedValue)
        ownedValue.reset(ParserNewEntryValue(ServerInfo::GetMainDomainName(), 0));
    return new Entry(std::move(ownedKey), std::move(ownedValue));
}

int Router::ParserAddEntry(Entry* entry)
{
    if (entry) {
        std::unique_ptr<Entry> holder(entry);
        AddEntry(std::move(*holder));
    }
    return 0;
}

} // namespace cgp
