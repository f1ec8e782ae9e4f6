/*
 * Checks what compositeParamsMake puts where in the CompositeParams block, that the blend mode is
 * clamped to the choices 0 to 2, and that the debug view names come in index order.
 */
#include "renderer/deferred_composite.h"

#include "renderer/deferred.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copies the bytes at an offset out of the record, so the tests check the block's memory layout
// and not its field names, with no alignment or aliasing concerns.
template <class T, class Record>
T valueAt(const Record& record, size_t offset)
{
    T value{};
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&record) + offset, sizeof value);
    return value;
}

}  // namespace

TEST(DeferredComposite, ParamsBlockLayout)
{
    CompositeInputs inputs;
    for (int i = 0; i < 4; ++i) {
        inputs.ambient[i] = 0.1f * float(i + 1);
        inputs.fill[i] = 1.0f + float(i);
        inputs.fogColor[i] = 10.0f + float(i);
    }
    inputs.fogRange = 1000.0f;
    inputs.fogHeight = 900.0f;
    inputs.fogHeightDensity = 0.2f;
    inputs.voxelOcclusionStrength = 0.3f;
    inputs.voxelIlluminationStrength = 0.4f;
    inputs.ssrStrength = 0.5f;
    inputs.ssaoIntensity = 0.6f;
    inputs.fogStrength = 0.7f;
    inputs.fogIntensity = 0.8f;
    inputs.newFrameBlendFactor = 0.25f;
    inputs.neighborhoodClampGamma = 0.75f;
    inputs.blendMode = 1;

    const CompositeParams p = compositeParamsMake(inputs, 14, 0.5f);
    // Each four-float array is checked at one element: ambient[1] is 0.2 at byte 4, so ambient
    // starts at 0; fill[3] is 4.0 at 28, so fill starts at 16; fogColor[3] is 13.0 at 44, so it
    // starts at 32.
    EXPECT_EQ(valueAt<float>(p, 4), 0.2f);
    EXPECT_EQ(valueAt<float>(p, 28), 4.0f);
    EXPECT_EQ(valueAt<float>(p, 44), 13.0f);
    // The block's order is not the order set above: the SSR and SSAO strengths come before the
    // voxel strengths, and the value at byte 60, 1.0, is none of the inputs set here.
    const float floats[] = {1000.0f, 900.0f, 0.2f, 1.0f, 0.5f, 0.6f, 0.3f, 0.4f, 0.7f, 0.8f, 0.25f, 0.75f};
    for (size_t i = 0; i < std::size(floats); ++i)
        EXPECT_EQ(valueAt<float>(p, 48 + 4 * i), floats[i]) << 48 + 4 * i;
    EXPECT_EQ(valueAt<int32_t>(p, 96), 14);
    EXPECT_EQ(valueAt<float>(p, 100), 0.5f);
    EXPECT_EQ(valueAt<int32_t>(p, 104), 1);
}

TEST(DeferredComposite, BlendModeReachesTheShaderClampedToItsChoices)
{
    struct Case {
        int32_t stored;
        int32_t passed;
    };
    // Values above 2 clamp to 2 and negative ones to 0.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{7, 2}, Case{-3, 0}}) {
        CompositeInputs inputs;
        inputs.blendMode = c.stored;
        EXPECT_EQ(compositeParamsMake(inputs, 0, 1.0f).blendMode, c.passed) << c.stored;
    }
}

TEST(DeferredComposite, DebugViewsByIndex)
{
    const char* const expected[] = {"Composite", "Albedo", "Normals", "Roughness", "Lighting", "VXLighting",
                                    "Lighting + VXLighting", "VXOcclusion", "Material", "RTMask", "Raytrace",
                                    "Raytrace Transparency", "Volumetric Fog", "Particles", "Component Tags"};
    ASSERT_EQ(std::size(expected), size_t(kCompositeDebugViewCount));
    for (int i = 0; i < kCompositeDebugViewCount; ++i)
        EXPECT_EQ(std::string(kCompositeDebugViewNames[i]), expected[i]) << i;
}
