// Command lines: the argument forms and checks, and the static argument
// operations of the CLI.
#include "cgp/cli/cli.h"
#include "cgp/cli/command_line.h"
#include "cgp/data/dataset.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Builds a keyed data set from the pairs, each value a text data set; because it assigns through
// operator[], a repeated key keeps only its last text.
cgp::DataSet Dictionary(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    cgp::DataSet value(3);
    for (const auto& [key, text] : entries)
        value->map[key] = cgp::DataSet(text);
    return value;
}

// Builds an item list whose items, in the given order, are text data sets; the tests pass it where
// the data argument's expected kind is 2.
cgp::DataSet Array(std::initializer_list<const char*> items)
{
    cgp::DataSet value(2);
    for (const char* text : items)
        value->items.push_back(cgp::DataSet(text));
    return value;
}

// Each row builds a line from a command name and then appends pieces, each with its lead text.
// Name and Quoted insert text unchanged. String is bare for plain text, and otherwise quotes it,
// escaping a quote with a backslash and a newline as \e. Number prints no digit grouping and keeps
// the minus sign. An optional piece whose value is empty, or a data value without entries, drops
// its lead and, for OptionalName, its tail as well.
TEST(CommandLine, EachFormWritesItsPiece)
{
    struct Case {
        const char* name;
        std::function<cgp::CommandLine()> build;
        const char* line;
    } cases[] = {
        {"name unchanged", [] { return cgp::CommandLine("Route").Name(" ", "two words\"x"); }, "Route two words\"x"},
        {"quoted, nothing escaped", [] { return cgp::CommandLine("SetLANIPs").Quoted(" ", "1.2.3.4\"\\"); },
         "SetLANIPs \"1.2.3.4\"\\\""},
        {"string bare", [] { return cgp::CommandLine("W").String(" ", "abc_1.x"); }, "W abc_1.x"},
        {"string quoted and escaped", [] { return cgp::CommandLine("W").String(" ", "a b\"\n"); },
         "W \"a b\\\"\\e\""},
        {"data", [] { return cgp::CommandLine("SetRules").Data(" ", Array({"a", "b c"}), 2); },
         "SetRules (a,\"b c\")"},
        {"number without grouping", [] { return cgp::CommandLine("PutWebFile").Number(" OFFSET ", 1234567); },
         "PutWebFile OFFSET 1234567"},
        {"negative number", [] { return cgp::CommandLine("WriteLog").Number(" ", -3); }, "WriteLog -3"},
        {"optional name with tail",
         [] { return cgp::CommandLine("CreateDomainSkin").OptionalName(" ", "d.test", " SKIN").Quoted(" ", "s"); },
         "CreateDomainSkin d.test SKIN \"s\""},
        {"empty optional name leaves lead and tail out",
         [] { return cgp::CommandLine("CreateDomainSkin").OptionalName(" ", "", " SKIN").Quoted(" ", "s"); },
         "CreateDomainSkin \"s\""},
        {"optional quoted and string",
         [] { return cgp::CommandLine("X").OptionalQuoted(" FILTER ", "a*").OptionalString(" ", "r e"); },
         "X FILTER \"a*\" \"r e\""},
        {"empty optional quoted and string",
         [] { return cgp::CommandLine("X").OptionalQuoted(" FILTER ", "").OptionalString(" ", ""); }, "X"},
        {"optional data with entries",
         [] { return cgp::CommandLine("CreateDomain").Name(" ", "d").OptionalData(" ", Dictionary({{"k", "v"}})); },
         "CreateDomain d {k = v;}"},
        {"optional data without entries",
         [] { return cgp::CommandLine("CreateDomain").Name(" ", "d").OptionalData(" ", cgp::DataSet(3)); },
         "CreateDomain d"},
        {"keywords in order",
         [] {
             // Keyword appends its text only when its flag is true, at the point where it is
             // called, so " never" is dropped while the later name still follows.
             return cgp::CommandLine("List").Name(" ", "l").Keyword(" silently", true).Keyword(" confirm", true)
                 .Keyword(" never", false).Name(" ", "s");
         },
         "List l silently confirm s"},
        {"literal", [] { return cgp::CommandLine("S").Quoted(" ", "k").Quoted(" FILE ", "f").Literal(" DELETE"); },
         "S \"k\" FILE \"f\" DELETE"},
    };
    // Each row's lambda builds a new line, so no row sees another's pieces; the row name labels
    // any mismatch.
    for (const Case& c : cases)
        EXPECT_EQ(c.build().Text(), c.line) << c.name;
}

TEST(CommandLine, ARequiredArgumentThatIsEmptyOrOfTheWrongTypeThrows)
{
    // The first three rows pass empty text to required pieces. In the Data rows the third argument
    // names the kind expected: an empty value of that kind, or a value of another kind, must
    // throw.
    std::function<void()> cases[] = {
        [] { cgp::CommandLine("X").Name(" ", ""); },
        [] { cgp::CommandLine("X").Quoted(" ", ""); },
        [] { cgp::CommandLine("X").String(" ", ""); },
        [] { cgp::CommandLine("X").Data(" ", cgp::DataSet(3), 3); },
        [] { cgp::CommandLine("X").Data(" ", Array({"a"}), 3); },
        [] { cgp::CommandLine("X").Data(" ", cgp::DataSet(2), 2); },
        [] { cgp::CommandLine("X").Data(" ", Dictionary({{"a", "b"}}), 2); },
        [] { cgp::CommandLine("X").Data(" ", cgp::DataSet(""), 1); },
        [] { cgp::CommandLine("X").Data(" ", cgp::DataSet("a"), 4); },
    };
    for (const auto& build : cases) {
        try {
            // Reaching the next line means no check fired. Any exception other than
            // ProtocolException passes the catch and fails the test through gtest.
            build();
            ADD_FAILURE() << "no exception";
        } catch (const zan::ProtocolException& e) {
            // Every refusal carries the same message and code 0, which the command table's
            // Exchange also relies on to tell refusals from server errors.
            EXPECT_EQ(e.Message(), "invalid or missing argument");
            EXPECT_EQ(e.Code(), 0);
        }
    }
}

// PrintString quotes any text that is not made only of ASCII letters, digits, '_' and '.', and
// escapes quotes and backslashes. NeedsQuoting still reports false for "@" and "-", so the two
// checks do not agree on every character.
TEST(CLIArguments, StringsAndQuoting)
{
    struct Case {
        const char* text;
        const char* printed;
        bool needsQuoting;
    } cases[] = {
        {"abc123", "abc123", false},
        {"a_b.c", "a_b.c", false},
        {"a b", "\"a b\"", true},
        {"user@example.test", "\"user@example.test\"", false},
        {"a-b", "\"a-b\"", false},
        {"", "\"\"", true},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\"", true},  // letters are ASCII letters only
        {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\"", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cgp::CLI::PrintString(c.text), c.printed) << c.text;
        EXPECT_EQ(cgp::CLI::NeedsQuoting(c.text), c.needsQuoting) << c.text;
    }
    // Keys are printed in sorted order, not insertion order, each entry closed by ';'; a value
    // holding a space is quoted.
    EXPECT_EQ(cgp::CLI::PrintDataSet(Dictionary({{"b", "2"}, {"a", "x y"}})), "{a = \"x y\";b = 2;}");
}

} // namespace
