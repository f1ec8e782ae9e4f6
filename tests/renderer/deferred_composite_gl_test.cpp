#include "renderer/deferred_composite.h"

#include "deferred_fixture.h"
#include "engine/api/texture_clear.h"
#include "engine/shader.h"
#include "gbuffer_words.h"
#include "scene/entity.h"
#include "renderer/view_settings.h"
#include "support/log_capture.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <array>
#include <cmath>

using namespace gl;

namespace {

using Texel = std::array<float, 4>;

class CompositeTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        ASSERT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
        deferredClearTargets();
        deferredSetCamera(frontCamera());
        rendererViewSettings.mainView = 0;
        deferredScreenSpaceReflections = false;
        // The background pass's colour where nothing was drawn.
        GFXAPI::txtClearColorMipF(set()->color[set()->parity], GFXAPI::clearColorMake(0.25f, 0.5f, 0.75f, 1.0f));
        inputs.newFrameBlendFactor = 1.0f;
        inputs.neighborhoodClampGamma = 0.75f;
    }
    void TearDown() override
    {
        rendererViewSettings.mainView = 0;
        deferredScreenSpaceReflections = false;
        GFXAPI::fbPop();
        DeferredTest::TearDown();
    }
    GFXAPI::Texture* output() const { return set()->finalComposite[set()->parity]; }
    GFXAPI::Texture* history() const { return set()->finalComposite[1 - set()->parity]; }

    CompositeInputs inputs;
    static constexpr Texel kMarker = {9.0f, 9.0f, 9.0f, 9.0f};
};

}  // namespace

TEST_F(CompositeTest, BlendFactorOneWritesTheFinalCompositeDirectly)
{
    const DeferredTargets& t = deferredTargets();
    GFXAPI::txtClearColorMipF(t.tempRGBA16F, GFXAPI::clearColorMake(9.0f, 9.0f, 9.0f, 9.0f));
    GFXAPI::txtClearColorMipF(output(), GFXAPI::clearColorMake(9.0f, 9.0f, 9.0f, 9.0f));

    DeferredComposite(inputs);
    EXPECT_EQ(rgbaAt(output(), 0, 0), (Texel{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(rgbaAt(output(), 1919, 1079), (Texel{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(rgbaAt(t.tempRGBA16F, 960, 540), kMarker);
    EXPECT_EQ(GFXAPI::fbCurrent, set()->deferredDeepShadow);
}

TEST_F(CompositeTest, BlendFactorBelowOneResolvesAgainstTheHistory)
{
    const DeferredTargets& t = deferredTargets();
    GFXAPI::txtClearColorMipF(t.tempRGBA16F, GFXAPI::clearColorMake(9.0f, 9.0f, 9.0f, 9.0f));
    GFXAPI::txtClearColorMipF(output(), GFXAPI::clearColorMake(9.0f, 9.0f, 9.0f, 9.0f));
    GFXAPI::txtClearColorMipF(history(), GFXAPI::clearColorMake(2.0f, 2.0f, 2.0f, 1.0f));
    // A corner differs from its neighbours; a wide clamp box lets the history
    // through there.
    const float corner[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glClearTexSubImage(set()->color[set()->parity]->glName, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_FLOAT, corner);
    inputs.newFrameBlendFactor = 0.25f;
    inputs.neighborhoodClampGamma = 1000.0f;
    // The previous frame saw the scene from the same place.
    Camera::CopyFrom(set()->previousCamera, set()->camera);

    DeferredComposite(inputs);
    EXPECT_EQ(rgbaAt(t.tempRGBA16F, 960, 540), (Texel{0.25f, 0.5f, 0.75f, 1.0f}));
    const Texel blended = rgbaAt(output(), 0, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(blended[size_t(i)], 0.75f * 2.0f + 0.25f * 1.0f, 2e-3f) << i;
    // A uniform neighbourhood clips the history onto the new colour.
    const Texel middle = rgbaAt(output(), 960, 540);
    const Texel current = {0.25f, 0.5f, 0.75f, 1.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(middle[size_t(i)], current[size_t(i)], 2e-3f) << i;
}

// The resolve reads the history where the previous frame's camera saw the
// pixel's point (here on the far plane: nothing was drawn). The camera has
// turned since then, so that is another pixel, found here on the processor
// from the two cameras; the history holds a marker only around it.
TEST_F(CompositeTest, TheResolveReadsTheHistoryWhereThePreviousCameraSawThePoint)
{
    // A camera moved and turned, so no matrix of the chain is the identity.
    Camera moved = frontCamera();
    moved.position = {1.5f, -0.5f, -4.0f};
    moved.rotation = {10.0f, 25.0f, -5.0f};
    entSetupTransformation(moved);
    Matrix::RigidInverse(moved.world, moved.view);
    deferredSetCamera(moved);
    const Camera& camera = set()->camera;
    Camera::CopyFrom(set()->previousCamera, camera);
    Matrix turn;
    Matrix::FromEulerDegrees(turn, 2.0f, -3.0f, 1.0f);
    Matrix turned;
    Matrix::Multiply(camera.world, turned, turn);
    Matrix::RigidInverse(turned, set()->previousCamera.view);

    const auto rowsTimes = [](const Matrix& m, const std::array<double, 4>& v) {
        std::array<double, 4> out{};
        for (size_t i = 0; i < 4; ++i)
            for (size_t k = 0; k < 4; ++k)
                out[i] += double(m.m[i * 4 + k]) * v[k];
        return out;
    };
    const int px = 700;
    const int py = 300;
    const double t = std::tan(double(camera.fov) * 3.14159265358979 / 360.0);
    const double aspect = 1920.0 / 1080.0;
    const double far = camera.farPlane;
    const std::array<double, 4> seen = {((px + 0.5) / 1920.0 * 2.0 - 1.0) * t * aspect * far,
                                        ((py + 0.5) / 1080.0 * 2.0 - 1.0) * t * far, far, 1.0};
    Matrix inverseView;
    Matrix::AffineInverse(camera.view, inverseView);
    const std::array<double, 4> clip =
        rowsTimes(camera.projection, rowsTimes(set()->previousCamera.view, rowsTimes(inverseView, seen)));
    const int hx = int(std::floor((clip[0] / clip[3] * 0.5 + 0.5) * 1920.0));
    const int hy = int(std::floor((clip[1] / clip[3] * 0.5 + 0.5) * 1080.0));
    ASSERT_GT(std::abs(hx - px) + std::abs(hy - py), 20) << "the turn moves the point to another pixel";
    ASSERT_TRUE(hx > 3 && hx < 1916 && hy > 3 && hy < 1076) << hx << "," << hy;

    GFXAPI::txtClearColorMipF(history(), GFXAPI::clearColorMake(2.0f, 2.0f, 2.0f, 1.0f));
    const float marker[4] = {3.0f, 0.5f, 0.25f, 1.0f};
    glClearTexSubImage(history()->glName, 0, hx - 3, hy - 3, 0, 7, 7, 1, GL_RGBA, GL_FLOAT, marker);
    // The pixel differs from its neighbours, so a wide clamp box lets the
    // history through.
    const Texel current = {1.0f, 0.0f, 0.5f, 1.0f};
    glClearTexSubImage(set()->color[set()->parity]->glName, 0, px, py, 0, 1, 1, 1, GL_RGBA, GL_FLOAT,
                       current.data());
    inputs.newFrameBlendFactor = 0.25f;
    inputs.neighborhoodClampGamma = 1000.0f;
    DeferredComposite(inputs);

    const Texel blended = rgbaAt(output(), px, py);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(blended[i], 0.75f * marker[i] + 0.25f * current[i], 4e-3f) << i;
}

TEST_F(CompositeTest, ScreenSpaceReflectionsOffClearTheirInputOnesRefreshTheLinearDepth)
{
    const DeferredTargets& t = deferredTargets();
    // Off, nothing makes the reflection targets; the composite reads nothing.
    deferredScreenSpaceReflections = false;
    const bool made = t.ssrDestTexture != nullptr;
    GFXAPI::txtClearColorMipF(t.linearDepthTexture, GFXAPI::clearColorMake(3.0f, 0.0f, 0.0f, 0.0f));
    DeferredComposite(inputs);
    EXPECT_EQ(t.ssrDestTexture != nullptr, made);
    EXPECT_EQ(readRegion<float>(t.linearDepthTexture, 10, 10, 1, 1, GL_RED, GL_FLOAT, 1)[0], 3.0f);

    // On, they are made, and what the reflection pass left is kept.
    deferredScreenSpaceReflections = true;
    DeferredComposite(inputs);
    ASSERT_NE(t.ssrDestTexture, nullptr);
    ASSERT_NE(t.ssrSourceTexture, nullptr);
    EXPECT_EQ(t.ssrDestTexture->width, 1920u);
    GFXAPI::txtClearColorMipF(t.ssrDestTexture, GFXAPI::clearColorMake(9.0f, 9.0f, 9.0f, 9.0f));
    DeferredComposite(inputs);
    EXPECT_EQ(rgbaAt(t.ssrDestTexture, 10, 10), kMarker);
    EXPECT_EQ(readRegion<float>(t.linearDepthTexture, 10, 10, 1, 1, GL_RED, GL_FLOAT, 1)[0], set()->camera.farPlane);

    // Off again: what the reflections left is cleared.
    deferredScreenSpaceReflections = false;
    DeferredComposite(inputs);
    EXPECT_EQ(rgbaAt(t.ssrDestTexture, 10, 10), (Texel{0, 0, 0, 0}));
}

TEST_F(CompositeTest, DebugViewsShowOneInput)
{
    GFXAPI::txtClearColorMipF(set()->globalShadows, GFXAPI::clearColorMake(0.0f, 2.0f, 0.0f, 1.0f));
    GFXAPI::txtClearColorMipF(deferredTargets().blendedParticles, GFXAPI::clearColorMake(0.5f, 0.0f, 0.0f, 1.0f));
    struct Case {
        int32_t view;
        Texel shown;
    };
    const Case cases[] = {
        {1, {0.25f, 0.5f, 0.75f, 1.0f}},  // Albedo
        {4, {0.0f, 2.0f, 0.0f, 1.0f}},    // Lighting
        {13, {0.5f, 0.0f, 0.0f, 1.0f}},   // Particles
        {11, {1.0f, 1.0f, 1.0f, 1.0f}},   // Raytrace Transparency: nothing traced
    };
    inputs.newFrameBlendFactor = 0.25f;
    for (const Case& c : cases) {
        rendererViewSettings.mainView = c.view;
        DeferredComposite(inputs);
        // Shown as they are, not blended with the history.
        EXPECT_EQ(rgbaAt(output(), 700, 300), c.shown) << kCompositeDebugViewNames[c.view];
    }
}

TEST_F(CompositeTest, AFailedProgramSkipsItsPassSilently)
{
    GFXAPI::txtClearColorMipF(output(), GFXAPI::clearColorMake(9.0f, 9.0f, 9.0f, 9.0f));
    ShaderProgram* composite = deferredPrograms.composite;
    composite->error = 1;
    LogCapture log;
    DeferredComposite(inputs);
    DeferredComposite(inputs);
    composite->error = 0;
    // The shader system reported the build; the pass adds nothing.
    EXPECT_TRUE(log.lines().empty()) << log.dump();
    EXPECT_EQ(rgbaAt(output(), 5, 5), kMarker);

    DeferredComposite(inputs);
    EXPECT_EQ(rgbaAt(output(), 5, 5), (Texel{0.25f, 0.5f, 0.75f, 1.0f}));
}

// Each input adds its own term to a lit surface: occlusion darkens the
// ambient term, voxel light adds to it, the fog and the particles add their
// colours; at their "nothing" values (no occlusion, zero, zero, (0, 0, 0, 1))
// they leave the pixel alone.
TEST_F(CompositeTest, EveryInputAddsItsOwnTerm)
{
    // A surface at mid depth, lit by nothing, so that occlusion and voxel
    // light show in the ambient term.
    const uint32_t surface[4] = {0u, 0u, 0u, 0u};
    GFXAPI::txtClearColorMipI(set()->normalAttribute, 0, surface);
    GFXAPI::txtClearDepthStencil(set()->depth[set()->parity], 0.5f);
    GFXAPI::txtClearColorMipF(set()->color[set()->parity], GFXAPI::clearColorMake(1.0f, 1.0f, 1.0f, 1.0f));
    inputs.ambient[0] = inputs.ambient[1] = inputs.ambient[2] = 1.0f;
    inputs.ssaoIntensity = 1.0f;
    inputs.voxelIlluminationStrength = 1.0f;
    inputs.fogStrength = 1.0f;
    inputs.fogIntensity = 1.0f;
    inputs.fogRange = 1e9f;
    GFXAPI::Texture* voxel = GFXAPI::fbColorTexture(set()->voxelLighting[set()->parity]);
    GFXAPI::Texture* fog = GFXAPI::fbColorTexture(set()->volumetricFog[set()->parity]);
    enum : uint32_t { Occlusion = 1, Voxel = 2, Fog = 4, Particles = 8 };
    struct Case {
        const char* what;
        uint32_t inputs;
        Texel expected;
    };
    const Case cases[] = {
        {"none", 0u, {1.0f, 1.0f, 1.0f, 1.0f}},
        {"occlusion", Occlusion, {0.5f, 0.5f, 0.5f, 1.0f}},
        {"voxel lighting", Voxel, {1.25f, 1.0f, 1.0f, 1.0f}},
        {"fog", Fog, {1.0f, 1.0f, 3.0f, 1.0f}},
        {"particles", Particles, {1.0f, 5.0f, 1.0f, 1.0f}},
        {"all four", Occlusion | Voxel | Fog | Particles, {0.75f, 4.5f, 2.5f, 1.0f}},
    };
    const auto set4 = [](GFXAPI::Texture* texture, bool on, Texel value, Texel nothing) {
        const Texel& v = on ? value : nothing;
        GFXAPI::txtClearColorMipF(texture, GFXAPI::clearColorMake(v[0], v[1], v[2], v[3]));
    };
    for (const Case& c : cases) {
        set4(set()->ambientOcclusion, c.inputs & Occlusion, {0.5f, 0.5f, 0.5f, 0.5f}, {1.0f, 1.0f, 1.0f, 1.0f});
        set4(voxel, c.inputs & Voxel, {0.25f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f});
        set4(fog, c.inputs & Fog, {0.0f, 0.0f, 2.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f});
        set4(deferredTargets().blendedParticles, c.inputs & Particles, {0.0f, 4.0f, 0.0f, 1.0f},
             {0.0f, 0.0f, 0.0f, 1.0f});
        DeferredComposite(inputs);
        const Texel shown = rgbaAt(output(), 960, 540);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(shown[size_t(i)], c.expected[size_t(i)], 2e-3f) << c.what << " " << i;
    }
    // The set is shared with later tests: its targets read as nothing again.
    GFXAPI::txtClearColorMipF(set()->ambientOcclusion, GFXAPI::clearColorMake(1.0f, 1.0f, 1.0f, 1.0f));
    GFXAPI::txtClearColorMipF(voxel, GFXAPI::ClearColor{});
    GFXAPI::txtClearColorMipF(fog, GFXAPI::ClearColor{});
    GFXAPI::txtClearColorMipF(deferredTargets().blendedParticles, GFXAPI::clearColorMake(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST_F(CompositeTest, DistanceFogGrowsWithTheDistanceFromTheEye)
{
    // A surface at depth 0.5 under no light, no ambient and no fill: what the
    // pixel shows is the fog colour by the fog's share alone.
    const uint32_t surface[4] = {0u, 0u, 0u, 0u};
    GFXAPI::txtClearColorMipI(set()->normalAttribute, 0, surface);
    GFXAPI::txtClearDepthStencil(set()->depth[set()->parity], 0.5f);
    const float fog[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    std::copy(fog, fog + 4, inputs.fogColor);
    inputs.fogRange = 2.0f;
    inputs.fogHeight = 1.0f;
    inputs.fogHeightDensity = 0.0f;
    DeferredComposite(inputs);

    // The point the pixel's centre sees, from the camera's planes and field of view.
    const Camera& camera = set()->camera;
    const double n = camera.nearPlane, f = camera.farPlane;
    const double viewDepth = 2.0 * n * f / (f + n - 0.5 * (f - n));
    const double t = std::tan(double(camera.fov) * 3.14159265358979 / 360.0);
    const double ndc[2] = {(960.5 / 1920.0) * 2.0 - 1.0, (540.5 / 1080.0) * 2.0 - 1.0};
    const double x = ndc[0] * t * (1920.0 / 1080.0) * viewDepth, y = ndc[1] * t * viewDepth;
    const double distance = std::sqrt(x * x + y * y + viewDepth * viewDepth);
    const double share = 1.0 - std::exp(-distance / 2.0);
    const Texel shown = rgbaAt(output(), 960, 540);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(shown[size_t(i)], fog[i] * share, 2e-3) << i;
    GFXAPI::txtClearDepthStencil(set()->depth[set()->parity], 1.0f);
}

TEST_F(CompositeTest, LitSurfacesTakeAmbientFillAndFogFromTheirPointSeenByATurnedCamera)
{
    // A camera turned about every axis and moved, a surface neither flat nor
    // facing it, every term of the composite view non-zero: the colour worked
    // out here from the camera's world matrix, in double.
    Camera camera = frontCamera(50.0f);
    camera.position = {1.5f, 3.0f, -6.0f};
    camera.rotation = {20.0f, -35.0f, 10.0f};
    entSetupTransformation(camera);
    Matrix::RigidInverse(camera.world, camera.view);
    deferredSetCamera(camera);

    const uint32_t p = set()->parity;
    const float storedDepth = 0.985f;
    const std::array<double, 3> albedo = {0.6, 0.3, 0.15}, lighting = {0.05, 0.1, 0.2};
    const std::array<double, 3> normal = {0.3, 0.8, -0.52};
    const uint32_t metalness = 64;
    GFXAPI::txtClearDepthStencil(set()->depth[p], storedDepth);
    GFXAPI::txtClearColorMipF(set()->color[p], GFXAPI::clearColorMake(0.6f, 0.3f, 0.15f, 1.0f));
    GFXAPI::txtClearColorMipF(set()->globalShadows, GFXAPI::clearColorMake(0.05f, 0.1f, 0.2f, 1.0f));
    // Attribute 0x01: receives shadows, not flat.
    const uint32_t word[4] = {gbufferWordFromNormal(normal, 0x01u), 0u, 0u, 0u};
    GFXAPI::txtClearColorMipI(set()->normalAttribute, 0, word);
    const uint32_t material[4] = {metalness | (200u << 8), 0u, 0u, 0u};
    GFXAPI::txtClearColorMipI(set()->materialTags, 0, material);
    const double ambient[3] = {0.2, 0.1, 0.05}, fill[3] = {0.3, 0.6, 0.9}, fogColour[3] = {0.9, 0.8, 0.7};
    for (int i = 0; i < 3; ++i) {
        inputs.ambient[i] = float(ambient[i]);
        inputs.fill[i] = float(fill[i]);
        inputs.fogColor[i] = float(fogColour[i]);
    }
    inputs.fogRange = 40.0f;
    inputs.fogHeight = 3.0f;
    inputs.fogHeightDensity = 0.7f;
    DeferredComposite(inputs);

    const double n = camera.nearPlane, f = camera.farPlane;
    const double viewDepth = 2.0 * n * f / (f + n - double(storedDepth) * (f - n));
    const double t = std::tan(double(camera.fov) * 3.14159265358979 / 360.0);
    const std::array<double, 3> decoded = gbufferNormalFromWord(word[0]);
    const int pixels[][2] = {{300, 800}, {1700, 150}, {37, 1061}};
    for (const auto& pixel : pixels) {
        const double ndc[2] = {(pixel[0] + 0.5) / 1920.0 * 2.0 - 1.0, (pixel[1] + 0.5) / 1080.0 * 2.0 - 1.0};
        const double local[3] = {ndc[0] * t * (1920.0 / 1080.0) * viewDepth, ndc[1] * t * viewDepth, viewDepth};
        const float* w = camera.world.m;
        double point[3], toEye[3];
        for (int r = 0; r < 3; ++r) {
            point[r] = w[r * 4] * local[0] + w[r * 4 + 1] * local[1] + w[r * 4 + 2] * local[2] + w[r * 4 + 3];
            toEye[r] = w[r * 4 + 3] - point[r];
        }
        const double distance = std::sqrt(toEye[0] * toEye[0] + toEye[1] * toEye[1] + toEye[2] * toEye[2]);
        const double facing =
            std::min(std::abs(decoded[0] * toEye[0] + decoded[1] * toEye[1] + decoded[2] * toEye[2]) / distance, 1.0);
        const double fog = std::clamp((1.0 - std::exp(-distance / 40.0)) *
                                          (1.0 + (std::exp(-std::max(point[1], 0.0) / 3.0) - 1.0) * 0.7),
                                      0.0, 1.0);
        const Texel shown = rgbaAt(output(), pixel[0], pixel[1]);
        for (size_t i = 0; i < 3; ++i) {
            const double diffuse = albedo[i] * (1.0 - double(metalness) / 255.0);
            const double lit = lighting[i] + diffuse * (ambient[i] + fill[i] * facing);
            const double expected = lit + (fogColour[i] - lit) * fog;
            EXPECT_NEAR(shown[i], expected, 2e-3 * expected) << pixel[0] << ", " << pixel[1] << " channel " << i;
        }
        EXPECT_EQ(shown[3], 1.0f);
    }
    GFXAPI::txtClearDepthStencil(set()->depth[p], 1.0f);
    const uint32_t zero[4] = {};
    GFXAPI::txtClearColorMipI(set()->materialTags, 0, zero);
    GFXAPI::txtClearColorMipF(set()->globalShadows, GFXAPI::ClearColor{});
}
