// The table-driven option parser both programs' command lines share.

#include "filemode/OptionTable.h"

#include <gtest/gtest.h>

#include <array>

namespace filemode {
namespace {

// Runs parseOptions, isFileRun and helpOf against one small table of four rows, whose setters
// write into a plain Command. The tests share that table and count on its order: the file-run test
// names rows by index, and the expected help text lists them from top to bottom. Parsing is judged
// by the fields set and the arguments left over, refusals by the status and text of the
// CommandLineError thrown.
struct Command {
    std::string name;
    int level = 0;
    bool loud = false;
    bool window = false;
};

// Row indices matter: 0 is the File-scope option, 1 and 2 suit any run, 3 is for the window. A new
// row belongs at the end, or the index lists below shift. An empty value name makes a row a
// switch, which refuses "=value".
constexpr std::array kTable{
    Option<Command>{
        "--name", "", "NAME", "a name", OptionScope::File, [](Command& c, std::string_view v) { c.name = v; }},
    Option<Command>{"--level", "-l", "N", "a level", OptionScope::Any,
        [](Command& c, std::string_view v) {
            // A setter may refuse its value itself; this error comes out of parseOptions with its
            // own status, kExitFailure instead of kExitUsage.
            if (v != "1" && v != "2")
                throw CommandLineError(kExitFailure, "bad level");
            // The check above leaves one digit only, so '2' - '0' gives 2.
            c.level = v[0] - '0';
        }},
    Option<Command>{
        "--loud", "", "", "a switch", OptionScope::Any, [](Command& c, std::string_view) { c.loud = true; }},
    Option<Command>{"--window", "", "", "for the window", OptionScope::Window,
        [](Command& c, std::string_view) { c.window = true; }},
};

// "--name=b=c" is split at the first equals sign, a lone "-" serves as a value, and "--" is
// dropped while all after it stays positional. An unknown word with a single dash passes through
// as an argument.
TEST(OptionTable, SplitsOptionsFromArgumentsAndAppliesThemInOrder)
{
    struct Case {
        std::vector<std::string> args;
        std::string name;
        int level;
        bool loud;
        std::vector<std::string> positional;
    } const cases[] = {
        {{"--name", "a", "--level", "1"}, "a", 1, false, {}},
        {{"--name=b=c", "-l", "2", "--loud"}, "b=c", 2, true, {}},
        {{"x", "--name", "-", "y"}, "-", 0, false, {"x", "y"}},
        {{"--level", "1", "--level=2"}, "", 2, false, {}},  // the last one wins
        {{"--loud", "--", "--name", "-l"}, "", 0, true, {"--name", "-l"}},
        {{"-platform", "offscreen"}, "", 0, false, {"-platform", "offscreen"}},
    };
    for (const Case& c : cases) {
        // A fresh Command for each case, so that options not given show their defaults.
        Command command;
        const std::vector<std::string> rest =
            parseOptions(std::span<const Option<Command>>(kTable), std::span<const std::string>(c.args), command);
        EXPECT_EQ(command.name, c.name);
        EXPECT_EQ(command.level, c.level);
        EXPECT_EQ(command.loud, c.loud);
        EXPECT_EQ(rest, c.positional);
    }
}

TEST(OptionTable, RefusesWhatTheTableDoesNotAllow)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    } const cases[] = {
        {{"--nme", "a"}, kExitUsage, "unknown option '--nme'"},
        {{"--name"}, kExitUsage, "option '--name' needs a value"},
        {{"--loud=yes"}, kExitUsage, "option '--loud' takes no value"},
        {{"--level", "3"}, kExitFailure, "bad level"},
        {{"--name=x=y", "--bogus=1"}, kExitUsage, "unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        Command command;
        try {
            parseOptions(std::span<const Option<Command>>(kTable), std::span<const std::string>(c.args), command);
            // Reached only when nothing was thrown; without it a missing refusal would pass
            // unnoticed.
            ADD_FAILURE() << c.message;
        } catch (const CommandLineError& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Each Given lists table rows by index: {0} is --name, which demands both paths, and {3} is
// --window, which a file run refuses. Without paths, window options and the argument "5" are
// accepted and the answer is false.
TEST(OptionTable, TellsAFileRunFromTheWindow)
{
    const std::span<const Option<Command>> table(kTable);
    using Given = std::vector<std::size_t>;
    const std::vector<std::string> none;
    EXPECT_FALSE(isFileRun(table, Given{1, 2, 3}, {"5"}, "", ""));
    EXPECT_TRUE(isFileRun(table, Given{0, 1}, none, "in", "out"));
    const struct {
        Given given;
        std::vector<std::string> positional;
        std::string in, out;
        const char* message;
    } refusals[] = {
        {{0}, {}, "", "", "--name needs --input and --output"},
        {{}, {}, "in", "", "--output is missing"},
        {{}, {}, "", "out", "--input is missing"},
        {{}, {"x"}, "in", "out", "unexpected argument 'x'"},
        {{3}, {}, "in", "out", "--window is for the window only"},
    };
    for (const auto& r : refusals) {
        try {
            isFileRun(table, r.given, r.positional, r.in, r.out);
            ADD_FAILURE() << r.message;
        } catch (const CommandLineError& e) {
            EXPECT_EQ(e.status(), kExitUsage);
            EXPECT_STREQ(e.what(), r.message);
        }
    }
}

// The widest label, "-l, --level N", has 13 characters; with an indent of 2 and a gap of 3, every
// description starts after 18 characters.
TEST(OptionTable, HelpListsEveryRowInOneColumn)
{
    EXPECT_EQ(helpOf(std::span<const Option<Command>>(kTable)), "  --name NAME     a name\n"
                                                                "  -l, --level N   a level\n"
                                                                "  --loud          a switch\n"
                                                                "  --window        for the window\n");
}

}  // namespace
}  // namespace filemode
