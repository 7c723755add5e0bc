// One node of a web-skin page tree, the builders that the parser's page rules
// call, and the page loader; the evaluator, the renderer and the date
// pictures that work on finished trees are declared here too and built into
// cgp_wssp.
//
// A node owns its children (raw pointers, freed by the node's destructor
// without deep recursion, so any tree depth is safe to free). The builders
// take ownership of the nodes passed to them and hand back the new or
// extended node; "none" is a null pointer.
//
// While a page is parsed, every node built on that thread is registered in
// the thread's BuildScope, so that a failed parse frees all partial trees.
// Parsing happens on one thread per scope; finished trees belong to the
// caller and carry no shared state, so different threads may load pages at
// once.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cgp/wssp/fast_delegate.h"
#include "foundation/noncopyable.h"
#include "foundation/string.h"

namespace cgp {

class DataSet;

class WSSPPage : private zan::noncopyable {
public:
    // Node type codes.
    enum Type {
        Empty = 0,        // placeholder for a missing part
        Text = 1,         // literal page text or quoted string
        Number = 2,       // value holds the number
        Name = 3,         // lower-cased identifier
        Substitution = 4, // children: prefix call or empty, then expression
        Call = 5,         // value holds the token id; children are operands
        Variable = 6,     // "name[]": lower-cased identifier
        Menu = 7,         // value holds the menu token id
        IfChain = 8,      // condition, body, (condition, body)*, else body
        ForEach = 9,      // text is the loop name; collection, body, empty body
        Sequence = 10,    // items in page order
        Include = 11,     // text is the file name; children are arguments
    };

    int type;
    std::vector<WSSPPage*> children;
    // Token id of a call, operator, prefix or menu; a number node's number.
    int value = 0;
    std::string text;
    // The node this one is a child of; null for a root. Not owning.
    WSSPPage* parent = nullptr;

    // A childless node of the type, registered in the thread's BuildScope
    // when one is active.
    explicit WSSPPage(int type);
    // Frees the whole subtree (iteratively) and leaves the BuildScope.
    ~WSSPPage();

    int GetType() const { return type; }
    // Appends the child and makes this node its parent.
    void AddChild(WSSPPage* child);
    // Replaces every child that is a sequence of exactly one item by that
    // item, recursively; this node itself stays.
    void Simplify();
    // The number of levels of the subtree (1 for a leaf), counted without
    // recursion.
    size_t Depth() const;

    // --- Builders (called by the parser's page rules) ---

    static WSSPPage* MakeText(std::string_view token);
    // The leading decimal number of the token; saturates at INT_MAX.
    static WSSPPage* MakeNumber(std::string_view token);
    static WSSPPage* MakeName(std::string_view token);
    // "name[]": a variable node named after the name node, which is freed.
    static WSSPPage* MakeVariable(WSSPPage* name);
    // A call node; left (or an empty node) and right become its operands
    // when either is given.
    static WSSPPage* MakeOperator(int id, WSSPPage* left, WSSPPage* right);
    // A call node for a substitution prefix: a sequence argument gives its
    // children, an empty node gives none, any other node the one child.
    static WSSPPage* MakeCall(int id, WSSPPage* argument);
    // A substitution: prefix (or empty), then expression (or empty).
    static WSSPPage* MakePair(WSSPPage* expression, WSSPPage* prefix);
    // A menu node with the given parts up to the last one present; missing
    // earlier parts become empty nodes.
    static WSSPPage* MakeMenu(int id, WSSPPage* variable, WSSPPage* list,
                              WSSPPage* default_value, WSSPPage* display);
    // An IF chain: condition, body, the ELIF list's children (the list node
    // is freed), then the ELSE body or an empty node.
    static WSSPPage* MakeIf(WSSPPage* condition, WSSPPage* body, WSSPPage* elif_list,
                            WSSPPage* else_body);
    // A loop node. When an EMPTYFOR name is given, it and the ENDFOR name
    // must equal the loop name: on a mismatch a log line is written, every
    // argument is freed and the result is null. The name nodes are freed.
    static WSSPPage* MakeForEach(WSSPPage* loop_name, WSSPPage* collection, WSSPPage* body,
                                 WSSPPage* empty_name, WSSPPage* empty_body,
                                 WSSPPage* end_name);
    // An include node named by the name node's text, taking over the
    // argument list's children; both argument nodes are freed.
    static WSSPPage* MakeInclude(WSSPPage* name, WSSPPage* arguments);
    // Appends an item to a page sequence (a new one when list is null); a
    // text item following a text child is merged into it and freed.
    static WSSPPage* AppendToSequence(WSSPPage* list, WSSPPage* item);
    // As AppendToSequence without merging: for argument, number and ELIF
    // lists, whose items must stay apart.
    static WSSPPage* AppendToList(WSSPPage* list, WSSPPage* item);

    // --- Loader (cgp_wssp; the tree library alone does not define it) ---

    // Parses the page file at path into a tree. Returns the root, owned by
    // the caller (free it with delete), or null when the file is missing,
    // unreadable, does not parse or nests deeper than MaxDepth; a failed
    // load frees every node it built. An empty file is an empty sequence.
    // Syntax errors are logged by the parser.
    static WSSPPage* LoadFromFile(const zan::string& path);

    // Loads log "WSSPPage: Loading from file <path>" while set; off at start.
    static bool Verbose;

    // Deepest tree a load accepts: only a generated page nests that deep
    // (operator chains grow one level per operand), and whoever walks the
    // tree recursively later must not run out of stack.
    static constexpr size_t MaxDepth = 4000;

    // Tracks the nodes built on this thread while it lives. The first scope
    // on a thread owns the tracking; nested scopes change nothing. When the
    // owner ends, every node still registered is freed with its tree, so a
    // parse that fails half-way leaks nothing.
    class BuildScope : private zan::noncopyable {
    public:
        BuildScope();
        ~BuildScope();

        // Whether this scope owns the thread's tracking.
        bool Owner() const { return m_owner; }
        // The finished tree: the first surviving node built, climbed to its
        // top; null when nothing was built.
        WSSPPage* Root() const;
        // Keeps the tree of root (and only it) alive past the scope.
        void Release(WSSPPage* root);

        // Nodes built on this thread and not yet freed or released; empty
        // when no scope is active.
        static const std::set<WSSPPage*>& LiveNodes();

    private:
        bool m_owner;
    };

    // --- Evaluation (cgp_wssp, evaluator.cpp) ---

    // The data and locals a render passes along (frame.h).
    struct Frame;

    // The value of an expression node: substitutions with their prefixes,
    // calls, operators, names (from frame.data), loop items (from
    // frame.locals). A found value is shared, not copied; a missing one is a
    // new null value, as is a null node. Never throws for page content and
    // never changes the tree; it may add a null "INCLUDEARG" to the locals.
    // Nested no deeper than Frame::MaxNesting (deeper gives null).
    static DataSet Evaluate(const WSSPPage* node, Frame& frame);
    // When table is a dictionary holding text as a key, replaces text by
    // that entry's value text and returns true; else false, text unchanged.
    static bool TranslateKey(std::string& text, const DataSet& table);

    // --- Rendering (cgp_wssp, renderer.cpp, drop_down_menu.cpp) ---

    // Resolves the file name of an include directive to a page that the
    // handler owns and keeps alive while it is rendered, or to null.
    using IncludeDelegate = fastdelegate::FastDelegate1<const zan::string&, WSSPPage*>;
    // Sets the process-wide include handler; an empty delegate unsets it.
    // Not guarded: call it while no render runs.
    static void SetIncludeHandler(const IncludeDelegate& handler);

    // Writes the page rendered against data (a dictionary, shared and only
    // read) to out. A null root writes nothing. Never throws for page
    // content: missing data prints nothing, a missing include handler or
    // included page prints an error text in its place. Renders may run on
    // several threads at once; each then calls the handler.
    static void Render(std::ostream& out, const WSSPPage* root, const DataSet& data);
    // Writes one node's output in the frame. Includes nest at most
    // Frame::MaxIncludes deep and number at most Frame::MaxIncludesPerRender
    // over the frame's life (past either, an include writes an error text
    // in place of the page), and nodes nest at most Frame::MaxNesting.
    static void RenderNode(std::ostream& out, const WSSPPage* node, Frame& frame);
    // Writes the <option> elements of a menu node, or "NOT IMPLEMENTED" for
    // the menus this engine leaves out.
    static void RenderMenu(std::ostream& out, const WSSPPage* menu, Frame& frame);
    // display's value for text when display is a dictionary holding it,
    // else text.
    static std::string TranslateLabel(const std::string& text, const DataSet& display);
    // The position of the first item of the array list whose text equals
    // text, or, when both read as numbers (only "0123456789-."), differs
    // from it by less than 0.0001; 0 when none matches or list is no array.
    static size_t MatchOption(const std::string& text, const DataSet& list);

    // --- Date pictures (cgp_wssp, date_picture.cpp) ---

    // Builds the month, weekday and day-period name tables; later calls do
    // nothing. Safe from several threads.
    static void InitDateNames();
    // "Jan".."Dec", "Sun".."Sat" and "AM", "PM" as string values. Built on
    // first use, never destroyed.
    static const std::vector<DataSet>& MonthNames();
    static const std::vector<DataSet>& WeekdayNames();
    static const std::vector<DataSet>& DayPeriodNames();
    // The time (seconds since 1970) written through the picture, in UTC or,
    // with local set, in the host zone at the offset in force on that date.
    // Two-character tokens "^D" "^d" "^M" "^N" "^n" "^Y" "^y" "^s" "^m" "^H"
    // "^h" "^t" "^W" stand for the date's parts; every other byte is copied.
    // Names come from the tables given (a name missing from a short table is
    // empty). Empty text for a time that cannot be represented. Never throws.
    static std::string FormatDate(uint64_t time, const std::string& picture, bool local,
                                  const std::vector<DataSet>& months,
                                  const std::vector<DataSet>& weekdays,
                                  const std::vector<DataSet>& day_periods);

private:
    // The slot SetIncludeHandler fills; empty at start.
    static IncludeDelegate IncludeHandler;

    // The builders' last step: the first node built becomes the root
    // candidate of the active scope.
    static WSSPPage* NoteBuilt(WSSPPage* node);
    // Frees a node that a builder consumed; null is ignored.
    static void Free(WSSPPage* node);
    // node, or a new empty node when it is null.
    static WSSPPage* OrEmpty(WSSPPage* node);
};

} // namespace cgp
