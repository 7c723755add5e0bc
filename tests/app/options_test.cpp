// The filter's command line: what it takes, and when a line that does not
// parse still asks for set-up.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/quillmate.h"

namespace {

// Collects what ParseOptions hands back: the text it could not parse (empty when the whole line
// parsed), the set-up switch, the domains and the extension.
struct Parsed {
    std::string unparsed;
    bool setup = false;
    std::vector<zan::string> domains;
    zan::string extension;
};

Parsed Parse(std::vector<std::string> arguments)
{
    // ParseOptions takes argc and argv as main receives them, so the program's name goes first.
    arguments.insert(arguments.begin(), "quillmate");
    std::vector<char*> argv;
    // The pointers point into the strings of arguments, so arguments must stay alive until
    // ParseOptions returns.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    // argv ends in a null pointer as main's does, while argc, taken from arguments after the
    // insert, does not count it.
    argv.push_back(nullptr);
    Parsed parsed;
    // A value no option sets, so a line that does not parse can be shown to leave the extension
    // untouched.
    parsed.extension = "kept";
    Quillmate filter;
    parsed.unparsed = filter.ParseOptions(static_cast<int>(arguments.size()), argv.data(), parsed.domains,
                                          parsed.extension, parsed.setup);
    return parsed;
}

TEST(QuillmateOptions, ALineThatParsesIsTakenWhole)
{
    // "--set" abbreviates the switch and "00106" is a port with leading zeros; both are taken, and
    // the domains keep their order and case.
    const Parsed parsed = Parse({"--set", "--extension=S", "--port", "00106", "--domain", "A.Test",
                                 "--domain", "b.test"});
    EXPECT_EQ(parsed.unparsed, "");
    EXPECT_TRUE(parsed.setup);
    EXPECT_EQ(parsed.extension, "S");
    EXPECT_EQ(parsed.domains, (std::vector<zan::string>{"A.Test", "b.test"}));
    // 65535 and 0, the ends of the port's range, both parse, and without the switch no set-up is
    // asked for.
    EXPECT_FALSE(Parse({"--port", "65535"}).setup);
    EXPECT_EQ(Parse({"--port", "0"}).unparsed, "");
}

TEST(QuillmateOptions, ALineThatDoesNotParseTakesNothingButAsksForSetupOnlyWhenItSaysSo)
{
    // Each case is a line that fails to parse, together with whether it still asks for set-up.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool setup;
    } cases[] = {
        {"the switch", {"--usrname", "x", "--setup"}, true},
        {"the switch with a value", {"--setup=1"}, true},
        {"an abbreviation", {"--se", "--port", "x"}, true},
        {"the value of an option", {"--password", "--setup", "--usrname", "x"}, false},
        {"the value of an option after =", {"--password=--setup", "--usrname", "x"}, false},
        {"after the end of options", {"--usrname", "x", "--", "--setup"}, false},
        {"no switch", {"--port", "-1"}, false},
        {"an ambiguous abbreviation", {"--p", "1"}, false},
        {"the switch missing its dashes", {"setup", "--port", "+5"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = Parse(c.arguments);
        // A failing line must give a reason and take no value at all, while set-up is asked for
        // only when the switch, or an abbreviation that names it alone, stands as an option
        // itself.
        EXPECT_NE(parsed.unparsed, "");
        EXPECT_EQ(parsed.setup, c.setup);
        EXPECT_EQ(parsed.extension, "kept");
        EXPECT_TRUE(parsed.domains.empty());
    }
}

} // namespace
