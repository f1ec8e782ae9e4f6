#include "graph/ids.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <thread>
#include <vector>

namespace {
// Read before main, while nothing has taken an id yet.
const int32_t kGraphIdBeforeMain = peekGraphId();
}  // namespace

TEST(Ids, GraphIdsStartAtOne)
{
    EXPECT_EQ(kGraphIdBeforeMain, 1);
}

TEST(Ids, UniqueIdCounterStartsAtStartTimeTimes1024)
{
    uint64_t now = uint64_t(std::time(nullptr));
    uint64_t first = nextUniqueId();
    // Started before main, so at most a few seconds before now.
    EXPECT_LE(first, now << 10);
    EXPECT_GE(first, (now - 600) << 10);
    EXPECT_EQ(nextUniqueId(), first + 1);
}

TEST(Ids, UniqueIdsAreDistinctAcrossThreads)
{
    std::vector<std::vector<uint64_t>> taken(4);
    std::vector<std::thread> threads;
    for (auto& list : taken) {
        threads.emplace_back([&list] {
            for (int i = 0; i < 10000; ++i)
                list.push_back(nextUniqueId());
        });
    }
    for (auto& t : threads)
        t.join();
    std::set<uint64_t> all;
    for (auto& list : taken)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 40000u);
}

TEST(Ids, GraphIdsCountUp)
{
    int32_t a = nextGraphId();
    EXPECT_GE(a, 1);
    EXPECT_EQ(nextGraphId(), a + 1);
}
