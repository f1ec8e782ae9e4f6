/*
 * Checks the CPU-side helpers and layout without a GL context: how resolution and instance-count
 * parameters are clamped, and that the parameter block's fields sit at fixed byte offsets.
 */
#include "components/scene/instancingvoxelizerfx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

TEST(InstancingVoxelizer, ResolutionAndMaxInstancesAreClampedBeforeAnythingIsAllocated)
{
    const struct {
        float value;
        int32_t cells;
    } resolutions[] = {{0.0f, 1}, {2.9f, 2}, {-3.0f, 1}, {64.0f, 64}, {NAN, 1}, {1e9f, 512}};
    for (const auto& c : resolutions)
        EXPECT_EQ(instancingVoxelizerResolution(c.value), c.cells) << c.value;

    const struct {
        float value;
        uint32_t count;
    } counts[] = {{0.0f, 1}, {-5.0f, 1}, {NAN, 1}, {100000.0f, 100000}, {1e12f, kInstanceMaxCount}};
    for (const auto& c : counts)
        EXPECT_EQ(instancingVoxelizerMaxInstances(c.value), c.count) << c.value;
}

TEST(InstancingVoxelizer, TheParameterBlockHasItsFieldsAtTheirOffsets)
{
    InstancingVoxelizerParams p{};
    p.colorLod = 1.0f;
    p.fromVoxelizer = 1;
    p.resolution[2] = 7;
    p.boundaryMin[0] = -500.0f;
    p.boundaryDimensions[1] = 1000.0f;
    p.baseScale[2] = 0.1f;
    p.scaleFactor[0] = 2.0f;
    // memcpy reads the four bytes at an offset without aliasing the struct through another pointer
    // type.
    const auto at = [&](size_t offset) {
        float value;
        std::memcpy(&value, reinterpret_cast<const char*>(&p) + offset, 4);
        return value;
    };
    const auto word = [&](size_t offset) {
        int32_t value;
        std::memcpy(&value, reinterpret_cast<const char*>(&p) + offset, 4);
        return value;
    };
    EXPECT_EQ(at(0), 1.0f);
    EXPECT_EQ(word(12), 1);
    EXPECT_EQ(word(24), 7);
    EXPECT_EQ(at(32), -500.0f);
    // Element 1 at byte 52 puts boundaryDimensions at 48.
    EXPECT_EQ(at(52), 1000.0f);
    EXPECT_EQ(at(72), 0.1f);
    EXPECT_EQ(at(80), 2.0f);
}
