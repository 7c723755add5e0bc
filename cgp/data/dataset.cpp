/*
 * Implements the shared-handle tree: every constructor makes a fresh node whose parent is the
 * shared null node, and copies of a handle share that node. GetOrCreate splits a dotted path into
 * a head and a rest, resolves the head in the current array or dictionary, and recurses on the
 * rest, optionally creating containers on the way. Clone copies one level and shares children,
 * while Merge (and DeepCopy, built on it) copies content recursively. The value helpers convert
 * between a node's text and bools, ints and floats.
 */
#include "cgp/data/dataset.h"

#include <cassert>
#include <iomanip>
#include <locale>
#include <sstream>
#include <utility>

#include "foundation/exception.h"

namespace cgp {

namespace {

// An item index as the path reads it: 0 when the text holds no number;
// "-1" wraps to the largest value and an overflow stays at it.
unsigned ReadIndex(const std::string& text)
{
    std::istringstream in(text);
    unsigned index = 0;
    in >> index;
    return index;
}

// The container a missing node must be when rest is still to be walked:
// an array when rest starts with an index, else a dictionary.
int ContainerFor(const std::string& rest)
{
    // A leading '0' is checked on its own because reading it yields 0, the same value a failed
    // read leaves; e.g. "0.a" gives 2, "name" gives 3.
    if (!rest.empty() && rest[0] == '0')
        return 2;
    std::istringstream in(rest);
    unsigned index = 0;
    return (in >> index) && index != 0 ? 2 : 3;
}

// A new node that holds a deep copy of source.
DataSet DeepCopy(const DataSet& source)
{
    if (source.get() == nullptr)
        return DataSet();
    // The copy's parent is NullValue(), not the source's parent; Merge then copies arrays and
    // dictionaries recursively.
    DataSet copy(source->type);
    copy->Merge(source);
    return copy;
}

} // namespace

bool DataSet::Verbose = false;

DataSet::DataSet(int type) : DataSet(type, NullValue()) {}

DataSet::DataSet(int type, const DataSet& parent)
    : thread_safe_ptr<data_set>(new data_set(type, parent))
{
}

DataSet::DataSet(bool value) : DataSet(1)
{
    get()->value = value ? "YES" : "NO";
}

DataSet::DataSet(const std::string& text) : DataSet(1)
{
    get()->value = text;
}

DataSet::DataSet(const char* text) : DataSet(std::string(text)) {}

DataSet::DataSet(const DataSet& source) : thread_safe_ptr<data_set>(source) {}

DataSet& DataSet::operator=(const DataSet& source)
{
    thread_safe_ptr<data_set>::operator=(source);
    return *this;
}

const DataSet& DataSet::NullValue()
{
    // The null node's parent is an empty handle, since the default parent, NullValue() itself, is
    // still being built here.
    static const DataSet* l_Null = new DataSet(0, DataSet(Empty{}));
    return *l_Null;
}

void DataSet::SetParent(const DataSet& parent)
{
    if (!null())
        get()->parent = parent;
}

bool DataSet::operator==(const DataSet& other) const
{
    // An empty handle equals only another empty handle; two held nodes are compared by content.
    if (get() == nullptr || other.get() == nullptr)
        return get() == other.get();
    return *get() == *other.get();
}

DataSet DataSet::Get(const std::string& path) const
{
    return GetOrCreate(path, 0, false);
}

DataSet DataSet::GetOrCreate(const std::string& path, int type, bool create) const
{
    assert(get() != nullptr);
    const size_t dot = path.find('.');
    const std::string head = path.substr(0, dot);
    const std::string rest = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    // Intermediate components get a container type and only the last gets the requested type; e.g.
    // GetOrCreate("list.0.name", 1, true) makes "list" an array (rest "0.name").
    const int child_type = create && !rest.empty() ? ContainerFor(rest) : type;

    data_set& node = *get();
    DataSet result;
    bool in_tree = false;
    switch (node.type) {
    case 2: {
        const unsigned index = ReadIndex(head);
        const size_t count = node.items.size();
        if (index < count) {
            result = node.items[index];
            in_tree = true;
        } else if (create && index - count < MaxArrayGrowth) {
            // Filler items take child_type too: with 3 items and index 5, items 3, 4 and 5 are
            // pushed.
            while (node.items.size() <= index)
                node.items.push_back(DataSet(child_type));
            // The loop stops at size index + 1, so back() is the item at index.
            result = node.items.back();
            in_tree = true;
        }
        break;
    }
    case 3: {
        const auto found = node.map.find(head);
        if (found != node.map.end()) {
            result = found->second;
            in_tree = true;
        } else if (create) {
            result = DataSet(child_type);
            node.map.emplace(head, result);
            in_tree = true;
        }
        break;
    }
    default:
        // Strings, data blocks and null nodes have no children to walk into.
        throw zan::Exception("Invalid Dataset Type", 0);
    }

    // When nothing was found or created, result is a new null node that belongs to no tree.
    if (rest.empty() || !in_tree || result.get() == nullptr)
        return result;
    // Without create, a null node is returned as found; walking into it would throw.
    if (result->IsNull()) {
        if (!create)
            return result;
        // A null node on the way would otherwise take the caller's write
        // in place of the node the path names.
        result->type = ContainerFor(rest);
    }
    return result.GetOrCreate(rest, type, create);
}

DataSet DataSet::Clone(const DataSet& source)
{
    if (source.get() == nullptr)
        return DataSet();
    DataSet copy(source->type);
    copy->value = source->value;
    // Items and entries are copied as handles, so the clone shares its children with the source.
    copy->items = source->items;
    copy->map = source->map;
    return copy;
}

// Only dictionaries get the bucket hint: most nodes are strings, and an
// unordered_map allocates its buckets at once.
data_set::data_set(int type, const DataSet& parent)
    : type(type), parent(parent), map(type == 3 ? 100 : 0)
{
}

void data_set::SetTypeIfNull(int new_type)
{
    if (type == 0)
        type = new_type;
}

bool data_set::AsBool() const
{
    if (value.empty())
        return false;
    const char first = value[0];
    // E.g. "No", "-1" and "0.5" are false; "yes" and "1" are true.
    return first != 'N' && first != 'n' && first != '-' && first != '0';
}

int data_set::AsInt() const
{
    std::istringstream in(value);
    int number = 0;
    if (!(in >> number))
        return 0;
    return number;
}

void data_set::SetBool(bool flag)
{
    value = flag ? "YES" : "NO";
}

void data_set::SetFloat(float number)
{
    std::ostringstream out;
    // The classic locale keeps the decimal point a '.', which the trimming below looks for.
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(4) << static_cast<double>(number);
    std::string text = out.str();
    // E.g. 2.5f prints "2.5000" and trims to "2.5"; 3.0f prints "3.0000" and trims to "3".
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    // A small negative number rounds to "-0.0000".
    if (text == "-0")
        text = "0";
    value = text;
}

bool data_set::operator==(const data_set& other) const
{
    if (type != other.type)
        return false;
    switch (type) {
    case 0:
        // Null nodes have no content, so any two are equal.
        return true;
    case 1:
    case 4:
        return value == other.value;
    case 2:
        if (items.size() != other.items.size())
            return false;
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i] != other.items[i])
                return false;
        }
        return true;
    case 3:
        if (map.size() != other.map.size())
            return false;
        // With equal sizes, finding every key of this map in the other proves both hold the same
        // keys.
        for (const auto& [key, entry] : map) {
            const auto found = other.map.find(key);
            if (found == other.map.end() || entry != found->second)
                return false;
        }
        return true;
    default:
        return false;
    }
}

bool data_set::Merge(const DataSet& source)
{
    if (source.get() == nullptr || source->type != type)
        return false;
    // Merging a node into itself would only copy its content onto itself.
    if (source.get() == this)
        return true;
    switch (type) {
    case 1:
    case 4:
        value = source->value;
        break;
    case 2: {
        // Copy everything first: the source may lie inside this array.
        std::vector<DataSet> copies;
        copies.reserve(source->items.size());
        for (const DataSet& item : source->items)
            copies.push_back(DeepCopy(item));
        // The old items are released when copies goes out of scope.
        items.swap(copies);
        break;
    }
    case 3: {
        // A snapshot, so that merging into entries that the source shares
        // cannot change the map being walked.
        const std::vector<std::pair<zan::string, DataSet>> entries(source->map.begin(),
                                                                  source->map.end());
        for (const auto& [key, entry] : entries) {
            const auto found = map.find(key);
            if (found == map.end()) {
                // New keys get deep copies, so this tree never shares nodes with the source.
                map.emplace(key, DeepCopy(entry));
            } else if (found->second.get() == nullptr) {
                found->second = DeepCopy(entry);
            } else {
                DataSet target = found->second;
                // An entry of another type makes Merge return false and keep its content; that
                // result is ignored, and the merge still answers true.
                target->Merge(entry);
            }
        }
        break;
    }
    default:
        break;
    }
    return true;
}

} // namespace cgp
