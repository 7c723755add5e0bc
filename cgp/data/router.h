// The emulation of the server's router: its entry tables, filled from the
// router table through the parser's router rules.
//
// All tables are guarded by RouterMutex(); the parser actions run while the
// router loader holds it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/mutex.h"
#include "foundation/string.h"

namespace cgp {

// One side of a router entry: a key pattern ("head*tail") or a value.
class EntryValue {
public:
    // Taken whole: no default domain added, no "*" looked for.
    bool literal = false;
    // Lower-cased text before the "*" (all of it without one).
    zan::string head;
    // Text after the "*"; empty without one.
    zan::string tail;
    bool wildcard = false;
    // An address pattern (an angle-bracket line) rather than a domain one.
    bool address = false;

    EntryValue() = default;
    // Lower-cases the text; unless literal, an address without "@" gets
    // "@" and Router::DefaultDomain, and the first "*" not preceded by a
    // backslash splits it into head and tail.
    EntryValue(const std::string& text, bool address, bool literal);
};

class Router {
public:
    // A router entry: key pattern and value, owned by the table holding it.
    using Entry = std::pair<std::unique_ptr<EntryValue>, std::unique_ptr<EntryValue>>;

    // Entries keyed by an address pattern, then by a domain pattern, in the
    // order they were added. Built on first use, never destroyed.
    static std::vector<Entry>& AddressEntries();
    static std::vector<Entry>& DomainEntries();
    // Guards every router table. Built on first use, never destroyed.
    static zan::MutexInterface& RouterMutex();

    // Appends the entry to AddressEntries() when its key is an address
    // pattern, else to DomainEntries(). Call with RouterMutex() held.
    static void AddEntry(Entry entry);
    // Deletes every entry of both tables. Call with RouterMutex() held.
    static void ClearTables();
    // A value routing to a pipe: the text without its first and last
    // characters, followed by "@pipe".
    static std::unique_ptr<EntryValue> NewPipeEntryValue(const std::string& text);

    // --- Parser actions (router table rules) ---

    // A new entry value (owned by the caller) for a token text; address is
    // 1 for the word of an angle-bracket key.
    static EntryValue* ParserNewEntryValue(const std::string& text, int address);
    // A new entry (owned by the caller) taking over both values; a missing
    // value becomes the server's main domain name.
    static Entry* ParserNewEntry(EntryValue* key, EntryValue* value);
    // Moves a given entry into its table and frees the holder; returns 0.
    static int ParserAddEntry(Entry* entry);

    // The domain that address patterns without "@" get.
    static zan::string DefaultDomain;
};

} // namespace cgp
