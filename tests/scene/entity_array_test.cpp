/*
 * Tests the growth rule of EntityArray through sceneArrayReserve and sceneArrayAppend. A growth
 * allocates ten entries more than it needs and keeps the stored pointers. When the allocation
 * fails, the requested size is logged and the array is left untouched. The allocator hook in
 * scenedetail lets the second test force that failure.
 */
#include "scene/entity_array.h"

#include "scene/object.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(EntityArrayTest, GrowsToTenMoreThanAskedAndKeepsItsEntries)
{
    std::vector<Object> objects(30);
    EntityArray<Object> array;
    // Reserving 16 gives 16 + 10 = 26, and a later request within that capacity leaves it alone.
    EXPECT_TRUE(sceneArrayReserve(array, 16));
    EXPECT_EQ(array.capacity, 26u);
    EXPECT_EQ(array.count, 0u);
    EXPECT_TRUE(sceneArrayReserve(array, 20));  // room already
    EXPECT_EQ(array.capacity, 26u);

    for (int i = 0; i < 26; ++i)
        ASSERT_TRUE(sceneArrayAppend(array, &objects[size_t(i)]));
    EXPECT_EQ(array.capacity, 26u);
    // The 27th entry overflows 26 and grows the array to 27 + 10 = 37.
    ASSERT_TRUE(sceneArrayAppend(array, &objects[26]));
    EXPECT_EQ(array.capacity, 37u);
    ASSERT_EQ(array.count, 27u);
    for (uint32_t i = 0; i < array.count; ++i)
        EXPECT_EQ(array[i], &objects[i]) << i;

    // A negative request counts as already satisfied and still returns true.
    EXPECT_TRUE(sceneArrayReserve(array, -5));
    EXPECT_EQ(array.capacity, 37u);

    // Clear frees the storage as well as the count, so the next append starts over at 1 + 10 = 11.
    sceneArrayClear(array);
    EXPECT_EQ(array.capacity, 0u);
    EXPECT_EQ(array.count, 0u);
    EXPECT_EQ(array.begin(), array.end());
    ASSERT_TRUE(sceneArrayAppend(array, &objects[0]));
    EXPECT_EQ(array.capacity, 11u);
}

TEST(EntityArrayTest, AFailedGrowthIsReportedAndChangesNothing)
{
    std::vector<Object> objects(3);
    EntityArray<Object> array;
    ASSERT_TRUE(sceneArrayReserve(array, 1));
    ASSERT_EQ(array.capacity, 11u);
    for (int i = 0; i < 11; ++i)
        ASSERT_TRUE(sceneArrayAppend(array, &objects[size_t(i % 3)]));
    Object** before = array.items;

    LogCapture log;
    // Every allocation now fails. The append wants 12 + 10 = 22 entries and the reserve 100 + 10 =
    // 110, the sizes named in the log.
    scenedetail::setArrayAllocator([](uint64_t) -> void* { return nullptr; });
    const bool appended = sceneArrayAppend(array, &objects[2]);
    const bool reserved = sceneArrayReserve(array, 100);
    // Passing nullptr puts a working allocator back, as the final append shows by growing to 22.
    scenedetail::setArrayAllocator(nullptr);

    EXPECT_FALSE(appended);
    EXPECT_FALSE(reserved);
    EXPECT_EQ(array.count, 11u);
    EXPECT_EQ(array.capacity, 11u);
    EXPECT_EQ(array.items, before);
    EXPECT_EQ(array[10], &objects[1]);
    EXPECT_EQ(log.count("Failed to allocate an entity array of 22 entries"), 1) << log.dump();
    EXPECT_EQ(log.count("Failed to allocate an entity array of 110 entries"), 1) << log.dump();

    // Growth works again once memory is there.
    EXPECT_TRUE(sceneArrayAppend(array, &objects[2]));
    EXPECT_EQ(array.capacity, 22u);
    EXPECT_EQ(array[11], &objects[2]);
}

}  // namespace
