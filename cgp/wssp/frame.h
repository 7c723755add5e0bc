// cgp::WSSPPage::Frame: what evaluation and rendering of one page carry
// along: the caller's data and the render's own locals.
#pragma once

#include <cstddef>
#include <string>

#include "cgp/data/dataset.h"
#include "cgp/wssp/wssp_page.h"
#include "foundation/noncopyable.h"

namespace cgp {

struct WSSPPage::Frame {
    // The dictionary the page reads its names from; only read.
    DataSet data;
    // The render's own dictionary: "INCLUDEARG" (the current include's
    // rendered arguments) and, per running loop L, "L[]" and "L[index]".
    DataSet locals;
    // Evaluate and RenderNode calls in progress on this frame, and includes
    // in progress; see Nesting.
    size_t depth = 0;
    size_t includes = 0;
    // Included pages taken on so far on this frame, finished or not.
    size_t includes_taken = 0;

    // Most nested Evaluate and RenderNode calls at once: two of the deepest
    // pages a load accepts, one including the other. Bounds the stack a
    // render needs (a few hundred bytes a level) whatever the includes do.
    static constexpr size_t MaxNesting = 2 * WSSPPage::MaxDepth;
    // Most includes in progress at once: real skins nest a handful, and a
    // page that includes itself must stop long before the output explodes.
    static constexpr size_t MaxIncludes = 16;
    // Most includes in one render: the depth bound alone lets a page that
    // includes itself a few times multiply its output into the terabytes.
    static constexpr size_t MaxIncludesPerRender = 10000;

    // data shared; locals a new dictionary holding "INCLUDEARG" = an empty
    // array, as a render starts.
    explicit Frame(const DataSet& page_data);
    // Both shared as given.
    Frame(const DataSet& page_data, const DataSet& page_locals)
        : data(page_data), locals(page_locals)
    {
    }

    // The locals entry under key, added as a null value when absent; null
    // when locals is not a dictionary (nothing is added then).
    DataSet* Local(const std::string& key)
    {
        if (!locals.get() || locals->type != 3)
            return nullptr;
        return &locals->map[zan::string(key)];
    }

    // Counts one level of Evaluate or RenderNode for its lifetime.
    class Nesting : private zan::noncopyable {
    public:
        explicit Nesting(Frame& frame) : m_frame(frame) { ++m_frame.depth; }
        ~Nesting() { --m_frame.depth; }
        // True when this level lies beyond MaxNesting: do not descend.
        bool TooDeep() const { return m_frame.depth > MaxNesting; }

    private:
        Frame& m_frame;
    };
};

inline WSSPPage::Frame::Frame(const DataSet& page_data) : data(page_data), locals(3)
{
    locals->map["INCLUDEARG"] = DataSet(2);
}

} // namespace cgp
