/*
 * Checks that a program-use list written by ProgramUsesFormat reads back through ProgramUsesParse
 * only for the project it was written for, and that parsing drops every line that is not a whole
 * program file name.
 */
#include "app/program_prefetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kA = "0123456789abcdef0123456789abcdef_PROG.bin";
const std::string kB = "fedcba9876543210fedcba9876543210_PROG.bin";

}  // namespace

TEST(ProgramUses, AListReadsBackForItsProjectOnly)
{
    const std::string text = ProgramUsesFormat("later", {kB, kA});
    EXPECT_EQ(ProgramUsesParse(text, "later"), (std::vector<std::string>{kB, kA}));
    EXPECT_TRUE(ProgramUsesParse(text, "other").empty());
    // "late" is a prefix of "later" yet gets nothing, so the project line must match in full.
    EXPECT_TRUE(ProgramUsesParse(text, "late").empty());
    EXPECT_NE(ProgramUsesFileName("later"), ProgramUsesFileName("other"));
    EXPECT_EQ(ProgramUsesFileName("later"), ProgramUsesFileName("later"));
}

// Only whole program file names are taken, once each; anything else in a
// list is no program, and a list without its header is none.
TEST(ProgramUses, LinesThatAreNoProgramFileAreLeftOut)
{
    struct Case {
        std::string text;
        std::vector<std::string> programs;
    };
    // Only the first case keeps anything: a repeated name is kept once and order holds; a "../"
    // prefix, a trailing "\r", a shortened name, another suffix, upper-case letters, header
    // version 2 or a missing header give an empty list.
    const Case cases[] = {
        {"program uses 1\nlater\n" + kA + "\n" + kA + "\n" + kB, {kA, kB}},
        {"program uses 1\nlater\n../" + kA + "\n" + kA + "\r\n" + kA.substr(1) + "\n", {}},
        {"program uses 1\nlater\n" + kA.substr(0, 32) + "_PROG.spv\n" + "0123456789ABCDEF0123456789abcdef_PROG.bin\n",
         {}},
        {"program uses 2\nlater\n" + kA + "\n", {}},
        {"later\n" + kA + "\n", {}},
        {"program uses 1\n", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgramUsesParse(c.text, "later"), c.programs) << c.text;
}
