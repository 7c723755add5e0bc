// The one way into the generated scanner and parser, which read data-set
// text (mode 2), router tables (mode 1) and web-skin pages (mode 0).
//
// The scanner and parser keep process-wide state, so every parse holds
// ParserMutex() for its whole run; callers on other threads wait. A parse
// started from inside a running one on the same thread (from a parse
// action) is refused with a log line and fails. Data-set parses go through
// cgp::DataSet, which also takes its own parse mutex first. A router-table
// parse first reads the main domain name (a data-set parse the first time)
// before it takes ParserMutex(): the first one must not run with that mutex
// already held.
#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "foundation/mutex.h"

namespace cgp {

class FileParser {
public:
    enum Mode { WebSkinPage = 0, RouterTable = 1, DataSetText = 2 };

    // How a parse ended.
    enum class Outcome {
        Parsed,
        // A syntax error, too deep nesting or another mode.
        Failed,
        // Memory ran out in the scanner or in the builders of its rules.
        OutOfMemory,
    };

    // Parses the file in the mode; true when it parsed. A file that cannot
    // be opened, read or held in memory, or is not a regular file (never
    // waited on), a syntax error, too deep nesting, a parse that runs out of
    // memory or another mode answer false; never throws. A syntax error, or
    // "memory exhausted", is logged with the path, line and column; so is a
    // file that cannot be held in memory, at line 0, column 0. The file is
    // read whole (ReadFile) before the parse starts.
    static bool ParseFile(const std::string& path, int mode);
    // The second half of ParseFile, for a caller that must know the file
    // could be read before the parse and tell a parse that ran out of memory
    // from one of bad text: parses text that ReadFile gave for path. Move
    // the text in to spare a copy. Never throws.
    static Outcome ParseFileText(const std::string& path, std::string text, int mode);
    // Reads the whole of a regular file (links followed) into text; false,
    // text untouched, when it cannot be opened or read, is no regular file,
    // is longer than the scanner takes (MaxTextLength; refused from its size
    // before reading when it shows one) or cannot be held in memory (never
    // throws std::bad_alloc). Takes no lock.
    static bool ReadFile(const std::string& path, std::string& text);
    // Logs the line of a parse of path that runs out of memory ("memory
    // exhausted"), at line 0, column 0: for a caller that runs out of memory
    // building from what the parse gave, once it has freed what it built.
    // Never throws.
    static void LogOutOfMemory(const std::string& path);
    // Parses the bytes of the text (NULs included) in the mode; true when it
    // parsed. Errors are not logged. The scanner works on a copy; a copy or
    // a parse that runs out of memory answers false, never throws.
    static bool ParseString(const std::string& text, int mode);

    // The longest text or file that parses: the scanner keeps lengths in an
    // int, with two end bytes after the text.
    static constexpr size_t MaxTextLength = std::numeric_limits<int>::max() - 2;

    // Held by every parse. Built on first use, never destroyed.
    static zan::MutexInterface& ParserMutex();
};

} // namespace cgp
