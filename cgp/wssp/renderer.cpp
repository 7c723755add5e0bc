// WSSPPage::Render: writes a page tree's output, with its conditions, loops
// and included pages.
#include <ostream>
#include <sstream>
#include <string>

#include "cgp/data/dataset.h"
#include "cgp/wssp/frame.h"
#include "cgp/wssp/wssp_page.h"

namespace cgp {

// Constant-initialised and trivially destructible: usable from any static
// constructor or destructor.
constinit WSSPPage::IncludeDelegate WSSPPage::IncludeHandler;

namespace {

[[gnu::noinline]] void RenderIf(std::ostream& out, const WSSPPage* node, WSSPPage::Frame& frame)
{
    const auto& children = node->children;
    size_t i = 0;
    for (; i + 1 < children.size(); i += 2) {
        if (WSSPPage::Evaluate(children[i], frame)->AsBool()) {
            WSSPPage::RenderNode(out, children[i + 1], frame);
            return;
        }
    }
    if (i < children.size())
        WSSPPage::RenderNode(out, children[i], frame);  // the ELSE body
}

[[gnu::noinline]] void RenderForEach(std::ostream& out, const WSSPPage* node,
                                     WSSPPage::Frame& frame)
{
    const auto& children = node->children;
    const WSSPPage* body = children.size() > 1 ? children[1] : nullptr;
    const WSSPPage* empty_body = children.size() > 2 ? children[2] : nullptr;
    const DataSet collection =
        WSSPPage::Evaluate(children.empty() ? nullptr : children[0], frame);
    if (collection->type != 2 || collection->items.empty()) {
        WSSPPage::RenderNode(out, empty_body, frame);
        return;
    }
    // A nested loop of the same name takes these entries over and removes
    // them when it ends.
    const std::string item_key = node->text + "[]";
    const std::string index_key = node->text + "[index]";
    for (size_t i = 0; i < collection->items.size(); ++i) {
        const DataSet item = collection->items[i];
        if (DataSet* slot = frame.Local(item_key))
            *slot = item;
        if (DataSet* slot = frame.Local(index_key))
            *slot = DataSet(std::to_string(i));
        WSSPPage::RenderNode(out, body, frame);
    }
    if (frame.locals.get() && frame.locals->type == 3) {
        frame.locals->map.erase(zan::string(item_key));
        frame.locals->map.erase(zan::string(index_key));
    }
}

void WriteNestedTooDeeply(std::ostream& out, const WSSPPage* node)
{
    out << "[ERROR, INCLUDED FILE '" << node->text << "' NESTED TOO DEEPLY]";
}

// Renders page, which the include node names, with the node's arguments.
void RenderIncluded(std::ostream& out, const WSSPPage* node, const WSSPPage* page,
                    WSSPPage::Frame& frame)
{
    // A deep page included from a deep one would exhaust the stack.
    if (frame.depth + page->Depth() > WSSPPage::Frame::MaxNesting) {
        WriteNestedTooDeeply(out, node);
        return;
    }
    DataSet arguments(2);
    for (const WSSPPage* argument : node->children) {
        std::ostringstream text;
        WSSPPage::RenderNode(text, argument, frame);
        arguments->items.emplace_back(text.str());
    }
    // The including page's arguments come back, and the include count goes
    // down, however the included page's rendering ends.
    struct Restore {
        WSSPPage::Frame& frame;
        DataSet kept;
        ~Restore()
        {
            --frame.includes;
            if (DataSet* slot = frame.Local("INCLUDEARG"))
                *slot = kept;
        }
    };
    DataSet* slot = frame.Local("INCLUDEARG");
    ++frame.includes;
    Restore restore{frame, slot ? *slot : DataSet()};
    if (slot)
        *slot = arguments;
    WSSPPage::RenderNode(out, page, frame);
}

// Resolves an include node through the handler and renders its page.
[[gnu::noinline]] void RenderInclude(std::ostream& out, const WSSPPage* node,
                                     const WSSPPage::IncludeDelegate& handler,
                                     WSSPPage::Frame& frame)
{
    if (handler.empty()) {
        out << "[INTERNAL ERROR, INCLUDE HANDLER NOT SET]";
        return;
    }
    // A page that includes itself, directly or not, stops here, however
    // deep or wide it spreads.
    if (frame.includes >= WSSPPage::Frame::MaxIncludes
        || frame.includes_taken >= WSSPPage::Frame::MaxIncludesPerRender) {
        WriteNestedTooDeeply(out, node);
        return;
    }
    const WSSPPage* page = handler(zan::string(node->text));
    if (!page) {
        out << "[ERROR, INCLUDED FILE '" << node->text << "' NOT FOUND]";
        return;
    }
    ++frame.includes_taken;
    RenderIncluded(out, node, page, frame);
}

// Writes the value text of a name, loop item, substitution or call node.
[[gnu::noinline]] void WriteValue(std::ostream& out, const WSSPPage* node,
                                  WSSPPage::Frame& frame)
{
    switch (node->type) {
    case WSSPPage::Name:
        if (frame.data.get() && frame.data->type == 3) {
            auto it = frame.data->map.find(zan::string(node->text));
            if (it != frame.data->map.end())
                out << it->second->value;
        }
        break;
    case WSSPPage::Variable:
        // Added as a null value when absent.
        if (const DataSet* item = frame.Local(node->text + "[]"))
            out << (*item)->value;
        break;
    default: out << WSSPPage::Evaluate(node, frame)->value; break;
    }
}

} // namespace

void WSSPPage::SetIncludeHandler(const IncludeDelegate& handler)
{
    IncludeHandler = handler;
}

void WSSPPage::Render(std::ostream& out, const WSSPPage* root, const DataSet& data)
{
    Frame frame(data);
    RenderNode(out, root, frame);
}

void WSSPPage::RenderNode(std::ostream& out, const WSSPPage* node, Frame& frame)
{
    if (!node)
        return;
    Frame::Nesting level(frame);
    if (level.TooDeep())
        return;
    // Kept lean: this frame is on the stack once per level of the tree.
    switch (node->type) {
    case Text: out << node->text; break;
    case Number: out << node->value; break;
    case Name:
    case Substitution:
    case Call:
    case Variable: WriteValue(out, node, frame); break;
    case Menu: RenderMenu(out, node, frame); break;
    case IfChain: RenderIf(out, node, frame); break;
    case ForEach: RenderForEach(out, node, frame); break;
    case Sequence:
        for (const WSSPPage* child : node->children)
            RenderNode(out, child, frame);
        break;
    case Include: RenderInclude(out, node, IncludeHandler, frame); break;
    default: break;
    }
}

} // namespace cgp
