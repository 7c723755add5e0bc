// The value type of everything the server keeps as structured text: a tree
// of cgp::data_set nodes shared through cgp::DataSet handles. A node is null
// (0), string (1), array (2), dictionary (3) or data block (4).
//
// Handle copies, assignments and releases are serialised by the one handle
// mutex (thread_safe_ptr<data_set>::SafePtrMutex()); node contents are not
// guarded: a node that several threads reach is changed by one at a time.
#pragma once

#include <string>
#include <vector>

#include "foundation/ptr.h"
#include "foundation/string.h"

namespace cgp {

class data_set;

// Shared handle to one node. Every constructor makes a new node, so the
// handles the system hands out always hold one; an empty handle (null())
// only comes from copying an empty one, such as NullValue()'s parent.
class DataSet : public thread_safe_ptr<data_set> {
public:
    // A new node of the type whose parent is NullValue(); the default is a
    // new null node, not an empty handle.
    explicit DataSet(int type = 0);
    // A new node of the type whose parent is a share of parent.
    DataSet(int type, const DataSet& parent);
    // A new string node holding "YES" or "NO".
    explicit DataSet(bool value);
    // A new string node holding the text.
    DataSet(const std::string& text);
    // A new string node holding the text (without it a literal would pick
    // the bool constructor).
    DataSet(const char* text);
    // Another handle on the same node; no data is copied.
    DataSet(const DataSet& source);
    DataSet& operator=(const DataSet& source);
    ~DataSet() override = default;

    // The process-wide null node, the default parent of every new node.
    // Built on first use and never destroyed, so handles released by other
    // statics at exit still find it.
    static const DataSet& NullValue();

    // Makes the node's parent a share of parent; an empty handle is left
    // alone. A parent inside this node's own subtree makes a cycle that is
    // never freed.
    void SetParent(const DataSet& parent);

    // Equality of the nodes held; two empty handles are equal.
    bool operator==(const DataSet& other) const;
    bool operator!=(const DataSet& other) const { return !(*this == other); }

    // The node at a dotted path below this one ("a.b", "list.1"), read
    // only: a missing component yields a new null node that belongs to no
    // tree. Throws zan::Exception("Invalid Dataset Type") when the path
    // passes through a string or data block (or starts at a null node).
    DataSet Get(const std::string& path) const;
    // As Get; with create set, missing components are made on the way: as
    // arrays when the next component is a number, dictionaries otherwise,
    // and the last one of the requested type. A null node met on the way
    // becomes the container it needs to be. An array grows by at most
    // MaxArrayGrowth items per call; beyond that nothing is created and a
    // detached null node is returned.
    DataSet GetOrCreate(const std::string& path, int type, bool create) const;

    // A new node with the source's type and value whose items and entries
    // are shares of the source's (one level copied). An empty handle gives
    // a new null node.
    static DataSet Clone(const DataSet& source);

    // An array index beyond the item count plus this is never created: an
    // index like "-1" (read as 4294967295) must not allocate billions.
    static constexpr unsigned MaxArrayGrowth = 65536;

    // --- Text form (dataset_text.cpp) ---

    // The text as the printer writes a string: escaped (EscapeString), bare
    // when the escaped text is non-empty and only letters, digits, "_" and
    // ".", else between double quotes.
    static std::string Quote(const std::string& text);
    // The value's text, indented over lines when pretty, else on one line.
    // Null dictionary entries are left out and null array items written as
    // #NULL#, so that the text always reads back. Throws std::bad_alloc,
    // never part of the text, when memory runs out.
    static std::string ToString(const DataSet& value, bool pretty);

    // --- Loading and saving (defined with the parser) ---

    // The top value of data-set text with parent as its parent; a null
    // node when the text is empty or does not parse, also when the parse
    // runs out of memory (what it built is freed). Only making that null
    // node, first of all, can throw (std::bad_alloc).
    static DataSet Parse(const std::string& text, const DataSet& parent = DataSet());
    // The top value of the data-set file at path (relative to the working
    // directory); a null node when the file is missing, unreadable, not a
    // regular file or does not parse, also when reading or parsing it runs
    // out of memory (logged "memory exhausted" with the path). Throws only
    // as Parse does.
    static DataSet LoadFromFile(const std::string& path, const DataSet& parent = DataSet());
    // Writes the value in pretty form to path, replacing the file whole: a
    // temporary file beside it, private to the caller until it has the old
    // file's owner, group, mode and extended attributes (its access list
    // among them), renamed over it. A link is followed, and the file it
    // names is made when missing. False on any failure (running out of
    // memory too), also for an existing file the caller may not open for
    // writing; the old file is then untouched. A file with more than one
    // name, or one whose directory, owner, group or attributes keep the
    // caller from replacing it as it was, is written in place instead,
    // under an exclusive flock from before it is emptied until the text is
    // flushed (a second save waits for it); a reader that takes no lock may
    // see it empty or short meanwhile, and a failure after the emptying
    // loses the old text. Written in place by a caller other than root, it
    // loses its set-user-id and set-group-id bits.
    static bool SaveToFile(const DataSet& value, const std::string& path);
    // Held for a whole parse or load, before the parser's own mutex. Built
    // on first use, never destroyed.
    static zan::MutexInterface& ParseMutex();
    // Logs loading and parse failures under "Dataset" while set; false at
    // start.
    static bool Verbose;

    // --- Parse actions (dataset_builders.cpp) ---
    // The parser's data-set rules build nodes into ParseNodes() and pass
    // their indexes. Call only under ParseMutex(), which also guards the
    // table; it is empty between parses.

    // The node table of the running parse. Built on first use, never
    // destroyed.
    static std::vector<DataSet>& ParseNodes();
    // A string node holding the unescaped text; its index.
    static int ParserNewString(const std::string& text);
    // Appends the unescaped text to string node i; returns i.
    static int ParserAppendString(int i, const std::string& text);
    // A data-block node decoded from the text between the brackets
    // (DecodeDataBlock); its index.
    static int ParserNewDataBlock(const std::string& text);
    static int ParserNewArray();
    // Appends node j to array node i; returns i.
    static int ParserArrayAdd(int i, int j);
    static int ParserNewArrayWith(int i);
    static int ParserNewDictionary();
    // Sets key (the text of node j) of dictionary node i to node k,
    // replacing an earlier value; returns i.
    static int ParserDictionarySet(int i, int j, int k);
    static int ParserNewDictionaryWith(int j, int k);

private:
    struct Empty {};
    // A handle that holds no node: the parent of NullValue()'s node.
    explicit DataSet(Empty) {}
};

// One node. Its fields are public; only those of its type have meaning.
class data_set {
public:
    int type = 0;
    // Owning handle to the parent (NullValue() for a top-level node).
    DataSet parent;
    // The text of a string, or the decoded bytes of a data block.
    std::string value;
    // The items of an array.
    std::vector<DataSet> items;
    // The entries of a dictionary, keyed byte for byte. Look up with find()
    // where nothing may be inserted: operator[] adds a new null node.
    zan::string_map<DataSet> map;

    data_set(int type, const DataSet& parent);
    data_set(const data_set&) = delete;
    data_set& operator=(const data_set&) = delete;

    int GetType() const { return type; }
    // A null node takes the type; any other node keeps its own.
    void SetTypeIfNull(int new_type);
    bool IsNull() const { return type == 0; }
    // False for an empty value or one starting with "N", "n", "-" or "0".
    bool AsBool() const;
    // The leading signed int of the value; 0 when there is none or it is
    // out of range.
    int AsInt() const;
    // The value becomes "YES" or "NO"; the type is kept.
    void SetBool(bool flag);
    // The value becomes the number with at most 4 decimals and no trailing
    // zeros ("2.5", "3", "0"; never "-0"); the type is kept.
    void SetFloat(float number);
    DataSet GetParent() const { return parent; }

    // Same type and the same content, recursively; dictionaries are equal
    // when they hold the same keys with equal values.
    bool operator==(const data_set& other) const;
    bool operator!=(const data_set& other) const { return !(*this == other); }

    // Copies the source's content into this node (arrays deeply, replacing
    // the items; dictionaries entry by entry, keeping keys only this node
    // has). False, with nothing changed, for an empty source or another
    // type. Merging a node into itself changes nothing.
    bool Merge(const DataSet& source);
};

// The escaped form of a value's text, without quotes: backslash doubled,
// CR dropped, LF as \e, TAB as \t, double quote as \", NUL as \0.
std::string EscapeString(const std::string& text);
// Undoes the escapes of a quoted string: \\ \" \0 \e \t; any other pair,
// and a backslash at the end, is kept as it stands.
std::string UnescapeString(const std::string& text);

} // namespace cgp
