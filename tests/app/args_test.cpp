/*
 * Tests ArgPresent, ArgValue and ArgValueIndex on the argument list each CommandLine sets up.
 * Names match in any case and the first element is never an option. An option with nothing after
 * it has value index 0 and an empty value. The first occurrence that has a value wins, and a value
 * that reads like an option still counts as present.
 */
#include "app/args.h"

#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Args, LookupsAreCaseInsensitiveAndSkipTheProgramPath)
{
    // Index 0 is the program path, so "-ui" is found through "-UI" at index 1. "demo" sits at
    // index 3.
    CommandLine line({"-ui", "-UI", "-Project", "demo", "-ASSETS"});
    EXPECT_TRUE(ArgPresent("-ui"));
    EXPECT_TRUE(ArgPresent("-project"));
    EXPECT_FALSE(ArgPresent("-prewarm"));
    EXPECT_EQ(ArgValue("-project"), "demo");
    EXPECT_EQ(ArgValueIndex("-PROJECT"), 3);
    // An option in the last position has no value.
    EXPECT_TRUE(ArgPresent("-assets"));
    EXPECT_EQ(ArgValueIndex("-assets"), 0);
    EXPECT_EQ(ArgValue("-assets"), "");
}

TEST(Args, ProgramPathIsNeverAnOption)
{
    // The only "-ui" sits at index 0, the program path.
    CommandLine line({"-ui", "x"});
    EXPECT_FALSE(ArgPresent("-ui"));
}

TEST(Args, FirstOccurrenceWithAValueWins)
{
    struct Case {
        std::vector<std::string> args;
        int index;
        std::string value;
    };
    // In the second case, a later "-project" with no value does not replace "a". In the fourth,
    // the value is returned even though it reads like an option.
    const Case cases[] = {
        {{"demotool", "-project", "a", "-project", "b"}, 2, "a"},
        {{"demotool", "-project", "a", "-project"}, 2, "a"},
        {{"demotool", "-project"}, 0, ""},
        {{"demotool", "-project", "-ui"}, 2, "-ui"},
        {{"demotool"}, 0, ""},
    };
    for (const Case& c : cases) {
        CommandLine line(c.args);
        EXPECT_EQ(ArgValueIndex("-project"), c.index);
        EXPECT_EQ(ArgValue("-project"), c.value);
    }
}

// A value that reads like an option is both: "-project -ui" names the
// project "-ui" and turns the editor on.
TEST(Args, AValueThatReadsLikeAnOptionIsThatOptionToo)
{
    CommandLine line({"demotool", "-project", "-ui"});
    EXPECT_EQ(ArgValue("-project"), "-ui");
    EXPECT_TRUE(ArgPresent("-ui"));
}
