#include "renderer/voxel_lighting.h"

#include "deferred_fixture.h"
#include "engine/shader.h"
#include "engine/timestep.h"
#include "engine/api/sampler.h"
#include "graph/scoped_project.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred_params.h"
#include "renderer/deferred_lights.h"
#include "renderer/indirect_draw.h"
#include "renderer/instance_buffers.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "renderer/sceneplayer.h"
#include "renderer/software_rasteriser.h"
#include "renderer/voxelizer.h"
#include "scene/geometry.h"
#include "scene/material.h"
#include "scene/object.h"
#include "scene/primitives.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace gl;

namespace {

struct ModelBlock {
    Matrix matrices[7];
    float cameraPosition[4] = {};
};

class VoxelLightingTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        static const bool roots = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)roots;
        ASSERT_TRUE(raytracerProgramsInit());
        shared = raytraceSharedStateGet();
        raytraceSharedFrameStart(true);
        deferredLightList.clear();
    }
    void TearDown() override
    {
        // A grid filled by hand is emptied again, as the record starts.
        if (gridFilled) {
            for (uint32_t level = 0; level < kVoxelGridLevels; ++level)
                glClearTexImage(shared->voxelColorGrid->glName, GLint(level), GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        raytraceSharedFrameStart(false);
        materialTableReset();
        DeferredTest::TearDown();
    }

    void submit(Object& object, const Matrix& model, int32_t material)
    {
        Material* flat = MaterialManager::findRootMaterial("flat");
        ModelBlock block;
        for (Matrix& m : block.matrices)
            m = Matrix::Identity();
        block.matrices[0] = model;
        BufferBindings bindings = bufferBindingsStandard();
        bufferBindingsAddGeometryInfo(bindings, *object.geometry);
        bufferBindingsAddInstances(bindings, nullptr);
        bufferBindingsAddInline(bindings, "TransformParamsBuffer", &block, sizeof block);
        transformGeometryVertices(flat->GetProgram(MATERIAL_PASS_GEOMETRY), bindings, object, *shared, nullptr);
        transformGeometryIndices(object, 0, *shared, material, nullptr, true, false);
    }

    // A still camera's next frame: counted, the parity flips, the previous
    // camera is this one, and the per-frame noise moves on.
    static void nextFrame(const Camera& camera)
    {
        GBufferSet* s = currentGBufferSet;
        ++s->frame;
        s->parity = 1u - s->parity;
        deferredSetCamera(camera);
        Camera::CopyFrom(s->previousCamera, camera);
        ++FrameCounter;
    }

    // Every pixel on a rough surface facing the camera `distance` ahead along
    // its axis (normal -z), in the current parity's depth.
    static void fillFacingWall(const Camera& camera, float distance)
    {
        GBufferSet* s = currentGBufferSet;
        const float n = camera.nearPlane;
        const float f = camera.farPlane;
        GFXAPI::txtClearDepthStencil(s->depth[s->parity], (f + n - 2.0f * n * f / distance) / (f - n));
        const uint32_t normalWord = 0xFFFFFFu;  // (0, 0, -1)
        glClearTexImage(s->normalAttribute->glName, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &normalWord);
        const uint16_t rough[4] = {0, 65535, 0, 0};
        glClearTexImage(s->materialTags->glName, 0, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, rough);
    }

    // No surface anywhere: every pixel is background.
    static void fillBackground()
    {
        GBufferSet* s = currentGBufferSet;
        GFXAPI::txtClearDepthStencil(s->depth[s->parity], 1.0f);
        const uint32_t noSurface = 0x80000000u;
        glClearTexImage(s->normalAttribute->glName, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &noSurface);
        glClearTexImage(s->materialTags->glName, 0, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, nullptr);
    }

    // The current set's.
    static GFXAPI::Texture* current()
    {
        return GFXAPI::fbColorTexture(currentGBufferSet->voxelLighting[currentGBufferSet->parity]);
    }
    static GFXAPI::Texture* fogTarget()
    {
        return GFXAPI::fbColorTexture(currentGBufferSet->volumetricFog[currentGBufferSet->parity]);
    }

    RaytraceSharedState* shared = nullptr;
    bool gridFilled = false;
};

// A unit quad in the xy plane turned and placed: rows of the 3 x 3 part, then the translation.
Matrix placement(const float (&rows)[3][3], float x, float y, float z)
{
    Matrix m = Matrix::Identity();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[4 * r + c] = rows[r][c];
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = z;
    return m;
}

}  // namespace

TEST_F(VoxelLightingTest, DisabledOrWithoutSurfacesTheTargetIsClearedToZero)
{
    VoxelLightingSettings settings;
    for (bool enabled : {false, true}) {
        GFXAPI::txtClearColorMipF(current(), GFXAPI::clearColorMake(0.5f, 0.5f, 0.5f, 0.5f));
        settings.enabled = enabled;  // enabled, but no surface this frame
        RenderVoxelizationLighting(nullptr, nullptr, *shared, settings);
        const auto texel = rgbaAt(current(), 7, 5);
        EXPECT_EQ(texel, (std::array<float, 4>{0, 0, 0, 0})) << enabled;
    }
}

// The pass's temporal resolve blends 0.3 of the new lighting into the history
// clipped to 0.57 deviations of the new lighting's neighbourhood, whatever
// the scene player's "TAA" group holds. With the lighting and blur programs
// failed, the scratch target keeps a grey checkerboard put there and the
// target keeps the resolve's result; the history is a brighter grey seen
// from the same camera. Worked out here in YCoCg luma (grey has no chroma):
// a 1 among five 1s and four 0s (mean 5/9, deviation sqrt(20)/9) clips the
// history 0.88 to 5/9 + 0.57 sqrt(20)/9, a 0 among four 1s likewise.
TEST_F(VoxelLightingTest, TheResolveBlendsAThirdOfTheNewLightingWithinItsOwnClamp)
{
    const Camera camera = frontCamera();
    nextFrame(camera);
    GBufferSet* s = set();
    GFXAPI::txtClearDepthStencil(s->depth[s->parity], 1.0f);
    GFXAPI::Texture* scratch = voxelLightingScratchTexture();
    GFXAPI::txtClearColorMipF(scratch, GFXAPI::clearColorMake(0.5f, 0.5f, 0.5f, 1.0f));
    for (int y = 100; y < 108; ++y) {
        for (int x = 100; x < 108; ++x) {
            const float g = (x + y) % 2 == 0 ? 1.0f : 0.0f;
            const float texel[4] = {g, g, g, 1.0f};
            glClearTexSubImage(scratch->glName, 0, x, y, 0, 1, 1, 1, GL_RGBA, GL_FLOAT, texel);
        }
    }
    const float history = 0.88f;
    GFXAPI::txtClearColorMipF(GFXAPI::fbColorTexture(s->voxelLighting[1 - s->parity]),
                              GFXAPI::clearColorMake(history, history, history, 1.0f));

    const VoxelLightingPrograms& programs = voxelLightingPrograms();
    ASSERT_NE(programs.lighting, nullptr);
    ASSERT_NE(programs.blur, nullptr);
    programs.lighting->error = 1;
    programs.blur->error = 1;
    shared->surfaceCount = 1;
    VoxelLightingSettings settings;
    LogCapture log;
    RenderVoxelizationLighting(nullptr, nullptr, *shared, settings);
    shared->surfaceCount = 0;
    programs.lighting->error = 0;
    programs.blur->error = 0;

    const double deviation = std::sqrt(20.0) / 9.0;
    const struct {
        int x;
        double now;
        double mean;
    } cases[] = {{103, 1.0, 5.0 / 9.0}, {104, 0.0, 4.0 / 9.0}};
    for (const auto& c : cases) {
        const double extent = deviation * 0.57 + 1e-4;
        const double offset = history - c.mean;
        const double clipped = std::abs(offset) > extent ? c.mean + std::copysign(extent, offset) : history;
        const double expected = clipped + (c.now - clipped) * 0.3;
        const std::array<float, 4> texel = rgbaAt(current(), c.x, 103);
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(texel[k], expected, 3e-3) << "channel " << k << " at " << c.x;
    }
}

TEST_F(VoxelLightingTest, TheScratchTargetIsMadeWithThePrograms)
{
    GFXAPI::Texture* const scratch = voxelLightingScratchTexture();
    ASSERT_NE(scratch, nullptr);
    EXPECT_EQ(scratch->name, "VXLightingTemp");
    EXPECT_EQ(scratch->width, 1920u);
    EXPECT_EQ(scratch->height, 1080u);
    EXPECT_EQ(scratch->imageType, GFXAPI::RGBA16F);
}

TEST_F(VoxelLightingTest, FogStrengthZeroLeavesTheFogTargetAtOne)
{
    VoxelLightingSettings settings;
    settings.fogEnabled = false;
    GFXAPI::txtClearColorMipF(fogTarget(), GFXAPI::clearColorMake(0.25f, 0.0f, 0.0f, 0.0f));
    RenderVolumetricFog(nullptr, nullptr, *shared, settings);
    EXPECT_EQ(rgbaAt(fogTarget(), 100, 50), (std::array<float, 4>{1, 1, 1, 1}));
}

TEST_F(VoxelLightingTest, ARedWallPutsRedLightOnTheWhiteWallNextToIt)
{
    // Materials: a white wall and a glowing red one.
    materialTableReset();
    MaterialRecord white;
    white.diffuse[0] = white.diffuse[1] = white.diffuse[2] = 1.0f;
    MaterialRecord red;
    red.emissive[0] = 1.0f;
    const int32_t whiteIndex = materialTableAppend(white);
    const int32_t redIndex = materialTableAppend(red);
    materialTableUpload();

    // The white wall faces the camera 10 units ahead (plane z = 10); the red
    // wall stands at x = 6 between them, facing -x.
    GeometryPtr quad(geomCreatePlane(1.0f, 1, true, false));
    Object object;
    object.geometry = quad.get();
    const float facing[3][3] = {{24, 0, 0}, {0, 24, 0}, {0, 0, 1}};
    const float side[3][3] = {{0, 0, 1}, {0, 24, 0}, {-24, 0, 0}};
    submit(object, placement(facing, 0.0f, 0.0f, 10.0f), whiteIndex);
    submit(object, placement(side, 6.0f, 0.0f, 0.0f), redIndex);

    std::unique_ptr<voxelizationfx> voxelizer(static_cast<voxelizationfx*>(voxelizationfx::create("Voxelizer")));
    ASSERT_NE(voxelizer, nullptr);
    voxelizer->automaticBounds.value[0] = 0.0f;
    voxelizer->position.value[2] = 5.0f;
    voxelizer->scale.value[0] = voxelizer->scale.value[1] = voxelizer->scale.value[2] = 24.0f;
    RenderList list;
    voxelizer->Update(list, Timestep{});
    // As the ray tracer's partition does before the voxelization.
    transformFinaliseBoundingBoxes(*shared);
    voxelizer->RunStage(shared, Timestep{});
    ASSERT_TRUE(voxelizer->settings.enabled);

    // The G-buffer: every pixel on the white wall (depth of view distance 12,
    // normal -z, glossy), seen by a still camera 2 behind the origin over
    // several frames: the resolve averages the frames' noise. Off the origin,
    // a surface point is the camera's place plus its view ray.
    Camera camera = frontCamera();
    camera.position = {0.0f, 0.0f, -2.0f};
    entSetupTransformation(camera);
    Matrix::RigidInverse(camera.world, camera.view);
    VoxelLightingSettings settings = voxelizer->settings;
    settings.specular = false;
    const auto frames = [&](int count) {
        for (int frame = 0; frame < count; ++frame) {
            nextFrame(camera);
            fillFacingWall(camera, 12.0f);
            RenderVoxelizationLighting(nullptr, nullptr, *shared, settings);
        }
    };
    frames(8);

    // x = +5.5 on the wall is 0.5 from the red wall; x = -5.5 sees nothing red.
    const float halfWidth = 12.0f * std::tan(camera.fov * 0.5f * 3.14159265f / 180.0f) * camera.aspect;
    const int y = GFXAPI::kRenderHeight / 2;
    const int nearRed = int((5.5f / halfWidth * 0.5f + 0.5f) * GFXAPI::kRenderWidth);
    const int farFromRed = GFXAPI::kRenderWidth - nearRed;
    const auto lit = rgbaAt(current(), nearRed, y);
    const auto dark = rgbaAt(current(), farFromRed, y);
    EXPECT_GT(lit[0], 0.01f);
    EXPECT_GT(lit[0], 4.0f * lit[1]) << lit[0] << " " << lit[1];
    EXPECT_GT(lit[0], 4.0f * dark[0]) << lit[0] << " " << dark[0];

    // The light near the red wall shows no pattern once the resolve has run
    // a few frames: neighbouring pixels within 6% of the patch's mean. The
    // wall is glossy (roughness 0): with the specular cone on, the
    // reflection of the red wall adds light, at every pixel alike.
    const auto evenness = [&](const char* what) {
        const std::vector<float> red = readRegion<float>(current(), nearRed - 4, y - 4, 8, 8, GL_RED, GL_FLOAT, 1);
        float mean = 0.0f;
        for (float r : red)
            mean += r / float(red.size());
        float largest = 0.0f;
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column + 1 < 8; ++column) {
                largest = std::max(largest, std::abs(red[row * 8 + column] - red[row * 8 + column + 1]));
                if (row + 1 < 8)
                    largest = std::max(largest, std::abs(red[row * 8 + column] - red[(row + 1) * 8 + column]));
            }
        EXPECT_LT(largest, 0.06f * mean) << what;
        return mean;
    };
    const float diffuseOnly = evenness("diffuse");
    settings.specular = true;
    frames(8);
    const float withReflection = evenness("diffuse and specular");
    EXPECT_GT(withReflection, 1.2f * diffuseOnly) << withReflection << " " << diffuseOnly;
    settings.specular = false;

    // Both passes read the grids through the kind this rasteriser takes (on
    // llvmpipe the grids' own filtering, without anisotropy: with kind 7 the
    // light above came out uneven and dim, and a frame took minutes).
    settings.fogEnabled = true;
    RenderVolumetricFog(nullptr, nullptr, *shared, settings);
    const GLuint expected = GFXAPI::samplerGet(voxelGridSamplerKind(rendererSoftwareRasteriser()));
    const VoxelLightingPrograms& programs = voxelLightingPrograms();
    for (const ShaderProgram* program : {programs.lighting, programs.fog}) {
        ASSERT_NE(program, nullptr);
        for (const char* grid : {"s_voxel_colors_filtered", "s_voxel_occupancy_filtered"}) {
            const GLuint sampler = samplerBoundTo(program, grid);
            if (sampler != kNoSamplerUniform) {
                EXPECT_EQ(sampler, expected) << grid;
            }
        }
    }
    EXPECT_EQ(samplerBoundTo(programs.lighting, "s_voxel_colors_filtered"), expected);

    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

// A glowing red wall across the voxel box at x = 6, a white wall facing the
// camera 10 ahead; a dark wall standing between them at x = 4.5 takes the red
// light off the white wall beyond it, at x = 3.5, where without it the red
// light arrives. The voxel box is placed off the origin and is not a cube.
TEST_F(VoxelLightingTest, AnOpaqueWallBetweenTheRedWallAndTheWhiteOneStopsItsLight)
{
    materialTableReset();
    MaterialRecord white;
    white.diffuse[0] = white.diffuse[1] = white.diffuse[2] = 1.0f;
    MaterialRecord red;
    red.emissive[0] = 1.0f;
    MaterialRecord dark;
    dark.diffuse[0] = dark.diffuse[1] = dark.diffuse[2] = 0.5f;
    const int32_t whiteIndex = materialTableAppend(white);
    const int32_t redIndex = materialTableAppend(red);
    const int32_t darkIndex = materialTableAppend(dark);
    materialTableUpload();
    GeometryPtr quad(geomCreatePlane(1.0f, 1, true, false));
    Object object;
    object.geometry = quad.get();
    const float facing[3][3] = {{24, 0, 0}, {0, 24, 0}, {0, 0, 1}};
    const float side[3][3] = {{0, 0, 1}, {0, 24, 0}, {-24, 0, 0}};

    std::unique_ptr<voxelizationfx> voxelizer(static_cast<voxelizationfx*>(voxelizationfx::create("Voxelizer")));
    ASSERT_NE(voxelizer, nullptr);
    voxelizer->automaticBounds.value[0] = 0.0f;
    const float position[3] = {1.0f, -0.5f, 5.0f};
    const float scale[3] = {22.0f, 25.0f, 24.0f};
    for (int c = 0; c < 3; ++c) {
        voxelizer->position.value[c] = position[c];
        voxelizer->scale.value[c] = scale[c];
    }
    const Camera camera = frontCamera();
    const float halfWidth = 10.0f * std::tan(camera.fov * 0.5f * 3.14159265f / 180.0f) * camera.aspect;
    const int x = int((3.5f / halfWidth * 0.5f + 0.5f) * GFXAPI::kRenderWidth);
    const int y = GFXAPI::kRenderHeight / 2;
    float redAt[2] = {};
    for (bool blocked : {false, true}) {
        raytraceSharedFrameStart(true);
        submit(object, placement(facing, 0.0f, 0.0f, 10.0f), whiteIndex);
        submit(object, placement(side, 6.0f, 0.0f, 0.0f), redIndex);
        // The dark wall is solid: a stack of planes, a voxel apart, from x = 4
        // to 5.5.
        for (int layer = 0; blocked && layer < 20; ++layer)
            submit(object, placement(side, 4.0f + 0.075f * float(layer), 0.0f, 0.0f), darkIndex);
        RenderList list;
        voxelizer->Update(list, Timestep{});
        transformFinaliseBoundingBoxes(*shared);
        voxelizer->RunStage(shared, Timestep{});
        VoxelLightingSettings settings = voxelizer->settings;
        settings.specular = false;
        for (int frame = 0; frame < 6; ++frame) {
            nextFrame(camera);
            fillFacingWall(camera, 10.0f);
            RenderVoxelizationLighting(nullptr, nullptr, *shared, settings);
        }
        const std::vector<float> texels = readRegion<float>(current(), x - 4, y - 4, 8, 8, GL_RGBA, GL_FLOAT, 4);
        for (size_t i = 0; i < texels.size(); i += 4)
            redAt[blocked ? 1 : 0] += texels[i] / 64.0f;
    }
    EXPECT_GT(redAt[0], 0.01f);
    EXPECT_LT(redAt[1], 0.1f * redAt[0]);
}

// ---- Volumetric fog ----

namespace {

// A medium of one colour and density filling a voxel box placed off the
// origin, not a cube: every level of the colour grid holds the same
// premultiplied texel, and the box's corners are written where the
// voxelizer leaves them (words 24..26 and 28..30 of "BBoxBuffer").
struct UniformMedium {
    uint8_t texel[4];
    float lo[3];
    float hi[3];

    float alpha() const { return float(texel[3]) / 255.0f; }
    // The medium's own colour: the texel without its coverage.
    float color(int c) const { return float(texel[c]) / float(texel[3]); }
    float voxel() const { return std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]}) / 256.0f; }

    void fill(RaytraceSharedState& state) const
    {
        for (uint32_t level = 0; level < kVoxelGridLevels; ++level)
            glClearTexImage(state.voxelColorGrid->glName, GLint(level), GL_RGBA, GL_UNSIGNED_BYTE, texel);
        // The buffer's storage takes no uploads: each word is cleared to its value.
        const float corners[8] = {lo[0], lo[1], lo[2], 0.0f, hi[0], hi[1], hi[2], 0.0f};
        for (int word = 0; word < 8; ++word)
            glClearNamedBufferSubData(state.boundingBoxes->glName, GL_R32F, (24 + word) * 4, 4, GL_RED, GL_FLOAT,
                                      &corners[word]);
    }
};

// The length of the segment from `a` to `b` inside the box.
double lengthInside(const UniformMedium& medium, const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    double enter = 0.0;
    double leave = 1.0;
    for (int c = 0; c < 3; ++c) {
        const double d = b[size_t(c)] - a[size_t(c)];
        if (std::abs(d) < 1e-12) {
            if (a[size_t(c)] < medium.lo[c] || a[size_t(c)] > medium.hi[c])
                return 0.0;
            continue;
        }
        const double t0 = (medium.lo[c] - a[size_t(c)]) / d;
        const double t1 = (medium.hi[c] - a[size_t(c)]) / d;
        enter = std::max(enter, std::min(t0, t1));
        leave = std::min(leave, std::max(t0, t1));
    }
    const double length = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) +
                                    (b[2] - a[2]) * (b[2] - a[2]));
    return std::max(leave - enter, 0.0) * length;
}

// The world point a pixel's centre shows at a view depth, and the eye.
std::array<double, 3> pointAtPixel(const Camera& camera, int x, int y, double viewDepth)
{
    const double t = std::tan(double(camera.fov) * 3.14159265358979 / 360.0);
    const double aspect = double(GFXAPI::kRenderWidth) / double(GFXAPI::kRenderHeight);
    const double view[3] = {((x + 0.5) / GFXAPI::kRenderWidth * 2.0 - 1.0) * t * aspect * viewDepth,
                            ((y + 0.5) / GFXAPI::kRenderHeight * 2.0 - 1.0) * t * viewDepth, viewDepth};
    Matrix inverseView;
    Matrix::AffineInverse(camera.view, inverseView);
    std::array<double, 3> world{};
    for (int r = 0; r < 3; ++r)
        world[size_t(r)] = inverseView.m[4 * r] * view[0] + inverseView.m[4 * r + 1] * view[1] +
                           inverseView.m[4 * r + 2] * view[2] + inverseView.m[4 * r + 3];
    return world;
}

// The box of medium the fog tests look through, and fog settings that march it.
const UniformMedium kFogMedium = {{122, 77, 31, 153}, {-3.0f, -2.5f, 4.0f}, {5.0f, 3.5f, 13.0f}};
VoxelLightingSettings fogSettings()
{
    VoxelLightingSettings settings;
    settings.fogEnabled = true;
    settings.traceMaxRange = 512.0f;
    settings.scattering = 0.9f;
    settings.traceStep = 30.0f;
    settings.samplingMip = 0.0f;
    return settings;
}

Camera turnedFogCamera()
{
    Camera camera;
    camera.fov = 60.0f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 100.0f;
    camera.aspect = float(GFXAPI::kRenderWidth) / float(GFXAPI::kRenderHeight);
    camera.position = {0.5f, 0.3f, -1.0f};
    camera.rotation = {10.0f, -12.0f, 0.0f};
    entSetupTransformation(camera);
    Matrix::RigidInverse(camera.world, camera.view);
    return camera;
}

}  // namespace

// Fog through a uniform medium, seen from a turned camera against a surface
// 16 ahead: what is left of the background is the medium's transmittance
// along the part of the ray inside the box, exp(-sigma L) with the
// extinction sigma = coverage x scattering x 0.01 per voxel edge (Beer and
// Lambert), and the light scattered towards the eye is the medium's colour
// times what it takes away.
TEST_F(VoxelLightingTest, FogThroughAUniformMediumFollowsBeerLambert)
{
    ASSERT_NE(shared, nullptr);
    RaytraceSharedState* const state = shared;
    gridFilled = true;
    const UniformMedium& medium = kFogMedium;
    medium.fill(*state);

    VoxelLightingSettings settings = fogSettings();
    const double sigma = medium.alpha() * settings.scattering * 0.01 / medium.voxel();

    const Camera camera = turnedFogCamera();
    constexpr float kSurface = 16.0f;
    // The fog of a still camera, its history averaging the frames' jitter.
    for (int frame = 0; frame < 8; ++frame) {
        nextFrame(camera);
        fillFacingWall(camera, kSurface);
        RenderVolumetricFog(nullptr, nullptr, *state, settings);
    }
    struct Case {
        int x, y;
    };
    const Case cases[] = {{960, 540}, {300, 200}, {1500, 850}, {1700, 300}, {1100, 150}, {600, 700}};
    const std::array<double, 3> eye = {camera.position.x, camera.position.y, camera.position.z};
    int missed = 0;
    for (const Case& c : cases) {
        const double length = lengthInside(medium, eye, pointAtPixel(camera, c.x, c.y, kSurface));
        const double expected = 1.0 - std::exp(-sigma * length);
        missed += length == 0.0 ? 1 : 0;
        // The mean over 4 x 4 pixels around the case.
        const std::vector<float> texels = readRegion<float>(fogTarget(), c.x - 2, c.y - 2, 4, 4, GL_RGBA, GL_FLOAT, 4);
        std::array<double, 4> mean{};
        for (size_t i = 0; i < texels.size(); ++i)
            mean[i % 4] += texels[i] / 16.0;
        EXPECT_NEAR(mean[3], expected, 0.02) << c.x << " " << c.y << " length " << length;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(mean[size_t(k)], medium.color(k) * mean[3], 0.01) << c.x << " " << c.y << " channel " << k;
    }
    EXPECT_EQ(missed, 2) << "two rays pass the box";

    // Steps of a whole unit: each pixel's march ends a step early or late by
    // its jitter. Over the frames of a still camera the jitters average out,
    // leaving no grain: neighbours alike.
    settings.traceStep = 100.0f;
    for (int frame = 0; frame < 8; ++frame) {
        nextFrame(camera);
        fillFacingWall(camera, kSurface);
        RenderVolumetricFog(nullptr, nullptr, *state, settings);
    }
    const std::vector<float> patch = readRegion<float>(fogTarget(), 940, 520, 40, 40, GL_RGBA, GL_FLOAT, 4);
    double neighbours = 0.0;
    double mean = 0.0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const float a = patch[size_t(y * 40 + x) * 4 + 3];
            mean += a / 1600.0;
            if (x + 1 < 40)
                neighbours += std::abs(a - patch[size_t(y * 40 + x + 1) * 4 + 3]) / (39.0 * 40.0 * 2.0);
            if (y + 1 < 40)
                neighbours += std::abs(a - patch[size_t((y + 1) * 40 + x) * 4 + 3]) / (39.0 * 40.0 * 2.0);
        }
    // A jitter fixed per pixel left 0.012 between neighbours.
    EXPECT_LT(neighbours, 0.008) << mean;
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

// The fog takes its previous entry as history only after a frame of the set
// that marched into it. Over the background the previous depth, the far
// plane, always matches, so a first march after frames without one would
// blend in the zero a frame without a voxelizer leaves there (the fog coming
// in at a fifth of its strength), or the fog of two frames before when a
// frame ran no fog stage. Such a march equals the same frame's march alone,
// which a previous depth at the near plane (matching no point) gives.
TEST_F(VoxelLightingTest, AFogFrameTakesHistoryOnlyAfterAFrameOfTheSetThatMarched)
{
    ASSERT_NE(shared, nullptr);
    RaytraceSharedState* const state = shared;
    gridFilled = true;
    kFogMedium.fill(*state);
    const VoxelLightingSettings settings = fogSettings();
    const Camera camera = turnedFogCamera();

    // A scene player without a voxelizer: its fog stage clears the frame's entry.
    CurrentProjectScope scope("fog-history");
    auto* player = static_cast<sceneplayerfx*>(sceneplayerfx::create("Sceneplayer"));
    scope.project->components->push_back(player);
    RenderList list;
    std::vector<RenderItemPass> sequence;
    player->RegisterPasses(list, sequence);
    const auto stage = std::find_if(sequence.begin(), sequence.end(), [](const RenderItemPass& entry) {
        return entry.pass == Renderer::VolumetricFog;
    });
    ASSERT_NE(stage, sequence.end());

    Camera stageCamera = camera;
    // A frame of the set as the frame compositor begins one, over the background.
    const auto begin = [&] {
        EXPECT_TRUE(deferredRenderBegin(currentGBufferSet->deferredDeepShadow));
        GFXAPI::fbPop();
        deferredSetCamera(camera);
        fillBackground();
        ++FrameCounter;
    };
    // Frames, one letter each: 'f' the fog pass, 'z' a scene player without a
    // voxelizer, '-' no fog stage at all, 'b' both (a project whose second
    // scene player has no voxelizer).
    const auto run = [&](const char* frames) {
        for (const char* frame = frames; *frame; ++frame) {
            begin();
            if (*frame == 'f' || *frame == 'b')
                RenderVolumetricFog(nullptr, nullptr, *state, settings);
            if (*frame == 'z' || *frame == 'b')
                stage->passEntry->callback(&stageCamera, Timestep{});
        }
    };
    // The frame measured, its march's jitter that of `jitter`. With the
    // previous depth at the near plane no point matches it: the march alone.
    const uint32_t jitter = FrameCounter + 100;
    const auto measured = [&](bool matchNothing) {
        begin();
        if (matchNothing)
            GFXAPI::txtClearDepthStencil(currentGBufferSet->depth[1 - currentGBufferSet->parity], 0.0f);
        FrameCounter = jitter;
        RenderVolumetricFog(nullptr, nullptr, *state, settings);
        return readFloatTexture(fogTarget());
    };

    GBufferSet* s = set();
    run("f");
    const std::vector<float> alone = measured(true);
    float thickest = 0.0f;
    for (size_t i = 3; i < alone.size(); i += 4)
        thickest = std::max(thickest, alone[i]);
    EXPECT_GT(thickest, 0.1f) << "the march crosses the medium";

    // A set of its own, as the compositor makes one.
    static GBufferSet* fresh = deferredCreateTargets();
    struct Case {
        const char* what;
        GBufferSet* target;
        const char* frames;
        bool history;
    };
    const Case cases[] = {
        {"a new set", fresh, "", false},
        {"after a frame without a voxelizer", s, "fz", false},
        {"after a frame without a fog stage", s, "ff-", false},
        {"after a frame whose fog a later stage cleared", s, "fb", false},
        {"after a fog frame that followed one without", s, "zf", true},
    };
    for (const Case& c : cases) {
        currentGBufferSet = c.target;
        // The camera shown before, a new set's too: the reprojection finds
        // every point, and only the fog's own history decides.
        Camera::CopyFrom(c.target->camera, camera);
        run(c.frames);
        const std::vector<float> fog = measured(false);
        EXPECT_EQ(fog == alone, !c.history) << c.what;
    }
    currentGBufferSet = s;
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

// ---- The blur ----

// One horizontal blur step over a wall facing the camera 8 ahead with light
// in a few pixels; the voxel box (24 x 16 x 40, so a voxel is 40 / 256) sets
// the position factor's scale. Each output is the mean of the pixel and its
// two neighbours on either side, weighted by
// exp(-distance / (voxel x position factor)) x (n . n')^(8 x normal factor)
// x exp(-|light difference| x colour factor), worked out here from the
// pixels' points; a neighbour on another surface 4 units behind, facing
// across or away, or in the background, weighs (next to) nothing.
TEST_F(VoxelLightingTest, TheBlurWeighsNeighboursByDistanceFacingAndLight)
{
    ASSERT_NE(shared, nullptr);
    RaytraceSharedState* const state = shared;
    gridFilled = true;
    const UniformMedium box = {{0, 0, 0, 0}, {-12.0f, -6.0f, -4.0f}, {12.0f, 10.0f, 36.0f}};
    box.fill(*state);
    const double voxel = 40.0 / 256.0;

    const Camera camera = turnedFogCamera();
    deferredSetCamera(camera);
    fillFacingWall(camera, 8.0f);
    GBufferSet* s = set();
    const int y = 400;
    // Columns 700..712 of the row: 706 farther (a surface 4 units behind), 709
    // facing along +x instead of -z, 704 leaning away from the camera (its
    // normal against the wall's, so only a signed facing drops it), 712 the
    // background.
    const float n = camera.nearPlane;
    const float f = camera.farPlane;
    const float far = (f + n - 2.0f * n * f / 12.0f) / (f - n);
    glClearTexSubImage(s->depth[s->parity]->glName, 0, 706, y, 0, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &far);
    const uint32_t sideways = 4095u | (2048u << 12);  // octahedral (1, 0, 0)
    glClearTexSubImage(s->normalAttribute->glName, 0, 709, y, 0, 1, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_INT, &sideways);
    const uint32_t away = 2394u | (2048u << 12);  // octahedral (0.169, 0), +z side
    glClearTexSubImage(s->normalAttribute->glName, 0, 704, y, 0, 1, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_INT, &away);
    const float background = 1.0f;
    glClearTexSubImage(s->depth[s->parity]->glName, 0, 712, y, 0, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &background);

    GFXAPI::Texture* input = GFXAPI::fbColorTexture(s->voxelLighting[s->parity]);
    static GFXAPI::Texture* output =
        GFXAPI::txtCreate("blur output", GFXAPI::TEXTURE_2D, GFXAPI::kRenderWidth, GFXAPI::kRenderHeight, GFXAPI::RGBA16F);
    GFXAPI::txtClearColorMipF(input, GFXAPI::ClearColor{});
    struct Lit {
        int x;
        float value[4];
    };
    const Lit lit[] = {{703, {0.8f, 0.2f, 0.1f, 0.5f}},
                       {704, {0.4f, 0.5f, 0.3f, 0.4f}},
                       {706, {0.0f, 0.9f, 0.0f, 1.0f}},
                       {709, {0.3f, 0.3f, 0.6f, 0.0f}},
                       {712, {0.7f, 0.6f, 0.5f, 0.8f}}};
    for (const Lit& l : lit)
        glClearTexSubImage(input->glName, 0, l.x, y, 0, 1, 1, 1, GL_RGBA, GL_FLOAT, l.value);

    VoxelLightingSettings settings;
    settings.lightSmoothingPosition = 0.3f;
    settings.lightSmoothingNormal = 2.0f;
    settings.lightSmoothingColor = 0.5f;
    VoxelLightingParams params = voxelLightingParamsMake(settings, 1);
    using GFXAPI::TextureBinding;
    GFXAPI::TextureBindings textures;
    textures["imNormalMaterial"] = TextureBinding::initSampled(s->normalAttribute, GFXAPI::kSamplerNearestClamp);
    textures["sTextureDepth"] = TextureBinding::initSampled(s->depth[s->parity], GFXAPI::kSamplerNearestClamp);
    textures["imOcclusion"] = TextureBinding::initLevel(input, 0);
    textures["imTarget"] = TextureBinding::initLevel(output, 0);
    BufferBindings buffers = bufferBindingsStandard();
    bufferBindingsAddTransformedLit(buffers, *state);
    bufferBindingsAddInline(buffers, "VoxelLightingParams", &params, sizeof params);
    deferredDispatch(voxelLightingPrograms().blur, GFXAPI::kRenderWidth, GFXAPI::kRenderHeight,
                     (GFXAPI::kRenderWidth + 7) / 8, (GFXAPI::kRenderHeight + 3) / 4, textures, buffers);

    // The row as the blur sees it: each pixel's point, normal and light.
    struct Texel {
        std::array<double, 3> point;
        std::array<double, 3> normal;
        std::array<double, 4> light;
        bool background = false;
    };
    std::vector<Texel> row;
    for (int x = 698; x <= 714; ++x) {
        Texel t{pointAtPixel(camera, x, y, x == 706 ? 12.0 : 8.0), {0.0, 0.0, -1.0}, {}};
        if (x == 709)
            t.normal = {1.0, 0.0, 0.0};
        if (x == 704) {
            // The word decoded: (2394 / 4095 x 2 - 1, 2048 / 4095 x 2 - 1), z the rest of 1.
            const double nx = 2394.0 / 4095.0 * 2.0 - 1.0;
            const double ny = 2048.0 / 4095.0 * 2.0 - 1.0;
            const double nz = 1.0 - nx - ny;
            const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
            t.normal = {nx / length, ny / length, nz / length};
        }
        t.background = x == 712;
        for (const Lit& l : lit) {
            if (l.x == x)
                t.light = {l.value[0], l.value[1], l.value[2], l.value[3]};
        }
        row.push_back(t);
    }
    const auto at = [&](int x) -> const Texel& { return row[size_t(x - 698)]; };
    for (int x = 701; x <= 711; ++x) {
        SCOPED_TRACE(x);
        const Texel& centre = at(x);
        std::array<double, 4> sum = centre.light;
        double weights = 1.0;
        for (int k : {-2, -1, 1, 2}) {
            const Texel& other = at(x + k);
            double distance = 0.0;
            double difference = 0.0;
            double facing = 0.0;
            for (int c = 0; c < 3; ++c) {
                distance += (other.point[size_t(c)] - centre.point[size_t(c)]) *
                            (other.point[size_t(c)] - centre.point[size_t(c)]);
                difference += (other.light[size_t(c)] - centre.light[size_t(c)]) *
                              (other.light[size_t(c)] - centre.light[size_t(c)]);
                facing += other.normal[size_t(c)] * centre.normal[size_t(c)];
            }
            const double w = other.background
                                 ? 0.0
                                 : std::exp(-std::sqrt(distance) / (voxel * settings.lightSmoothingPosition)) *
                                       std::pow(std::max(facing, 0.0), 8.0 * settings.lightSmoothingNormal) *
                                       std::exp(-std::sqrt(difference) * settings.lightSmoothingColor);
            for (int c = 0; c < 4; ++c)
                sum[size_t(c)] += other.light[size_t(c)] * w;
            weights += w;
        }
        const auto blurred = rgbaAt(output, x, y);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(blurred[size_t(c)], sum[size_t(c)] / weights, 2e-3) << "channel " << c;
    }
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}
