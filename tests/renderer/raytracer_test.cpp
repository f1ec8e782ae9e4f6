/*
 * Checks the ray tracer's setup values on the CPU side. It first checks that RTSetupParams has the
 * byte offsets the shader block uses, then that rtSetupParamsMake writes the camera and tracing
 * values at those offsets. It also checks two helpers: the clamp on the bounce count and the
 * face-list capacity for a buffer of a given size.
 */
#include "renderer/raytracer.h"

#include "scene/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

TEST(RaytracerSetup, TheBlockLayoutMatchesTheShaderOffsets)
{
    // The three scalars at 140, 144 and 148 follow the 12-byte camera position at 128. nearFar
    // then starts at 160, a 16-byte boundary, which leaves bytes 152 to 159 unused; the next test
    // expects them to read zero.
    EXPECT_EQ(offsetof(RTSetupParams, world), 64u);
    EXPECT_EQ(offsetof(RTSetupParams, cameraPosition), 128u);
    EXPECT_EQ(offsetof(RTSetupParams, resolutionDivisor), 140u);
    EXPECT_EQ(offsetof(RTSetupParams, tanAspect), 144u);
    EXPECT_EQ(offsetof(RTSetupParams, tanFov), 148u);
    EXPECT_EQ(offsetof(RTSetupParams, nearFar), 160u);
    EXPECT_EQ(offsetof(RTSetupParams, traceRange), 176u);
    EXPECT_EQ(offsetof(RTSetupParams, roughnessClamp), 180u);
    EXPECT_EQ(offsetof(RTSetupParams, lightCount), 184u);
}

TEST(RaytracerSetup, CameraValuesLandWhereTheTracerReadsThem)
{
    Camera camera;
    camera.fov = 60.0f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 200.0f;
    camera.world = Matrix::Identity();
    camera.world.m[3] = 1.0f;
    camera.world.m[7] = 2.0f;
    camera.world.m[11] = -3.0f;
    // Worked: 2·tan(30°) ≈ 1.1547 is the full vertical tangent for a 60 degree field of view. At
    // 16:9 the horizontal tangent is that value times 16/9, about 2.0528.
    const float tan2 = 2.0f * std::tan(30.0f * 3.14159265f / 180.0f);
    const RTSetupParams p = rtSetupParamsMake(camera, true, 750.0f, 0.25f, 3, 1920.0f / 1080.0f);
    unsigned char bytes[sizeof(RTSetupParams)];
    // Each value is read back from raw bytes at its offset, so a field that moved would fail here
    // even if its name still matched.
    std::memcpy(bytes, &p, sizeof p);
    const auto f = [&](size_t offset) {
        float v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    };
    const auto u = [&](size_t offset) {
        uint32_t v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    };
    EXPECT_FLOAT_EQ(f(128), 1.0f);
    EXPECT_FLOAT_EQ(f(132), 2.0f);
    EXPECT_FLOAT_EQ(f(136), -3.0f);
    // Passing true for the second argument gives a divisor of 2; the last check in this test shows
    // that false gives 1.
    EXPECT_EQ(u(140), 2u);
    EXPECT_NEAR(f(144), tan2 * 16.0f / 9.0f, 1e-5f);
    EXPECT_NEAR(f(148), tan2, 1e-5f);
    EXPECT_EQ(u(152), 0u);
    EXPECT_EQ(u(156), 0u);
    // The four floats of nearFar are near, far, far again and far minus near, so 200 − 0.5 gives
    // 199.5.
    EXPECT_FLOAT_EQ(f(160), 0.5f);
    EXPECT_FLOAT_EQ(f(164), 200.0f);
    EXPECT_FLOAT_EQ(f(168), 200.0f);
    EXPECT_FLOAT_EQ(f(172), 199.5f);
    EXPECT_FLOAT_EQ(f(176), 750.0f);
    EXPECT_FLOAT_EQ(f(180), 0.25f);
    EXPECT_EQ(u(184), 3u);
    EXPECT_EQ(rtSetupParamsMake(camera, false, 1, 0, 0, 1.0f).resolutionDivisor, 1u);
}

TEST(RaytracerSetup, MaxBouncesIsClampedToTwoThroughFour)
{
    const struct {
        float value;
        uint32_t bounces;
    } cases[] = {{1.0f, 2}, {-5.0f, 2}, {NAN, 2}, {2.0f, 2}, {3.9f, 3}, {4.0f, 4}, {9.0f, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(raytracerBounceCount(c.value), c.bounces) << c.value;
}

TEST(RaytracerSetup, FaceListCapacityLeavesTheCounterWord)
{
    EXPECT_EQ(raytraceFaceListCapacity(0), 0u);
    EXPECT_EQ(raytraceFaceListCapacity(4), 0u);
    // The first 4 bytes hold the counter and each face takes 8 bytes, rounded down. So 35 bytes
    // leave 31, which fits 3 faces, and 384000004 bytes give 48000000. Four bytes or fewer give 0.
    EXPECT_EQ(raytraceFaceListCapacity(4 + 8 * 3 + 7), 3u);
    EXPECT_EQ(raytraceFaceListCapacity(384000004ull), 48000000u);
}
