/*
 * Checks HugePagesTunables against a table of current settings: an unset or empty value gets the
 * hugetlb setting alone, other settings get it appended after a colon, and any value that already
 * names hugetlb gives nullopt.
 */
#include "app/huge_pages.h"

#include <gtest/gtest.h>

TEST(HugePages, TheTunableIsAddedToWhatTheUserSetUnlessTheUserChoseAlready)
{
    struct Case {
        const char* current;
        std::optional<std::string> wanted;
    };
    const Case cases[] = {
        {nullptr, "glibc.malloc.hugetlb=1"},
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", std::nullopt},
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", std::nullopt},
        {"glibc.malloc.hugetlb=1", std::nullopt},
    };
    // The streamed text labels a failing case, printing (unset) for the null pointer.
    for (const Case& c : cases)
        EXPECT_EQ(HugePagesTunables(c.current), c.wanted) << (c.current ? c.current : "(unset)");
}
