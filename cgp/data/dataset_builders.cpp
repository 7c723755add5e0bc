// The parser's data-set actions: nodes go into ParseNodes() and the grammar
// passes their indexes. Run under DataSet::ParseMutex().
#include <cassert>

#include "cgp/data/dataset.h"
#include "cgp/data/dataset_text.h"

namespace cgp {

namespace {

// Builds the new node in place in the table: a copy into it and the release
// of a temporary would each take the handle mutex.
int AppendNew(int type)
{
    std::vector<DataSet>& nodes = DataSet::ParseNodes();
    nodes.emplace_back(type);
    return static_cast<int>(nodes.size() - 1);
}

DataSet& Node(int index)
{
    std::vector<DataSet>& nodes = DataSet::ParseNodes();
    assert(index >= 0 && static_cast<size_t>(index) < nodes.size());
    return nodes[static_cast<size_t>(index)];
}

} // namespace

std::vector<DataSet>& DataSet::ParseNodes()
{
    static std::vector<DataSet>* l_Nodes = new std::vector<DataSet>;
    return *l_Nodes;
}

int DataSet::ParserNewString(const std::string& text)
{
    const int i = AppendNew(1);
    Node(i)->value = UnescapeString(text);
    return i;
}

// Each quoted piece carries its own escapes.
int DataSet::ParserAppendString(int i, const std::string& text)
{
    Node(i)->value += UnescapeString(text);
    return i;
}

int DataSet::ParserNewDataBlock(const std::string& text)
{
    const int i = AppendNew(4);
    Node(i)->value = DecodeDataBlock(text);
    return i;
}

int DataSet::ParserNewArray()
{
    return AppendNew(2);
}

int DataSet::ParserArrayAdd(int i, int j)
{
    std::vector<DataSet>& items = Node(i)->items;
    // Most parsed arrays are short: room for four at once spares the first
    // regrowths, each a fresh block and a locked copy and release per item.
    if (items.empty())
        items.reserve(4);
    items.push_back(Node(j));
    return i;
}

int DataSet::ParserNewArrayWith(int i)
{
    return ParserArrayAdd(ParserNewArray(), i);
}

int DataSet::ParserNewDictionary()
{
    return AppendNew(3);
}

int DataSet::ParserDictionarySet(int i, int j, int k)
{
    Node(i)->map.insert_or_assign(zan::string(Node(j)->value), Node(k));
    return i;
}

int DataSet::ParserNewDictionaryWith(int j, int k)
{
    return ParserDictionarySet(ParserNewDictionary(), j, k);
}

} // namespace cgp
