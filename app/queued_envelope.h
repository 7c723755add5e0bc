// The server's envelope at the head of a queued message file: the return
// path ("P" lines) and the recipients ("R" lines), each between "<" and ">".
#pragma once

#include <fstream>
#include <set>

#include "foundation/string.h"

struct QueuedEnvelope {
    zan::string sender;                 // lower-cased; the last "P" line wins
    std::set<zan::string> recipients;   // lower-cased, byte order, no duplicates
    bool ended = false;                 // an empty line closed it: a message follows
};

// Reads the envelope up to its empty line and leaves the stream at the
// message's first header line. A file without an envelope gives an empty
// one (the stream then stands at the start). An envelope that runs to the
// end of the file is not ended: whatever follows its first lines was read
// as envelope, so there is no message to rewrite. Throws MessageTooLarge
// when an address may lie beyond the part of a long line that is kept.
QueuedEnvelope ReadQueuedEnvelope(std::ifstream& message);
