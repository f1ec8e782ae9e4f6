/*
 * Checks that voxelLightingParamsMake and voxelFogParamsMake place each setting at a fixed byte
 * offset in their parameter blocks, and that voxelGridSamplerKind depends on whether the
 * rasteriser is software.
 */
#include "renderer/voxel_lighting.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// Copies sizeof(T) bytes from `offset` with memcpy, so the tests pin the layout by bytes alone,
// and an unaligned or differently typed read stays well defined.
template <class T, class Block>
T at(const Block& block, size_t offset)
{
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&block) + offset, sizeof value);
    return value;
}

}  // namespace

TEST(VoxelLightingParams, RangeAndToleranceSwapPlacesAndTheSwitchesBecomeWords)
{
    VoxelLightingSettings settings;
    settings.traceMaxRange = 4096.0f;
    settings.reprojectionTolerance = 20.0f;
    settings.diffuse = false;
    settings.specular = true;
    const VoxelLightingParams params = voxelLightingParamsMake(settings, 2);
    // traceMaxRange lands at 24 and reprojectionTolerance at 28, each switch as a 32-bit word: 2
    // from the second argument, diffuse false as 0, specular true as 1.
    EXPECT_EQ(at<float>(params, 24), 4096.0f);
    EXPECT_EQ(at<float>(params, 28), 20.0f);
    EXPECT_EQ(at<int32_t>(params, 32), 2);
    EXPECT_EQ(at<int32_t>(params, 36), 0);
    EXPECT_EQ(at<int32_t>(params, 40), 1);
    EXPECT_EQ(at<int32_t>(params, 44), 0);
}

TEST(VoxelFogParams, MipComesBeforeStepAndTheNoiseOffsetEndsTheBlock)
{
    VoxelLightingSettings settings;
    settings.scattering = 1.0f;
    settings.traceStep = 100.0f;
    settings.samplingMip = 3.5f;
    settings.noiseOffset[0] = 1.0f;
    settings.noiseOffset[1] = 2.0f;
    settings.noiseOffset[2] = 3.0f;
    settings.traceMaxRange = 4096.0f;
    settings.reprojectionTolerance = 20.0f;
    const VoxelFogParams params = voxelFogParamsMake(settings);
    EXPECT_EQ(at<float>(params, 24), 4096.0f);
    EXPECT_EQ(at<float>(params, 28), 20.0f);
    EXPECT_EQ(at<float>(params, 32), 1.0f);
    EXPECT_EQ(at<float>(params, 36), 3.5f);
    EXPECT_EQ(at<float>(params, 40), 100.0f);
    // The words at 44 and 60 read zero, framing the three noise-offset floats at 48, 52 and 56.
    EXPECT_EQ(at<uint32_t>(params, 44), 0u);
    EXPECT_EQ(at<float>(params, 48), 1.0f);
    EXPECT_EQ(at<float>(params, 52), 2.0f);
    EXPECT_EQ(at<float>(params, 56), 3.0f);
    EXPECT_EQ(at<uint32_t>(params, 60), 0u);
}

TEST(VoxelLighting, GridsAreReadThroughKindSevenExceptOnASoftwareRasteriser)
{
    EXPECT_EQ(voxelGridSamplerKind(false), 7);
    EXPECT_EQ(voxelGridSamplerKind(true), 0);
}
