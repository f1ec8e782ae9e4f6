/*
 * Pins the layout of PostDepthOfFieldParamsBuffer, which the static postdepthoffieldfx::FillParams
 * builds from a camera, the view size, two focus values and a debug flag. The block is read as
 * consecutive 4-byte floats, so each offset holds one expected field. A second camera then checks
 * that the focus values scale with the far plane.
 */
#include "components/post/postdepthoffieldfx.h"

#include "scene/camera.h"

#include <gtest/gtest.h>

TEST(DepthOfField, BlockHoldsTheViewSizeDepthRangeAndFocusInFarUnits)
{
    Camera camera;
    camera.fov = 90.0f;
    camera.nearPlane = 0.1f;
    camera.farPlane = 10000.0f;
    // The focus values 1 and 0.01 come back multiplied by far: 1 × 10000 at offset 48 and 0.01 ×
    // 10000 = 100 at offset 52.
    const PostDepthOfFieldParamsBuffer block = postdepthoffieldfx::FillParams(camera, 1920, 1080, 1.0f, 0.01f, false);
    const auto* words = reinterpret_cast<const float*>(&block);
    struct Case {
        int offset;
        float value;
        float tolerance;
    };
    // The derived values are 2 × 1920/1080 ≈ 3.5556 at offset 16, 2 × tan(45°) = 2 at 20, 2 × near
    // × far = 2000 at 40, and far − near = 9999.9 at 44.
    const Case cases[] = {
        {0, 1920.0f, 0.0f},   {4, 1080.0f, 0.0f},  {8, 1.0f / 1920.0f, 0.0f}, {12, 1.0f / 1080.0f, 0.0f},
        {16, 3.5556f, 1e-4f}, {20, 2.0f, 1e-6f},   {24, 0.0f, 0.0f},          {28, 0.0f, 0.0f},
        {32, 0.1f, 0.0f},     {36, 10000.0f, 0.0f}, {40, 2000.0f, 1e-3f},     {44, 9999.9f, 1e-3f},
        {48, 10000.0f, 0.0f}, {52, 100.0f, 1e-3f},  {56, 10000.0f, 0.0f},     {60, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(words[c.offset / 4], c.value, c.tolerance) << "offset " << c.offset;

    // A true debug flag shows up as a debugBlurSize of 1.
    EXPECT_EQ(postdepthoffieldfx::FillParams(camera, 1920, 1080, 1.0f, 0.01f, true).debugBlurSize, 1.0f);
    // The focus follows the far distance.
    camera.farPlane = 500.0f;
    const PostDepthOfFieldParamsBuffer near = postdepthoffieldfx::FillParams(camera, 64, 32, 0.5f, 0.2f, false);
    EXPECT_FLOAT_EQ(near.focusPoint, 250.0f);
    EXPECT_FLOAT_EQ(near.focusScale, 100.0f);
    // With a 64 × 32 view the width term is 2 × 64/32 = 4; with far 500, the focus values give 0.5
    // × 500 = 250 and 0.2 × 500 = 100.
    EXPECT_FLOAT_EQ(near.viewWidth, 4.0f);
}
