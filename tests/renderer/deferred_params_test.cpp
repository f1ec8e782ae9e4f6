/*
 * Checks the byte layout of the two parameter blocks the deferred renderer fills:
 * basicDeferredParamsMake with and without a camera, and deferredParamsMake from a G-buffer set's
 * current and previous cameras at 1920 by 1080. Each value is read back by byte offset through
 * floatAt, so the tests fix where each field sits as well as what it holds.
 */
#include "renderer/deferred_params.h"

#include "renderer/deferred.h"
#include "scene/camera.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// Reads a float at a byte offset through memcpy, so the offset need not be aligned and no float
// pointer aliases the record; every offset used here is a multiple of 4.
template <class Record>
float floatAt(const Record& record, size_t offset)
{
    float value = 0.0f;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&record) + offset, sizeof value);
    return value;
}

// Builds a camera with fixed clip planes and aspect, turned 90 degrees about y; the world matrix
// must be set up before RigidInverse derives the view from it.
Camera placedCamera(float fov)
{
    Camera camera;
    camera.fov = fov;
    camera.nearPlane = 0.5f;
    camera.farPlane = 200.0f;
    camera.aspect = 16.0f / 9.0f;
    camera.position = {1.0f, 2.0f, 3.0f};
    camera.rotation = {0.0f, 90.0f, 0.0f};
    entSetupTransformation(camera);
    Matrix::RigidInverse(camera.world, camera.view);
    return camera;
}

}  // namespace

TEST(DeferredParams, BasicBlockWithAndWithoutACamera)
{
    BasicDeferredParams without;
    // Filling with 0xFF bytes makes every untouched float a NaN, which compares equal to nothing,
    // so any field the make call skips fails its check.
    std::memset(&without, 0xFF, sizeof without);
    basicDeferredParamsMake(without, nullptr);
    // Without a camera the matrices at 0 and 128 are fixed values, the one at 64 is the identity,
    // and the eight floats at 192 hold the no-camera defaults.
    const float fixedRows[] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 1};
    const float planeProjection[] = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, -0.005f, 0.5f, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(floatAt(without, size_t(4 * i)), fixedRows[i]) << i;
        EXPECT_EQ(floatAt(without, 64 + size_t(4 * i)), Matrix::Identity().m[i]) << i;
        EXPECT_EQ(floatAt(without, 128 + size_t(4 * i)), planeProjection[i]) << i;
    }
    const float noCamera[8] = {0, 1, 0, 1, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(floatAt(without, 192 + size_t(4 * i)), noCamera[i]) << i;

    const Camera camera = placedCamera(60.0f);
    BasicDeferredParams with;
    basicDeferredParamsMake(with, &camera);
    // With a camera the matrix at 64 is the camera's world matrix, compared exactly.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(floatAt(with, 64 + size_t(4 * i)), camera.world.m[i]) << i;
    // Near 0.5, far 200, far again, far minus near (200 - 0.5 = 199.5), then the position 1, 2, 3
    // with w = 1.
    const float nearFarPosition[8] = {0.5f, 200.0f, 200.0f, 199.5f, 1.0f, 2.0f, 3.0f, 1.0f};
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(floatAt(with, 192 + size_t(4 * i)), nearFarPosition[i]) << i;
}

TEST(DeferredParams, ComputeBlockOfAFullSizeDispatch)
{
    GBufferSet set;
    set.camera = placedCamera(90.0f);
    // The previous camera gets another field of view and position, with its world and view
    // rebuilt, so each slot read below can only match the camera it should come from.
    set.previousCamera = placedCamera(45.0f);
    set.previousCamera.position = {4.0f, 5.0f, 6.0f};
    entSetupTransformation(set.previousCamera);
    Matrix::RigidInverse(set.previousCamera.world, set.previousCamera.view);

    DeferredParams params;
    // Zeroing first means a field the call leaves unwritten reads 0, not leftover stack bytes.
    std::memset(&params, 0, sizeof params);
    deferredParamsMake(params, set, 1920, 1080);
    // Offsets 368 to 380 hold the width, the height and their reciprocals.
    EXPECT_EQ(floatAt(params, 368), 1920.0f);
    EXPECT_EQ(floatAt(params, 372), 1080.0f);
    EXPECT_EQ(floatAt(params, 376), 1.0f / 1920.0f);
    EXPECT_EQ(floatAt(params, 380), 1.0f / 1080.0f);
    // tan(45 degrees) = 1: 2t at 340, 2ta at 336.
    EXPECT_FLOAT_EQ(floatAt(params, 340), 2.0f);
    EXPECT_FLOAT_EQ(floatAt(params, 336), 2.0f * 1920.0f / 1080.0f);
    EXPECT_FLOAT_EQ(floatAt(params, 348), 1.0f);
    // 0.5 is the near plane and 199.5 at 364 is far minus near; 320 and 328 hold the camera's x of
    // 1 and z of 3.
    EXPECT_FLOAT_EQ(floatAt(params, 352), 0.5f);
    EXPECT_FLOAT_EQ(floatAt(params, 364), 199.5f);
    EXPECT_EQ(floatAt(params, 320), 1.0f);
    EXPECT_EQ(floatAt(params, 328), 3.0f);
    // The slot at 192 is compared within 1e-5 because it comes from inverting the view rather than
    // from copying the world matrix.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(floatAt(params, size_t(4 * i)), set.camera.projection.m[i]) << i;
        EXPECT_EQ(floatAt(params, 64 + size_t(4 * i)), set.camera.world.m[i]) << i;
        EXPECT_EQ(floatAt(params, 128 + size_t(4 * i)), set.previousCamera.world.m[i]) << i;
        // The inverse of a rigid view is the camera's placement.
        EXPECT_NEAR(floatAt(params, 192 + size_t(4 * i)), set.camera.world.m[i], 1e-5f) << i;
        EXPECT_EQ(floatAt(params, 256 + size_t(4 * i)), set.previousCamera.view.m[i]) << i;
    }
}
