// The emulation of the server's router: a group of static functions over
// process-wide tables (no instances). It splits addresses, keeps the
// default domain that addresses without one get, loads the router settings
// and the router table (whose lines the parser's router rules turn into
// entries), and rewrites an address entry by entry the way the server's
// router does.
#pragma once

#include <cstdint>
#include <ctime>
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
    // "@" and Router::DefaultDomain(), and the first "*" not preceded by a
    // backslash splits it into head and tail.
    EntryValue(const std::string& text, bool address, bool literal);
};

class Router {
public:
    Router() = delete;

    // {user, domain}, both lower case.
    using Address = std::pair<zan::string, zan::string>;

    // Splits at the first "@", else at the first "%" (a later "@" stays in
    // the domain). Without either, the whole text is the user and the
    // domain is DefaultDomain(); the empty text gives two empty parts.
    // Both parts go through the lower-case table. Takes no lock of the
    // router's; safe on any thread.
    static Address SplitAddress(const std::string& address);

    // The domain of addresses that name none; empty until the router table
    // is loaded. Safe to read while another thread sets it.
    static zan::string DefaultDomain();
    // Set by the router loader.
    static void SetDefaultDomain(const std::string& domain);

    // --- Routing ---

    // The address as the router rewrites it: an IP-literal domain
    // ("[1.2.3.4]") mapped through ServerInfo::MatchIPWithDomain, the
    // router loop run, and a final ".here" removed from the domain.
    // Holds RouterMutex().
    static Address Route(const Address& address);
    // Reloads the tables from "Settings/Router.settings" (default domain,
    // global aliases) and "Settings/Router.data" when the modification time
    // or size of either changed; true when it reloaded. A missing
    // Router.data or unchanged files keep the tables. A missing
    // Router.settings counts as an empty dictionary. A Router.data that
    // cannot be read, or a Router.settings that does not parse, keeps the
    // tables and answers false, and the next call tries again; so does a
    // reload that runs out of memory, as the new tables replace the old
    // only once whole. A syntax error in the table keeps the lines before
    // it. Reads the main domain name first. Never throws. Holds
    // RouterMutex().
    static bool LoadRouter();
    // Whether an address entry without wildcards routes to exactly this
    // address. Holds RouterMutex().
    static bool IsEntryTarget(const Address& address);
    // Rewrites the address in place, one pass per entry applied, until no
    // entry applies, an entry routes out of the server, or the pass limit
    // is reached (logged). Call with RouterMutex() held.
    static void RouterLoop(Address& address);
    // Whether text begins with key's head (folding A..Z) and ends with its
    // tail; on a match text becomes the value, with what key's "*" matched
    // put in place of the value's "*".
    static bool MatchEntry(zan::string& text, const EntryValue& key, const EntryValue& value);

    // Passes of the router loop in the current Route; guarded by
    // RouterMutex().
    static unsigned LoopCount;
    // A routing stops after this many passes.
    static constexpr unsigned MaxLoopCount = 20;
    // Trace switch, off at start.
    static bool Verbose;
    // Modification time of "Settings/Router.data" at the last load; -1
    // before the first, as a table may carry the time 0. Guarded by
    // RouterMutex().
    static time_t RouterDataTime;
    // Its size, and the time and size of "Settings/Router.settings" (-1
    // when it was missing), at the last load; -1 before the first. Guarded
    // by RouterMutex().
    static int64_t RouterDataSize;
    static time_t RouterSettingsTime;
    static int64_t RouterSettingsSize;

    // --- Entry tables ---

    // A router entry: key pattern and value, owned by the table holding it.
    using Entry = std::pair<std::unique_ptr<EntryValue>, std::unique_ptr<EntryValue>>;

    // Entries keyed by an address pattern, then by a domain pattern, in the
    // order they were added. Built on first use, never destroyed.
    static std::vector<Entry>& AddressEntries();
    static std::vector<Entry>& DomainEntries();
    // Guards the entry tables. Built on first use, never destroyed.
    static zan::MutexInterface& RouterMutex();

    // Appends the entry to AddressEntries() when its key is an address
    // pattern, else to DomainEntries(). Call with RouterMutex() held.
    static void AddEntry(Entry entry);
    // Deletes every entry of both tables. Call with RouterMutex() held.
    static void ClearTables();
    // A value routing to a pipe: the text without its first and last
    // characters, followed by "@pipe".
    static std::unique_ptr<EntryValue> NewPipeEntryValue(const std::string& text);

    // --- Parser actions (router table rules, run under RouterMutex()) ---

    // A new entry value (owned by the caller) for a token text; address is
    // 1 for the word of an angle-bracket key.
    static EntryValue* ParserNewEntryValue(const std::string& text, int address);
    // A new entry (owned by the caller) taking over both values, also when
    // it throws; a missing value becomes the server's main domain name.
    static Entry* ParserNewEntry(EntryValue* key, EntryValue* value);
    // Moves a given entry into its table and frees the holder; returns 0.
    static int ParserAddEntry(Entry* entry);
};

} // namespace cgp
