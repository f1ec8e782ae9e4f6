/*
 * Checks the pure sizing chain from a project's "max particles" value to a capacity, then to slots
 * per buffer and to whole groups of 64 dispatched, including fractional, negative, huge and NaN
 * input.
 */
#include "components/particles/particlecontainerfx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(ParticleSizes, ProjectCountsBecomeSafeCapacitiesAndWholeGroupDispatches)
{
    struct Case {
        double maxParticles;
        int32_t capacity;
        uint64_t slots;   // per buffer
        uint32_t groups;  // whole groups of 64
    };
    // NaN is expected to come out as capacity 0, like a negative count.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 30000 slots make 468 groups since 468 x 64 is 29952; a capacity of 0 still gets 64 slots per
    // buffer, and fractions are cut down (30000.9 gives 30000).
    const Case cases[] = {
        {30000.0, 30000, 30000, 468},  // slots 29952 to 29999 are never processed
        {30000.9, 30000, 30000, 468},
        {50.0, 50, 50, 0},             // below one group: nothing dispatched
        {63.0, 63, 63, 0},
        {64.0, 64, 64, 1},
        {127.0, 127, 127, 1},
        {0.0, 0, 64, 0},
        {-5.0, 0, 64, 0},
        {2e9, kParticleCapacityMax, uint64_t(kParticleCapacityMax), 65535},
        {1e300, kParticleCapacityMax, uint64_t(kParticleCapacityMax), 65535},
        {nan, 0, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxParticles);
        const int32_t capacity = particleCapacityFrom(c.maxParticles);
        EXPECT_EQ(capacity, c.capacity);
        EXPECT_EQ(particleBufferSlots(capacity), c.slots);
        EXPECT_EQ(particleWorkGroups(capacity), c.groups);
        // Buffer sizes are worked out in 64 bits and stay bindable.
        EXPECT_LE(particleBufferSlots(capacity) * 16u, uint64_t(128) << 20);
    }
}
