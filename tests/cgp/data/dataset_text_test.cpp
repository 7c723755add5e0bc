/*
 * Checks the text form of DataSet: escaping and quoting of scalars, compact and pretty printing,
 * reading printed text back, decoding of bracketed data blocks, and the index-based builder calls
 * a parser uses. Printing goes through DataSet::ToString and Level, and reading goes through
 * DataSet::Parse, which must give back a tree equal to the one printed. The builder test works on
 * the shared vector from ParseNodes, which must be empty on entry and is cleared at the end.
 */
#include "cgp/data/dataset_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using cgp::DataSet;

// Reads a golden file as raw bytes; a file that cannot be opened fails the current test and yields
// an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A one-byte string holding NUL, built with a length because a literal would end at it.
const std::string kNul("\0", 1);

TEST(DataSetEscapes, EscapeQuoteAndUnescape)
{
    // EscapeString drops carriage returns, turns line feed into \e, tab into \t and NUL into \0,
    // and puts a backslash before backslash and quote; other bytes pass unchanged. Quote leaves
    // the escaped text bare only when it is non-empty and made of letters, digits, underscore and
    // dot; otherwise it wraps it in quotes, so "a\rb" stays bare as ab.
    const struct {
        std::string value;
        std::string escaped;
        std::string quoted;
    } cases[] = {
        {"", "", "\"\""},
        {"abc_1.2", "abc_1.2", "abc_1.2"},
        {"a-b", "a-b", "\"a-b\""},
        {"a@b", "a@b", "\"a@b\""},
        {"a b", "a b", "\"a b\""},
        {"a\rb", "ab", "ab"},
        {"\r", "", "\"\""},
        {"\\e", "\\\\e", "\"\\\\e\""},
        {"say \"hi\"", "say \\\"hi\\\"", "\"say \\\"hi\\\"\""},
        {"l1\nl2\r\n", "l1\\el2\\e", "\"l1\\el2\\e\""},
        {"a\tb", "a\\tb", "\"a\\tb\""},
        {"x" + kNul + "y", "x\\0y", "\"x\\0y\""},
        {"\\\"", "\\\\\\\"", "\"\\\\\\\"\""},
        {"caf\xC3\xA9", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"\xFF", "\xFF", "\"\xFF\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cgp::EscapeString(c.value), c.escaped) << c.value;
        EXPECT_EQ(DataSet::Quote(c.value), c.quoted) << c.value;
        std::string without_cr = c.value;
        std::erase(without_cr, '\r');
        // Unescaping cannot bring back carriage returns, so the round trip is checked against the
        // input without them.
        EXPECT_EQ(cgp::UnescapeString(c.escaped), without_cr) << c.value;
    }
}

TEST(DataSetEscapes, UnescapeKeepsUnknownPairs)
{
    const struct {
        const char* text;
        std::string value;
    } cases[] = {
        {"\\n", "\\n"}, {"\\r", "\\r"}, {"\\E", "\\E"}, {"\\T", "\\T"}, {"end\\", "end\\"},
        {"\\\\e", "\\e"}, {"\\e\\t\\0", std::string("\n\t\0", 3)}, {"\\101", "\\101"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cgp::UnescapeString(c.text), c.value) << c.text;
}

TEST(DataSetPrint, SmallDictionaryBothForms)
{
    DataSet value(3);
    value->map["b"] = DataSet("x");
    DataSet list(2);
    list->items.push_back(DataSet("1"));
    list->items.push_back(DataSet("p q"));
    value->map["a"] = list;

    // The pretty form starts each container on a new line, indents two spaces per level and puts a
    // key's container on the line after its key; the compact form drops line ends and indentation.
    // Keys come out sorted, a before b.
    EXPECT_EQ(DataSet::ToString(value, true),
              "\n{\n  a = \n  (\n    1,\n    \"p q\"\n  );\n  b = x;\n}");
    EXPECT_EQ(DataSet::ToString(value, false), "{a = (1,\"p q\");b = x;}");
    // Level at depth 0 with true gives exactly the compact form.
    EXPECT_EQ(cgp::Level(0, value, true).ToString(), DataSet::ToString(value, false));
}

TEST(DataSetPrint, Scalars)
{
    DataSet block(4);
    block->value = "abc";
    DataSet empty_block(4);
    DataSet binary_block(4);
    binary_block->value = std::string("\0\xFF\x10", 3);
    const struct {
        DataSet value;
        const char* text;
    } cases[] = {
        {DataSet(), ""},
        {DataSet("x"), "x"},
        {DataSet(""), "\"\""},
        {block, "[YWJj]"},
        {empty_block, "[====]"},
        {binary_block, "[AP8Q]"},
        {DataSet(2), "()"},
        {DataSet(3), "{}"},
        {DataSet(9), ""},
    };
    // A null node prints nothing and an empty string prints as a quoted pair. Type 4 prints as
    // base64 in brackets, with ==== for an empty block. Empty containers print as their bare
    // brackets, and type 9 prints nothing.
    for (const auto& c : cases)
        EXPECT_EQ(DataSet::ToString(c.value, false), c.text) << c.text;
    EXPECT_EQ(DataSet::ToString(DataSet(2), true), "\n(\n)");
    // The empty handle prints nothing, even in pretty form.
    EXPECT_EQ(DataSet::ToString(DataSet::NullValue()->GetParent(), true), "");
}

TEST(DataSetPrint, NullsAndEmptyKeysAreNotWrittenAsGaps)
{
    DataSet array(2);
    array->items.push_back(DataSet("a"));
    array->items.push_back(DataSet());
    array->items.push_back(DataSet("b"));
    // Inside an array a null item prints as #NULL#, so later items keep their positions.
    EXPECT_EQ(DataSet::ToString(array, false), "(a,#NULL#,b)");

    DataSet dictionary(3);
    dictionary->map["k"] = DataSet();
    dictionary->map[""] = DataSet("hidden");
    dictionary->map["v"] = DataSet("1");
    // In a dictionary null values and the empty key are left out entirely.
    EXPECT_EQ(DataSet::ToString(dictionary, false), "{v = 1;}");
}

// The printed stand-ins for nulls and empty data blocks must parse.
TEST(DataSetPrint, NullsAndEmptyBlocksReadBack)
{
    DataSet value(3);
    value->map["gone"] = DataSet();
    DataSet list(2);
    list->items.push_back(DataSet("a"));
    list->items.push_back(DataSet());
    list->items.push_back(DataSet(4));
    value->map["list"] = list;
    for (const bool pretty : {true, false}) {
        // Read back, #NULL# becomes a plain string and ==== an empty type 4 block, while the
        // dropped dictionary entry stays dropped.
        const DataSet parsed = DataSet::Parse(DataSet::ToString(value, pretty));
        ASSERT_EQ(parsed->type, 3) << pretty;
        EXPECT_EQ(parsed->map.count("gone"), 0u);
        ASSERT_EQ(parsed->map.count("list"), 1u);
        const DataSet& items = parsed->map.find("list")->second;
        ASSERT_EQ(items->items.size(), 3u);
        EXPECT_EQ(items->items[1]->value, "#NULL#");
        EXPECT_EQ(items->items[2]->type, 4);
        EXPECT_EQ(items->items[2]->value, "");
    }
}

// A tree that touches every printer rule; its two forms are golden files.
DataSet NestedFixture()
{
    DataSet root(3);
    root->map["b"] = DataSet("B lower");
    // Keys differing only in case are kept as two entries.
    root->map["B"] = DataSet("upper");
    root->map["a"] = DataSet("");
    root->map["\xC3\xA9t\xC3\xA9"] = DataSet("high bytes sort last");
    root->map["key with blank"] = DataSet("line1\nline2\ttab \"quoted\" back\\slash");
    DataSet list(2);
    list->items.push_back(DataSet("1"));
    DataSet inner(3);
    inner->map["x"] = DataSet("y");
    inner->map["empty"] = DataSet(2);
    list->items.push_back(inner);
    list->items.push_back(DataSet(2));
    DataSet block(4);
    block->value = "hello";
    list->items.push_back(block);
    root->map["list"] = list;
    root->map["nothing"] = DataSet(3);
    return root;
}

TEST(DataSetPrint, NestedGoldenForms)
{
    const DataSet root = NestedFixture();
    const std::string dir = std::string(TEST_DATA_DIR) + "/dataset/";
    EXPECT_EQ(DataSet::ToString(root, true), ReadFile(dir + "nested.pretty.out"));
    EXPECT_EQ(DataSet::ToString(root, false), ReadFile(dir + "nested.compact.out"));
    // Parsing each golden form must reproduce the fixture, so both printed forms read back into
    // the same tree.
    EXPECT_TRUE(DataSet::Parse(ReadFile(dir + "nested.pretty.out")) == root);
    EXPECT_TRUE(DataSet::Parse(ReadFile(dir + "nested.compact.out")) == root);
}

TEST(DataBlock, DecodeFollowsTheFormatsOwnRules)
{
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"YWJj", "abc"},
        {"YW\nJj", "abc"},
        {"YW Jj", "abc"},          // characters outside the alphabet are skipped
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YQ", ""},                // a partial group gives nothing
        {"YWJjZA", "abc"},
        {"====", ""},
        {"YQ==YWI=", "aab"},
        {"AP8Q", std::string("\0\xFF\x10", 3)},
        {"YW,Jj", "abc"},          // "," is not in this alphabet
        {"\xC3\xA9YWJj", "abc"},
        {"Y_W.Jj", "abc"},         // atom characters outside the alphabet too
        {"=QUJ", std::string("\x05\x09", 2)},  // a leading "=" drops the first byte
        {"YWJjZGVmZ2hp\nams=", "abcdefghijk"},
    };
    // Decoding works on groups of four alphabet characters, padding included; a padded group
    // yields one or two bytes and the next group starts fresh, as YQ==YWI= giving aab shows.
    for (const auto& c : cases)
        EXPECT_EQ(cgp::DecodeDataBlock(c.text), c.bytes) << c.text;
}

TEST(DataSetBuilders, BuildNodesByIndex)
{
    std::vector<DataSet>& nodes = DataSet::ParseNodes();
    // ParseNodes is one vector shared across calls, and each Parser call returns the index of the
    // node it appended there.
    ASSERT_TRUE(nodes.empty());
    const int first = DataSet::ParserNewString("ab");
    EXPECT_EQ(DataSet::ParserAppendString(first, "c\\td"), first);
    EXPECT_EQ(nodes[first]->value, "abc\td");  // every quoted piece is unescaped

    const int key = DataSet::ParserNewString("k");
    const int block = DataSet::ParserNewDataBlock("YW\nJj");
    // Keys and values are passed as node indices; setting k again replaces the block with the
    // string node, leaving one entry.
    const int dictionary = DataSet::ParserNewDictionaryWith(key, block);
    DataSet::ParserDictionarySet(dictionary, key, first);
    const int array = DataSet::ParserNewArrayWith(dictionary);
    DataSet::ParserArrayAdd(array, DataSet::ParserNewArray());

    DataSet result = nodes[array];
    ASSERT_EQ(result->items.size(), 2u);
    EXPECT_EQ(result->items[0]->map.size(), 1u);
    // The dictionary holds the node from the vector itself, not a copy.
    EXPECT_EQ(result->items[0]->map["k"].get(), nodes[first].get());
    EXPECT_EQ(nodes[block]->type, 4);
    EXPECT_EQ(nodes[block]->value, "abc");
    EXPECT_EQ(result->items[1]->type, 2);
    // Cleared so the next user of ParseNodes finds it empty.
    nodes.clear();
}

} // namespace
