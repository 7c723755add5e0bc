/*
 * Builds, simplifies, measures and frees page trees, and tracks the nodes made during a parse so
 * that a failed parse's pieces can be freed. While a BuildScope is active on a thread, each node
 * constructed there registers in that thread's BuildState and unregisters when destroyed. The Make
 * and Append builders take ownership of the nodes passed to them, either adopting them as children
 * or freeing them. The first node a builder returns becomes the root candidate; Root climbs parent
 * links from it, and Release takes a finished tree out of the registry so the scope's destructor
 * frees only what remains.
 */
#include "cgp/wssp/wssp_page.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "foundation/logline.h"

namespace cgp {

namespace {

// What the active BuildScope of a thread tracks. Trivially destructible
// thread-local pointer: nodes freed by static destructors at exit never
// touch a destroyed registry.
struct BuildState {
    // Every node constructed while this state is active and not yet destroyed or released.
    std::set<WSSPPage*> nodes;
    // The first node a builder returned; cleared when that node is destroyed or released.
    WSSPPage* root_candidate = nullptr;
};

// Non-null only from an owning BuildScope's construction to its destruction on this thread.
thread_local BuildState* t_build = nullptr;

} // namespace

bool WSSPPage::Verbose = false;

WSSPPage::WSSPPage(int node_type) : type(node_type)
{
    if (t_build)
        t_build->nodes.insert(this);
}

// Unregisters before freeing, so neither the scope's cleanup loop nor Root ever reaches a freed
// node.
WSSPPage::~WSSPPage()
{
    if (t_build) {
        t_build->nodes.erase(this);
        if (t_build->root_candidate == this)
            t_build->root_candidate = nullptr;
    }
    // Walks down to a node without children, frees it and goes back up, so
    // freeing a tree of any depth never recurses. The way back is the parent
    // link, set on the way down: nothing is allocated, as a tree is also
    // freed when memory has run out.
    WSSPPage* node = this;
    // Example: R with children [A, B] pops B, descends, deletes B, climbs back to R, then does the
    // same with A, and stops once R is empty. This node's own memory is left to whoever deleted
    // it.
    for (;;) {
        if (!node->children.empty()) {
            WSSPPage* child = node->children.back();
            node->children.pop_back();
            if (child) {
                // Set here instead of trusted, so the climb returns to the exact node this child
                // was popped from.
                child->parent = node;
                node = child;
            }
            continue;
        }
        // A null child was popped without descending, and the loop simply retries the same node.
        if (node == this)
            break;
        WSSPPage* up = node->parent;
        delete node;
        node = up;
    }
}

void WSSPPage::AddChild(WSSPPage* child)
{
    children.push_back(child);
    // The child must be non-null. Root, ~BuildScope and the destructor all climb this link.
    child->parent = this;
}

void WSSPPage::Simplify()
{
    std::vector<WSSPPage*> pending{this};
    while (!pending.empty()) {
        WSSPPage* node = pending.back();
        pending.pop_back();
        for (WSSPPage*& child : node->children) {
            // The loop lifts chains as well: Sequence(Sequence(x)) becomes x. The root itself is
            // never replaced.
            while (child && child->type == Sequence && child->children.size() == 1) {
                WSSPPage* sequence = child;
                child = sequence->children.front();
                // Cleared so the sequence's destructor does not free the child just lifted out of
                // it.
                sequence->children.clear();
                if (child)
                    child->parent = node;
                delete sequence;
            }
            if (child)
                pending.push_back(child);
        }
    }
}

size_t WSSPPage::Depth() const
{
    size_t deepest = 0;
    // The root counts as 1, so a root with a child that has its own child gives 3. Null children
    // are not counted.
    std::vector<std::pair<const WSSPPage*, size_t>> pending{{this, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const WSSPPage* child : node->children)
            if (child)
                pending.emplace_back(child, depth + 1);
    }
    return deepest;
}

WSSPPage* WSSPPage::NoteBuilt(WSSPPage* node)
{
    // Only the first note counts. Later builders wrap earlier nodes, and Root reaches the top by
    // climbing from this one.
    if (t_build && !t_build->root_candidate)
        t_build->root_candidate = node;
    return node;
}

void WSSPPage::Free(WSSPPage* node)
{
    delete node;
}

WSSPPage* WSSPPage::OrEmpty(WSSPPage* node)
{
    // Keeps a null part's position among the children. The placeholder is registered but never
    // noted as a root candidate.
    return node ? node : new WSSPPage(Empty);
}

WSSPPage* WSSPPage::MakeText(std::string_view token)
{
    auto* node = new WSSPPage(Text);
    node->text.assign(token);
    return NoteBuilt(node);
}

WSSPPage* WSSPPage::MakeNumber(std::string_view token)
{
    // The leading decimal integer, as atoi reads it, but clamped instead of
    // wrapping: a long digit run must not turn into a negative number.
    size_t i = 0;
    // The same characters isspace accepts in the C locale: space and tab through carriage return.
    while (i < token.size() && (token[i] == ' ' || (token[i] >= '\t' && token[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-'))
        negative = token[i++] == '-';
    long long number = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        number = number * 10 + (token[i] - '0');
        if (number > INT_MAX) {
            // "99999999999" stops at 2147483648, which clamps to INT_MAX; "-2147483648" negates to
            // exactly INT_MIN.
            number = static_cast<long long>(INT_MAX) + 1;
            break;
        }
    }
    if (negative)
        number = -number;
    auto* node = new WSSPPage(Number);
    node->value = static_cast<int>(std::clamp<long long>(number, INT_MIN, INT_MAX));
    return NoteBuilt(node);
}

WSSPPage* WSSPPage::MakeName(std::string_view token)
{
    auto* node = new WSSPPage(Name);
    // Stored lower-case, so the renderer's exact-key lookup in the data only finds lower-case
    // keys.
    node->text = zan::string(token).ToLower();
    return NoteBuilt(node);
}

WSSPPage* WSSPPage::MakeVariable(WSSPPage* name)
{
    auto* node = new WSSPPage(Variable);
    if (name)
        node->text = zan::string(name->text).ToLower();
    Free(name);
    return NoteBuilt(node);
}

WSSPPage* WSSPPage::MakeOperator(int id, WSSPPage* left, WSSPPage* right)
{
    auto* node = new WSSPPage(Call);
    node->value = id;
    // With only right given, an Empty left keeps right as the second child. With neither given,
    // the call has no children.
    if (left || right) {
        node->AddChild(OrEmpty(left));
        if (right)
            node->AddChild(right);
    }
    return NoteBuilt(node);
}

WSSPPage* WSSPPage::MakeCall(int id, WSSPPage* argument)
{
    auto* node = new WSSPPage(Call);
    node->value = id;
    if (argument) {
        // A Sequence argument is spread into separate arguments, and its children are cleared
        // before it is freed so they survive. An Empty argument means no arguments.
        if (argument->type == Sequence) {
            for (WSSPPage* child : argument->children)
                node->AddChild(OrEmpty(child));
            argument->children.clear();
            Free(argument);
        } else if (argument->type == Empty) {
            Free(argument);
        } else {
            node->AddChild(argument);
        }
    }
    return NoteBuilt(node);
}

WSSPPage* WSSPPage::MakePair(WSSPPage* expression, WSSPPage* prefix)
{
    auto* node = new WSSPPage(Substitution);
    node->AddChild(OrEmpty(prefix));
    node->AddChild(OrEmpty(expression));
    return NoteBuilt(node);
}

WSSPPage* WSSPPage::MakeMenu(int id, WSSPPage* variable, WSSPPage* list,
                             WSSPPage* default_value, WSSPPage* display)
{
    auto* node = new WSSPPage(Menu);
    node->value = id;
    // Trailing null parts are dropped and inner ones become Empty: (v, null, d, null) gives v,
    // Empty, d.
    WSSPPage* parts[] = {variable, list, default_value, display};
    size_t count = 0;
    for (size_t i = 0; i < 4; ++i)
        if (parts[i])
            count = i + 1;
    for (size_t i = 0; i < count; ++i)
        node->AddChild(OrEmpty(parts[i]));
    return NoteBuilt(node);
}

WSSPPage* WSSPPage::MakeIf(WSSPPage* condition, WSSPPage* body, WSSPPage* elif_list,
                           WSSPPage* else_body)
{
    auto* node = new WSSPPage(IfChain);
    // The children are condition, body, the elif list's children in order, and then the else.
    // RenderIf reads pairs, so the else, always present even as Empty, must stay last.
    node->AddChild(OrEmpty(condition));
    node->AddChild(OrEmpty(body));
    if (elif_list) {
        for (WSSPPage* child : elif_list->children)
            node->AddChild(OrEmpty(child));
        elif_list->children.clear();
        Free(elif_list);
    }
    node->AddChild(OrEmpty(else_body));
    return NoteBuilt(node);
}

WSSPPage* WSSPPage::MakeForEach(WSSPPage* loop_name, WSSPPage* collection, WSSPPage* body,
                                WSSPPage* empty_name, WSSPPage* empty_body, WSSPPage* end_name)
{
    auto text_of = [](const WSSPPage* name) { return name ? name->text : std::string(); };
    const std::string name = text_of(loop_name);
    // Names are compared only when an empty branch exists. On a mismatch every part is freed and
    // no node is built.
    if (empty_name && (text_of(empty_name) != name || text_of(end_name) != name)) {
        zan::logline() << "while parsing a wssp file: syntax error, mismatching scanner names ("
                       << name << ", " << text_of(empty_name) << ", " << text_of(end_name) << ")";
        for (WSSPPage* part : {loop_name, collection, body, empty_name, empty_body, end_name})
            Free(part);
        return nullptr;
    }
    auto* node = new WSSPPage(ForEach);
    node->text = zan::string(name).ToLower();
    node->AddChild(OrEmpty(collection));
    node->AddChild(OrEmpty(body));
    node->AddChild(OrEmpty(empty_body));
    Free(loop_name);
    Free(empty_name);
    Free(end_name);
    return NoteBuilt(node);
}

WSSPPage* WSSPPage::MakeInclude(WSSPPage* name, WSSPPage* arguments)
{
    auto* node = new WSSPPage(Include);
    // Unlike loop and variable names, the include name keeps its case.
    if (name)
        node->text = name->text;
    if (arguments) {
        for (WSSPPage* child : arguments->children)
            node->AddChild(OrEmpty(child));
        arguments->children.clear();
        Free(arguments);
    }
    Free(name);
    return NoteBuilt(node);
}

WSSPPage* WSSPPage::AppendToSequence(WSSPPage* list, WSSPPage* item)
{
    if (!list)
        list = new WSSPPage(Sequence);
    // Adjacent text merges: appending "b" after a Text "a" leaves one Text "ab".
    if (item && item->type == Text && !list->children.empty() && list->children.back()
        && list->children.back()->type == Text) {
        list->children.back()->text += item->text;
        Free(item);
    } else if (item) {
        list->AddChild(item);
    }
    return NoteBuilt(list);
}

WSSPPage* WSSPPage::AppendToList(WSSPPage* list, WSSPPage* item)
{
    if (!list)
        list = new WSSPPage(Sequence);
    if (item)
        list->AddChild(item);
    return NoteBuilt(list);
}

// --- BuildScope ---

WSSPPage::BuildScope::BuildScope() : m_owner(t_build == nullptr)
{
    // Only the outermost scope on a thread owns the state. Nested scopes share it and leave
    // cleanup to the owner.
    if (m_owner) {
        t_build = new BuildState;
    }
}

WSSPPage::BuildScope::~BuildScope()
{
    if (!m_owner)
        return;
    // Whatever was not released belongs to a failed or abandoned parse:
    // free each remaining tree from its top.
    while (!t_build->nodes.empty()) {
        // Deleting a tree from its top unregisters each of its nodes, so every pass shrinks the
        // set until it is empty.
        WSSPPage* node = *t_build->nodes.begin();
        while (node->parent)
            node = node->parent;
        delete node;
    }
    delete t_build;
    t_build = nullptr;
}

WSSPPage* WSSPPage::BuildScope::Root() const
{
    // No active scope, or no noted node, gives null.
    WSSPPage* node = t_build ? t_build->root_candidate : nullptr;
    while (node && node->parent)
        node = node->parent;
    return node;
}

void WSSPPage::BuildScope::Release(WSSPPage* root)
{
    if (!t_build || !root)
        return;
    // Walks the whole tree without recursion, dropping each node from the registry so the scope's
    // destructor leaves it alone.
    std::vector<WSSPPage*> pending{root};
    while (!pending.empty()) {
        WSSPPage* node = pending.back();
        pending.pop_back();
        t_build->nodes.erase(node);
        if (t_build->root_candidate == node)
            t_build->root_candidate = nullptr;
        for (WSSPPage* child : node->children)
            if (child)
                pending.push_back(child);
    }
}

const std::set<WSSPPage*>& WSSPPage::BuildScope::LiveNodes()
{
    // Allocated once and never freed, so the returned reference stays valid even during static
    // destruction.
    static const std::set<WSSPPage*>* none = new std::set<WSSPPage*>;
    return t_build ? t_build->nodes : *none;
}

} // namespace cgp
