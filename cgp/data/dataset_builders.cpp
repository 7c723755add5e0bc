// The parser's data-set actions: nodes go into ParseNodes() and the grammar
// passes their indexes. Run under DataSet::ParseMutex().
#include <cassert>

#include "cgp/data/dataset.h"
#include "cgp/data/dataset_text.h"

namespace cgp {

namespace {

int Append(const DataSet& node)
{
    std::vector<DataSet>& nodes = DataSet::ParseNodes();
    nodes.push_back(node);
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
    return Append(DataSet(UnescapeString(text)));
}

// Each quoted piece carries its own escapes.
int DataSet::ParserAppendString(int i, const std::string& text)
{
    Node(i)->value += UnescapeString(text);
    return i;
}

int DataSet::ParserNewDataBlock(const std::string& text)
{
    DataSet block(4);
    block->value = DecodeDataBlock(text);
    return Append(block);
}

int DataSet::ParserNewArray()
{
    return Append(DataSet(2));
}

int DataSet::ParserArrayAdd(int i, int j)
{
    Node(i)->items.push_back(Node(j));
    return i;
}

int DataSet::ParserNewArrayWith(int i)
{
    return ParserArrayAdd(ParserNewArray(), i);
}

int DataSet::ParserNewDictionary()
{
    return Append(DataSet(3));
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
