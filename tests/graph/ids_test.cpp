#include "graph/ids.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <thread>
#include <vector>

namespace {
// Read before main, while nothing has taken an id yet.
const int32_t kGraphIdBeforeMain = peekGraphId();

// The unique-id counter before the first test takes an id (read once every
// initialiser has run: the counter's own starts with the clock).
uint64_t g_uniqueIdAtStart = 0;
class UniqueIdAtStart : public testing::Environment {
public:
    void SetUp() override { g_uniqueIdAtStart = peekUniqueId(); }
};
[[maybe_unused]] testing::Environment* const kUniqueIdAtStart =
    testing::AddGlobalTestEnvironment(new UniqueIdAtStart);
}  // namespace

TEST(Ids, GraphIdsStartAtOne)
{
    EXPECT_EQ(kGraphIdBeforeMain, 1);
}

TEST(Ids, UniqueIdCounterStartsAtStartTimeTimes1024)
{
    uint64_t now = uint64_t(std::time(nullptr));
    // Started before main, so at most a few seconds before now.
    EXPECT_EQ(g_uniqueIdAtStart % 1024, 0u);
    EXPECT_LE(g_uniqueIdAtStart, now << 10);
    EXPECT_GE(g_uniqueIdAtStart, (now - 600) << 10);
    uint64_t first = nextUniqueId();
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
