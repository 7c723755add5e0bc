// Readers of the server's per-domain data-set files: the keys of a file's
// top-level dictionary as a set of names or as a forwarder table. Used by
// ServerInfo::LoadDomainData; no lock of their own.
#pragma once

#include "cgp/data/dataset.h"
#include "cgp/data/server_info.h"
#include "foundation/string.h"

namespace cgp {

// Fills the container from the top-level dictionary of data, keys
// lower-cased: a set gets the keys, a forwarder table the keys mapped to
// their split, lower-cased values. A key with an empty value removes an
// entry an earlier key of the same lower-cased name added. A null value
// (missing or unreadable file) leaves the container untouched; any other
// value first empties it. Instantiated for ServerInfo::NameSet and
// ServerInfo::ForwarderTable.
template <class Container>
void GetEntriesIn(const DataSet& data, Container& container);
// The same for the data-set file at path.
template <class Container>
void GetEntriesIn(const std::string& path, Container& container);

// Adds key -> the split value (Router::SplitAddress, but a value without a
// domain gets an empty one, not the default domain) unless key is there.
void AddForwarderEntry(ServerInfo::ForwarderTable& table, const zan::string& key,
                       const zan::string& value);

} // namespace cgp
