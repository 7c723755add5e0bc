/*
 * Exercises the DataSet node handle: construction, scalar conversions, dotted path lookup with and
 * without creation, equality, merging and handle sharing. A DataSet behaves as a shared handle:
 * plain copies point at the same node, while Clone makes a new top node whose children stay
 * shared. A default node links to the NullValue node as its parent. The path tests build one
 * fixture tree and check that Get never grows it while GetOrCreate fills gaps with containers. The
 * last test churns handles on several threads, then checks that no share of NullValue is left.
 */
#include "cgp/data/dataset.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/exception.h"

namespace {

using cgp::DataSet;

// Builds a type 2 node whose items are string nodes in the given order; tests compare against it
// as an array value.
DataSet Array(const std::vector<std::string>& items)
{
    DataSet array(2);
    for (const auto& item : items)
        array->items.push_back(DataSet(item));
    return array;
}

TEST(DataSetConstruct, EveryConstructorMakesANode)
{
    DataSet made;
    // A default node is a real node (the handle is not empty) whose content reads as null, unlike
    // the empty handle from NullValue()->GetParent() used later.
    EXPECT_FALSE(made.null());
    EXPECT_TRUE(made->IsNull());
    EXPECT_EQ(made->GetParent().get(), DataSet::NullValue().get());

    DataSet literal("abc");  // must not pick the bool constructor
    EXPECT_EQ(literal->type, 1);
    EXPECT_EQ(literal->value, "abc");

    // Bools are stored as YES/NO text with type 1, which AsBool reads back.
    EXPECT_EQ(DataSet(true)->value, "YES");
    EXPECT_EQ(DataSet(false)->value, "NO");
    EXPECT_EQ(DataSet(false)->type, 1);
    EXPECT_EQ(DataSet(std::string("x"))->value, "x");
    EXPECT_EQ(DataSet(3)->type, 3);

    DataSet parent(3);
    // The two-argument constructor sets the parent link directly.
    DataSet child(1, parent);
    EXPECT_EQ(child->GetParent().get(), parent.get());
}

TEST(DataSetConstruct, NullValueHasNoParentAndMissingKeysInsertNullNodes)
{
    EXPECT_TRUE(DataSet::NullValue()->IsNull());
    EXPECT_TRUE(DataSet::NullValue()->GetParent().null());

    DataSet dictionary(3);
    // operator[] on the map default-constructs a DataSet, so the inserted entry is a null node,
    // not an empty handle.
    DataSet& inserted = dictionary->map["missing"];
    EXPECT_FALSE(inserted.null());
    EXPECT_TRUE(inserted->IsNull());
}

TEST(DataSetConstruct, CopiesShareAndCloneCopiesOneLevel)
{
    DataSet array = Array({"1", "2"});
    // Handle assignment shares the node, so the push made through shared shows in array.
    DataSet shared = array;
    shared->items.push_back(DataSet("3"));
    EXPECT_EQ(array->items.size(), 3u);

    // Clone copies only the top node: the item vector is new but still holds the same child
    // handles, so editing a child shows in both while popping from the clone does not.
    DataSet clone = DataSet::Clone(array);
    EXPECT_NE(clone.get(), array.get());
    clone->items[0]->value = "changed";
    EXPECT_EQ(array->items[0]->value, "changed");
    clone->items.pop_back();
    EXPECT_EQ(array->items.size(), 3u);
    // Cloning the empty handle gives back something IsNull answers true for.
    EXPECT_TRUE(DataSet::Clone(DataSet::NullValue()->GetParent())->IsNull());
}

TEST(DataSetValue, AsBoolAndAsInt)
{
    // AsBool is false for empty text, NO or no, and numbers at or below zero; any other text is
    // true, even "false". AsInt reads a leading integer after blanks and stops at the first
    // non-digit, so "12abc" gives 12; 99999999999 is past the int range and gives 0, while
    // 2147483647 still fits.
    const struct {
        const char* value;
        bool as_bool;
        int as_int;
    } cases[] = {
        {"", false, 0},           {"NO", false, 0},       {"no", false, 0},
        {"0", false, 0},          {"-1", false, -1},      {"YES", true, 0},
        {"1", true, 1},           {"false", true, 0},     {" 1", true, 1},
        {"12abc", true, 12},      {"-7", false, -7},      {"99999999999", true, 0},
        {"2147483647", true, 2147483647},
    };
    for (const auto& c : cases) {
        DataSet value(c.value);
        EXPECT_EQ(value->AsBool(), c.as_bool) << '"' << c.value << '"';
        EXPECT_EQ(value->AsInt(), c.as_int) << '"' << c.value << '"';
    }
}

TEST(DataSetValue, SetFloatAndSetBoolKeepTheType)
{
    // SetFloat writes at most four decimals and drops trailing zeros and the point: 1.23456 rounds
    // to 1.2346 and 3.0 prints 3; values that round to zero, -0.0 and -0.00001 included, print 0
    // with no sign.
    const struct {
        float number;
        const char* text;
    } cases[] = {
        {2.5f, "2.5"}, {3.0f, "3"},         {10.0f, "10"},      {0.0f, "0"},  {1.23456f, "1.2346"},
        {0.00001f, "0"}, {-0.00001f, "0"}, {-0.0f, "0"},       {-2.25f, "-2.25"}, {100.0f, "100"},
    };
    for (const auto& c : cases) {
        DataSet value(2);
        value->SetFloat(c.number);
        EXPECT_EQ(value->value, c.text) << c.number;
        // SetFloat rewrites only value; the array type set by the constructor is kept.
        EXPECT_EQ(value->type, 2);
    }
    DataSet null_node;
    // SetBool fills value but leaves the type, so the node still reads as null.
    null_node->SetBool(true);
    EXPECT_EQ(null_node->value, "YES");
    EXPECT_TRUE(null_node->IsNull());
    // SetTypeIfNull acts once: the second call finds type 3 and changes nothing.
    null_node->SetTypeIfNull(3);
    null_node->SetTypeIfNull(1);
    EXPECT_EQ(null_node->type, 3);
}

// {a = {b = x;}; list = (0, 1, 2); s = text; n = <null>}
class DataSetPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        DataSet a(3);
        a->map["b"] = DataSet("x");
        root->map["a"] = a;
        root->map["list"] = Array({"0", "1", "2"});
        root->map["s"] = DataSet("text");
        // The null node stored under n shows how Get and GetOrCreate pass through nulls.
        root->map["n"] = DataSet();
    }
    DataSet root{3};
};

TEST_F(DataSetPath, GetReadsWithoutCreating)
{
    // Get splits on dots and returns the stored handle itself, not a copy.
    EXPECT_EQ(root.Get("a.b").get(), root->map["a"]->map["b"].get());
    EXPECT_EQ(root.Get("list.1")->value, "1");
    // An array segment is read as a number; text that is not one reads as index 0, and a leading
    // blank is skipped as AsInt skips it in " 1".
    EXPECT_EQ(root.Get("list.x")->value, "0");  // not a number: item 0
    EXPECT_EQ(root.Get("list. 2")->value, "2");

    // Missing keys, out-of-range or negative indices and paths through absent parents all give a
    // fresh null node whose parent is NullValue.
    const struct {
        const char* path;
    } missing[] = {{"zz"}, {"a.zz"}, {"list.5"}, {"list.-1"}, {"zz.b.c"}};
    for (const auto& c : missing) {
        DataSet found = root.Get(c.path);
        EXPECT_TRUE(found->IsNull()) << c.path;
        EXPECT_EQ(found->GetParent().get(), DataSet::NullValue().get()) << c.path;
    }
    // Get must not insert anything, so the fixture sizes are unchanged after every lookup above.
    EXPECT_EQ(root->map.size(), 4u);
    EXPECT_EQ(root->map["list"]->items.size(), 3u);
    EXPECT_EQ(root->map["a"]->map.size(), 1u);

    // A null node on the way is returned itself when nothing is created.
    EXPECT_EQ(root.Get("n.b").get(), root->map["n"].get());
}

TEST_F(DataSetPath, NonContainersThrow)
{
    // Each path still has segments left after reaching a string: s is text, a.b is x, list.0 is 0.
    const char* paths[] = {"s.x", "a.b.c", "list.0.x"};
    for (const char* path : paths) {
        try {
            root.Get(path);
            ADD_FAILURE() << path;
        } catch (const zan::Exception& e) {
            // The thrown zan::Exception carries this message and code 0.
            EXPECT_EQ(e.Message(), "Invalid Dataset Type") << path;
            EXPECT_EQ(e.Code(), 0);
        }
    }
    EXPECT_THROW(DataSet("s").GetOrCreate("x", 1, true), zan::Exception);
    // Only null nodes reached along the path become containers; a null node used as the start
    // throws as a string does.
    EXPECT_THROW(DataSet().GetOrCreate("x", 1, true), zan::Exception);
}

TEST(DataSetGetOrCreate, CreatesContainersOnTheWay)
{
    DataSet root(3);
    // Named segments on the way become dictionaries (type 3), and the final node gets the
    // requested type 1.
    DataSet b = root.GetOrCreate("a.b", 1, true);
    EXPECT_EQ(b->type, 1);
    EXPECT_EQ(root->map["a"]->type, 3);
    EXPECT_EQ(root->map["a"]->map["b"].get(), b.get());

    // A numeric segment under a missing key makes that key an array (type 2) with one item.
    DataSet item = root.GetOrCreate("c.0", 1, true);
    ASSERT_EQ(root->map["c"]->type, 2);
    ASSERT_EQ(root->map["c"]->items.size(), 1u);
    EXPECT_EQ(root->map["c"]->items[0].get(), item.get());
    EXPECT_EQ(item->type, 1);

    root.GetOrCreate("d.2.e", 1, true);
    ASSERT_EQ(root->map["d"]->items.size(), 3u);
    for (const auto& created : root->map["d"]->items)
        EXPECT_EQ(created->type, 3);  // each appended node is the container the path needs
    EXPECT_EQ(root.Get("d.2.e")->type, 1);

    DataSet array(2);
    // In an existing array, index 5 pads it to six items; the padding takes the requested final
    // type 1, as item 0 shows.
    DataSet last = array.GetOrCreate("5", 1, true);
    ASSERT_EQ(array->items.size(), 6u);
    EXPECT_EQ(array->items[5].get(), last.get());
    EXPECT_EQ(array->items[0]->type, 1);
}

TEST(DataSetGetOrCreate, NullNodeOnTheWayBecomesTheContainer)
{
    DataSet root(3);
    root->map["n"] = DataSet();
    root->map["m"] = DataSet();

    // The null node at n is retyped to a dictionary in place and gets a new child, so b is not n
    // itself.
    DataSet b = root.GetOrCreate("n.b", 1, true);
    EXPECT_EQ(root->map["n"]->type, 3);
    EXPECT_EQ(root->map["n"]->map["b"].get(), b.get());
    EXPECT_NE(b.get(), root->map["n"].get());

    // m becomes an array, and index 1 pads it to two items.
    root.GetOrCreate("m.1", 1, true);
    EXPECT_EQ(root->map["m"]->type, 2);
    EXPECT_EQ(root->map["m"]->items.size(), 2u);
}

TEST(DataSetGetOrCreate, HugeIndexCreatesNothing)
{
    DataSet array = Array({"a"});
    // Negative indices and indices above 65536 give a null node and leave the array as it was;
    // 65537 is the first refused index.
    for (const char* path : {"-1", "4294967295", "99999999999", "65537"}) {
        DataSet result = array.GetOrCreate(path, 1, true);
        EXPECT_TRUE(result->IsNull()) << path;
        EXPECT_EQ(array->items.size(), 1u) << path;
    }
    DataSet root(3);
    // A refused index deeper in the path still leaves the container made on the way, here an empty
    // array under list.
    EXPECT_TRUE(root.GetOrCreate("list.-1.x", 1, true)->IsNull());
    EXPECT_EQ(root->map["list"]->items.size(), 0u);

    // Up to the bound an array still grows.
    array.GetOrCreate("65536", 1, true);
    // Index 65536 is accepted, so the array grows from 1 to 65537 items.
    EXPECT_EQ(array->items.size(), 65537u);
}

TEST(DataSetEquality, ComparesContent)
{
    DataSet dictionary(3);
    dictionary->map["a"] = Array({"1", "2"});
    dictionary->map["b"] = DataSet("x");
    DataSet same(3);
    same->map["b"] = DataSet("x");
    same->map["a"] = Array({"1", "2"});
    DataSet block(4);
    block->value = "x";
    DataSet other_value(3);
    other_value->map["a"] = Array({"1", "2"});
    other_value->map["b"] = DataSet("y");
    DataSet other_key(3);
    other_key->map["a"] = Array({"1", "2"});
    other_key->map["c"] = DataSet("x");

    // Equality compares type and content recursively: item order counts, map keys match whatever
    // the insertion order, and strings compare every byte, past an embedded NUL too. Two empty
    // handles are equal, but an empty handle differs from a null node, and two type 7 nodes
    // compare unequal.
    const struct {
        DataSet left, right;
        bool equal;
    } cases[] = {
        {Array({"1", "2"}), Array({"1", "2"}), true},
        {Array({"1"}), Array({"1", "2"}), false},
        {Array({"2", "1"}), Array({"1", "2"}), false},
        {DataSet("x"), block, false},
        {DataSet(), DataSet(), true},
        {DataSet(std::string("a\0b", 3)), DataSet(std::string("a\0c", 3)), false},
        {dictionary, dictionary, true},
        {dictionary, same, true},
        {dictionary, other_value, false},
        {dictionary, other_key, false},
        {DataSet(3), DataSet(3), true},
        {DataSet(7), DataSet(7), false},
        {DataSet::NullValue()->GetParent(), DataSet::NullValue()->GetParent(), true},
        {DataSet::NullValue()->GetParent(), DataSet(), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].left == cases[i].right, cases[i].equal) << "case " << i;
        EXPECT_EQ(cases[i].left != cases[i].right, !cases[i].equal) << "case " << i;
    }
}

TEST(DataSetMerge, CopiesContent)
{
    DataSet target(3);
    target->map["a"] = DataSet("0");
    target->map["b"] = DataSet("2");
    target->map["list"] = Array({"old"});
    DataSet source(3);
    source->map["a"] = DataSet("1");
    source->map["c"] = DataSet("3");
    source->map["list"] = Array({"x", "y"});
    source->map["b"] = Array({"mismatch"});

    // Merge walks the source dictionary key by key: a same-typed scalar is overwritten, a new key
    // is deep-copied in, an array's items are replaced, and a key whose types differ is left alone
    // while the call still returns true.
    EXPECT_TRUE(target->Merge(source));
    EXPECT_EQ(target->map["a"]->value, "1");
    EXPECT_EQ(target->map["b"]->value, "2");  // type mismatch below: unchanged
    EXPECT_EQ(target->map["c"]->value, "3");
    EXPECT_EQ(target->map["list"], Array({"x", "y"}));
    // Deep copies, not shares.
    EXPECT_NE(target->map["c"].get(), source->map["c"].get());
    EXPECT_NE(target->map["list"]->items[0].get(), source->map["list"]->items[0].get());

    // Merging a string or an empty handle into an array returns false; merging a null into a null
    // returns true.
    EXPECT_FALSE(Array({})->Merge(DataSet("s")));
    EXPECT_FALSE(Array({})->Merge(DataSet::NullValue()->GetParent()));
    DataSet null_node;
    EXPECT_TRUE(null_node->Merge(DataSet()));
}

TEST(DataSetMerge, SelfAndNestedSources)
{
    DataSet array = Array({"1", "2"});
    DataSet first_item = array->items[0];
    // Self-merge leaves the items in place, down to the same first item handle.
    EXPECT_TRUE(array->Merge(array));
    EXPECT_EQ(array, Array({"1", "2"}));
    EXPECT_EQ(array->items[0].get(), first_item.get());

    // The source is an item of the target: copied before the items go.
    DataSet outer(2);
    outer->items.push_back(Array({"a", "b"}));
    DataSet inner = outer->items[0];
    EXPECT_TRUE(outer->Merge(inner));
    EXPECT_EQ(outer, Array({"a", "b"}));

    // The target is an item of the source.
    DataSet holder(2);
    DataSet target = Array({"t"});
    holder->items.push_back(target);
    // Holder's items are copied before target's own items are replaced, so target ends up holding
    // a copy of its old self, not a cycle.
    EXPECT_TRUE(target->Merge(holder));
    ASSERT_EQ(target->items.size(), 1u);
    EXPECT_EQ(target->items[0], Array({"t"}));

    // The source is an entry of the target dictionary.
    DataSet dictionary(3);
    DataSet nested(3);
    nested->map["x"] = DataSet("1");
    nested->map["sub"] = DataSet(3);
    nested->map["sub"]->map["y"] = DataSet("2");
    dictionary->map["sub"] = nested;
    // nested is reachable as dictionary.sub, yet merging it adds x and overwrites sub with
    // nested's own sub, leaving two keys.
    EXPECT_TRUE(dictionary->Merge(nested));
    EXPECT_EQ(dictionary->map["x"]->value, "1");
    EXPECT_EQ(dictionary->map.size(), 2u);
}

TEST(DataSetHandles, SetParentAndAssignmentFromInside)
{
    DataSet parent(3);
    DataSet child("x");
    child.SetParent(parent);
    EXPECT_EQ(child->GetParent().get(), parent.get());
    DataSet empty = DataSet::NullValue()->GetParent();
    // On an empty handle SetParent does nothing, and the handle stays empty.
    empty.SetParent(parent);
    EXPECT_TRUE(empty.null());

    // The handle that owns a node may be assigned one of its own items.
    DataSet owner = Array({"kept"});
    // The old node is dropped while its own item becomes owner's node, and that item keeps its
    // value.
    owner = DataSet(owner->items[0]);
    EXPECT_EQ(owner->value, "kept");
    DataSet self = Array({"z"});
    DataSet& alias = self;
    // Self-assignment through a reference keeps the node and its items.
    self = alias;
    EXPECT_EQ(self->items.size(), 1u);
}

// Every node holds a share of the one null parent, so that ring is changed
// by every thread that makes or drops a node.
TEST(DataSetHandles, NodesOnManyThreadsLeaveTheNullParentIntact)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            // Each iteration makes, shares, clones and drops nodes, so it takes and releases
            // shares of the null parent many times.
            for (int i = 0; i < 5000; ++i) {
                DataSet dictionary(3);
                dictionary->map["k"] = DataSet("v");
                DataSet copy = dictionary;
                DataSet clone = DataSet::Clone(copy);
                clone->map["k"]->value = "w";
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // No node of this test is left, so no share of the null parent either.
    EXPECT_TRUE(DataSet::NullValue().unique());
}

} // namespace
