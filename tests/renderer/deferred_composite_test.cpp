#include "renderer/deferred_composite.h"

#include "renderer/deferred.h"
#include "scene/camera.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace {

template <class T, class Record>
T valueAt(const Record& record, size_t offset)
{
    T value{};
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&record) + offset, sizeof value);
    return value;
}

// Rows times a column vector, in double.
std::array<double, 4> times(const float* rows, const std::array<double, 4>& v)
{
    std::array<double, 4> out{};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            out[size_t(i)] += double(rows[i * 4 + k]) * v[size_t(k)];
    return out;
}

// A turn about an axis (0 x, 1 y) and a move, rows, vectors on the right.
Matrix turnAndMove(int axis, double degrees, float x, float y, float z)
{
    const float c = float(std::cos(degrees * 3.14159265358979 / 180.0));
    const float s = float(std::sin(degrees * 3.14159265358979 / 180.0));
    Matrix m = Matrix::Identity();
    if (axis == 0) {
        m.m[5] = c, m.m[6] = -s, m.m[9] = s, m.m[10] = c;
    } else {
        m.m[0] = c, m.m[2] = s, m.m[8] = -s, m.m[10] = c;
    }
    m.m[3] = x, m.m[7] = y, m.m[11] = z;
    return m;
}

}  // namespace

// The resolve finds where a pixel's point was seen by the previous frame's
// camera with one matrix: this camera's space to the previous clip space.
TEST(DeferredComposite, ResolveReprojectionTakesThisCamerasPointToThePreviousClipSpace)
{
    GBufferSet set;
    set.camera.view = turnAndMove(1, 30.0, 1.5f, -0.5f, -4.0f);
    set.previousCamera.view = turnAndMove(0, -12.0, -0.25f, 0.75f, -3.0f);
    // A perspective projection with an off-centre window: no entry is redundant.
    Matrix projection = Matrix::Identity();
    const float rows[16] = {1.2f, 0.0f, 0.3f, 0.0f, 0.0f, 2.1f, -0.2f, 0.0f, 0.0f, 0.0f, -1.02f, -0.2f,
                            0.0f, 0.0f, -1.0f, 0.0f};
    std::memcpy(projection.m, rows, sizeof rows);
    set.camera.projection = projection;

    const TAAResolveParams taa = taaResolveParamsMake(0.25f, 0.75f, set);
    EXPECT_EQ(taa.newFrameBlendFactor, 0.25f);
    EXPECT_EQ(taa.neighborhoodClampGamma, 0.75f);
    const std::array<double, 4> points[] = {{0.5, 1.0, -2.0, 1.0}, {-3.0, 0.25, 4.0, 1.0}, {2.0, -1.5, 0.5, 1.0}};
    for (const auto& world : points) {
        const std::array<double, 4> expected = times(projection.m, times(set.previousCamera.view.m, world));
        const std::array<double, 4> got = times(taa.reprojection, times(set.camera.view.m, world));
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], expected[i], 1e-4 * (1.0 + std::abs(expected[i]))) << "component " << i;
    }
}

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
    EXPECT_EQ(valueAt<float>(p, 4), 0.2f);
    EXPECT_EQ(valueAt<float>(p, 28), 4.0f);
    EXPECT_EQ(valueAt<float>(p, 44), 13.0f);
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
