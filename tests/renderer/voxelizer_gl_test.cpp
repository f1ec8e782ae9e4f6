#include "renderer/voxelizer.h"

#include "deferred_fixture.h"
#include "engine/api/sampler.h"
#include "engine/api/texture_clear.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred_lights.h"
#include "renderer/indirect_draw.h"
#include "renderer/instance_buffers.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "renderer/wireframe.h"
#include "scene/geometry.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/object.h"
#include "scene/primitives.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace gl;

namespace {

struct ModelBlock {
    Matrix matrices[7];
    float cameraPosition[4] = {};
};
static_assert(sizeof(ModelBlock) == 464);

// Nothing of the ray tracer's is made here: neither its programs nor the
// shared record.
class VoxelizerAloneTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        static const bool roots = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)roots;
        deferredLightList.clear();
    }

    // Transforms the object with the flat material and submits its slot 0 for voxelization.
    void submit(Object& object, const Matrix& model, int32_t material = 0)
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

    // The grids over a fixed 8-unit box around the origin: 32 voxels a unit,
    // so a 2-unit cube there spans voxels 96 to 159 or 160.
    void boxAroundOrigin()
    {
        voxelizer->automaticBounds.value[0] = 0.0f;
        voxelizer->scale.value[0] = voxelizer->scale.value[1] = voxelizer->scale.value[2] = 8.0f;
    }

    // A material table of `material` alone; answers its index.
    static int32_t onlyMaterial(const MaterialRecord& material)
    {
        materialTableReset();
        const int32_t index = materialTableAppend(material);
        materialTableUpload();
        return index;
    }

    // Runs the voxelizer's Update (corners, flag), the bounding-box
    // finalisation that the ray tracer's partition runs before it in a frame,
    // and its stage.
    void voxelize()
    {
        RenderList list;
        voxelizer->Update(list, Timestep{});
        transformFinaliseBoundingBoxes(*shared);
        voxelizer->RunStage(shared, Timestep{});
    }

    std::vector<uint8_t> occupancy(int level) const
    {
        const int side = 256 >> level;
        return readTexture(shared->voxelOccupancyGrid->glName, level, 0, side, GL_RED, GL_UNSIGNED_BYTE, 1);
    }
    // One voxel of level 0 of the colour grid.
    std::array<uint8_t, 4> colourAt(int x, int y, int z) const
    {
        std::array<uint8_t, 4> texel{};
        glGetTextureSubImage(shared->voxelColorGrid->glName, 0, x, y, z, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                             sizeof texel, texel.data());
        return texel;
    }
    int redAt(int x, int y, int z) const { return colourAt(x, y, z)[0]; }

    RaytraceSharedState* shared = nullptr;
    std::unique_ptr<voxelizationfx> voxelizer;
};

class VoxelizerTest : public VoxelizerAloneTest {
protected:
    void SetUp() override
    {
        VoxelizerAloneTest::SetUp();
        ASSERT_TRUE(raytracerProgramsInit());
        shared = raytraceSharedStateGet();
        raytraceSharedFrameStart(true);
        voxelizer.reset(static_cast<voxelizationfx*>(voxelizationfx::create("Voxelizer")));
        ASSERT_NE(voxelizer, nullptr);
        ASSERT_NE(voxelizer->partitionMaterial, nullptr);
    }
    void TearDown() override
    {
        voxelizer.reset();
        raytraceSharedFrameStart(false);
        DeferredTest::TearDown();
    }

    static Matrix placed(float scale, float x, float y, float z)
    {
        Matrix m = Matrix::Identity();
        m.m[0] = m.m[5] = m.m[10] = scale;
        m.m[3] = x;
        m.m[7] = y;
        m.m[11] = z;
        return m;
    }
};

}  // namespace

TEST_F(VoxelizerTest, ANewVoxelizerCarriesConstructionSettingsUntilItsStageCopiesTheParameters)
{
    EXPECT_EQ(voxelizer->settings.lightSmoothingPosition, 5.0f);
    EXPECT_EQ(voxelizer->smoothingPosition.value[0], 25.0f);
    EXPECT_EQ(voxelizer->settings.traceMaxRange, 4096.0f);
    EXPECT_EQ(voxelizer->traceMaxRange.value[0], 512.0f);
    voxelizer->enabled.value[0] = 0.0f;
    voxelizer->diffuse.value[0] = 0.0f;
    voxelize();
    EXPECT_EQ(voxelizer->settings.lightSmoothingPosition, 25.0f);
    EXPECT_EQ(voxelizer->settings.traceMaxRange, 512.0f);
    EXPECT_FALSE(voxelizer->settings.enabled);
    EXPECT_FALSE(voxelizer->settings.diffuse);
    EXPECT_TRUE(voxelizer->settings.specular);
    voxelizer->enabled.value[0] = 1.0f;
    voxelize();
    EXPECT_TRUE(voxelizer->settings.enabled);
}

TEST_F(VoxelizerTest, ABoxVoxelizedInAFixedBoxOccupiesItsShellAndNothingOutside)
{
    // An 8-unit box around the origin: 32 voxels per unit. The cube spans
    // -1..1, grid 96..160.
    boxAroundOrigin();
    GeometryPtr cube(geomCreateCube(2.0f, 1));
    Object object;
    object.geometry = cube.get();
    RenderList list;
    voxelizer->Update(list, Timestep{});
    ASSERT_EQ(list.items.size(), 1u);  // the wire box of the fixed bounds
    submit(object, Matrix::Identity());
    voxelize();

    const std::vector<uint8_t> level0 = occupancy(0);
    ASSERT_EQ(level0.size(), 256u * 256u * 256u);
    const auto at = [&](int x, int y, int z) { return level0[size_t(x) + size_t(y) * 256 + size_t(z) * 65536]; };
    size_t inside = 0;
    size_t outside = 0;
    for (int z = 0; z < 256; ++z)
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const bool near = x >= 95 && x <= 160 && y >= 95 && y <= 160 && z >= 95 && z <= 160;
                (near ? inside : outside) += at(x, y, z) != 0 ? 1 : 0;
            }
    EXPECT_EQ(outside, 0u);
    // Six faces of 64 x 64 voxels, give or take the edges.
    EXPECT_GT(inside, 6u * 60u * 60u);
    EXPECT_NE(at(96, 128, 128) | at(95, 128, 128), 0);
    EXPECT_NE(at(128, 128, 159) | at(128, 128, 160), 0);
    EXPECT_EQ(at(128, 128, 128), 0);  // hollow

    // Coarser levels see the same shell; level 4 (16^3) has it around cells 6..9.
    const std::vector<uint8_t> level4 = occupancy(4);
    EXPECT_NE(level4[6 + 8 * 16 + 8 * 256], 0);
    EXPECT_EQ(level4[0], 0);
    // Levels 1 and 2 average their 2^3 and 4^3 voxels of level 0 (one cell
    // on the shell's face at x = 96, one on its edge).
    const std::vector<uint8_t> level1 = occupancy(1);
    const std::vector<uint8_t> level2 = occupancy(2);
    for (const std::array<int, 3>& cell : {std::array<int, 3>{48, 64, 64}, std::array<int, 3>{48, 48, 64}}) {
        for (int level : {1, 2}) {
            const int side = 1 << level;
            const int scale = side / 2;
            double sum = 0.0;
            for (int z = 0; z < side; ++z)
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x)
                        sum += at(cell[0] * 2 / side * side + x, cell[1] * 2 / side * side + y,
                                  cell[2] * 2 / side * side + z);
            const int lx = cell[0] / scale;
            const int ly = cell[1] / scale;
            const int lz = cell[2] / scale;
            const int levelSide = 256 >> level;
            const std::vector<uint8_t>& grid = level == 1 ? level1 : level2;
            const int value = grid[size_t(lx) + size_t(ly) * levelSide + size_t(lz) * levelSide * levelSide];
            EXPECT_NEAR(value, sum / (side * side * side), 1.5) << level << " " << cell[0] << " " << cell[1];
            EXPECT_GT(value, 0) << level;
        }
    }

    // The buffers were emptied for the next frame: without surfaces nothing
    // runs and the grids keep their content; a frame with another box sees
    // only that box.
    raytraceSharedFrameStart(true);
    voxelize();
    EXPECT_EQ(occupancy(0), level0);
    raytraceSharedFrameStart(true);
    submit(object, placed(0.5f, 2.0f, 2.0f, 2.0f));
    voxelize();
    const std::vector<uint8_t> moved = occupancy(0);
    EXPECT_EQ(moved[96 + 128 * 256 + 128 * 65536], 0);
    // Blocks of the grid the old box left are cleared at every level.
    size_t stale = 0;
    for (int z = 95; z <= 160; ++z)
        for (int y = 95; y <= 160; ++y)
            for (int x = 95; x <= 160; ++x)
                stale += moved[size_t(x) + size_t(y) * 256 + size_t(z) * 65536] != 0 ? 1 : 0;
    EXPECT_EQ(stale, 0u);
    EXPECT_EQ(occupancy(1)[48 + 64 * 128 + 64 * 128 * 128], 0);
    EXPECT_EQ(occupancy(2)[24 + 32 * 64 + 32 * 64 * 64], 0);
    EXPECT_NE(moved[size_t(192 - 16) + size_t(192) * 256 + size_t(192) * 65536] |
                  moved[size_t(192 - 17) + size_t(192) * 256 + size_t(192) * 65536],
              0);

    // Four voxels along x: the old face at x = 176 lies in cells the new box
    // leaves, inside blocks it still touches; those cells are cleared too.
    raytraceSharedFrameStart(true);
    submit(object, placed(0.5f, 2.125f, 2.0f, 2.0f));
    voxelize();
    const std::vector<uint8_t> shifted = occupancy(0);
    size_t left = 0;
    for (int z = 160; z < 224; ++z)
        for (int y = 160; y < 224; ++y)
            for (int x = 160; x < 179; ++x)
                left += shifted[size_t(x) + size_t(y) * 256 + size_t(z) * 65536] != 0 ? 1 : 0;
    EXPECT_EQ(left, 0u);
    EXPECT_NE(shifted[size_t(180) + size_t(192) * 256 + size_t(192) * 65536] |
                  shifted[size_t(179) + size_t(192) * 256 + size_t(192) * 65536],
              0);
}

// With "Automatic Bounding Box" off the voxelizer adds one render item that
// places the unit box at "Position" with "Scale", and, selected, outlines it
// from any pass as a box from -0.5 to 0.5; on, it adds no item.
TEST_F(VoxelizerTest, FixedBoundsAddAWireBoxOfThePositionAndScale)
{
    const float position[3] = {1.0f, -2.0f, 3.0f};
    const float scale[3] = {4.0f, 5.0f, 6.0f};
    std::copy(position, position + 3, voxelizer->position.value);
    std::copy(scale, scale + 3, voxelizer->scale.value);
    {
        RenderList list;
        voxelizer->Update(list, Timestep{});
        EXPECT_TRUE(list.items.empty()) << "automatic bounds";
    }
    voxelizer->automaticBounds.value[0] = 0.0f;
    RenderList list;
    voxelizer->Update(list, Timestep{});
    ASSERT_EQ(list.items.size(), 1u);
    const RenderItem& item = list.items[0];
    EXPECT_EQ(item.owner, voxelizer.get());
    const float expected[16] = {4, 0, 0, 1, 0, 5, 0, -2, 0, 0, 6, 3, 0, 0, 0, 1};
    EXPECT_EQ(std::vector<float>(item.matrix.m, item.matrix.m + 16), std::vector<float>(expected, expected + 16));
    // The corners reach the shared record: Position -+ Scale / 2.
    EXPECT_EQ(std::vector<float>(shared->corners[2], shared->corners[2] + 3), (std::vector<float>{-1, -4.5f, 0}));
    EXPECT_EQ(std::vector<float>(shared->corners[3], shared->corners[3] + 3), (std::vector<float>{3, 0.5f, 6}));
    EXPECT_EQ(shared->voxelizerAutomaticBounds, 0);

    wireframeClear();
    voxelizer->selected = true;
    item.callback(nullptr, &item.matrix, Renderer::Shadowmap, Timestep{});
    voxelizer->selected = false;
    const auto found = wireframeEntries().find(voxelizer->id);
    ASSERT_NE(found, wireframeEntries().end());
    const WireframeRequest& request = found->second;
    EXPECT_EQ(std::vector<float>(request.placement.m, request.placement.m + 16),
              std::vector<float>(expected, expected + 16));
    EXPECT_EQ(std::vector<float>(request.transform.m, request.transform.m + 16),
              std::vector<float>(expected, expected + 16));
    EXPECT_EQ(request.cornerA.x, -0.5f);
    EXPECT_EQ(request.cornerA.z, -0.5f);
    EXPECT_EQ(request.cornerB.y, 0.5f);
    EXPECT_EQ(request.shape, WireframeBox);
    wireframeClear();
}

TEST_F(VoxelizerTest, AutomaticBoundsFollowTheVoxelizedSurfaces)
{
    GeometryPtr cube(geomCreateCube(2.0f, 1));
    Object object;
    object.geometry = cube.get();
    voxelizer->Update(*std::make_unique<RenderList>(), Timestep{});
    submit(object, placed(1.0f, 30.0f, 0.0f, 0.0f));
    voxelize();
    std::vector<float> box(8);
    glGetNamedBufferSubData(shared->boundingBoxes->glName, 96, 32, box.data());
    EXPECT_EQ(box, (std::vector<float>{29, -1, -1, 1, 31, 1, 1, 1}));
    // The cube fills the grid: its faces are the grid's outer voxels, on the
    // far sides (which land on 256) as on the near ones.
    const std::vector<uint8_t> level0 = occupancy(0);
    const auto at = [&](int x, int y, int z) { return level0[size_t(x) + size_t(y) * 256 + size_t(z) * 65536]; };
    for (const std::array<int, 3>& face : {std::array<int, 3>{0, 128, 128}, std::array<int, 3>{255, 128, 128},
                                           std::array<int, 3>{128, 0, 128}, std::array<int, 3>{128, 255, 128},
                                           std::array<int, 3>{128, 128, 0}, std::array<int, 3>{128, 128, 255}})
        EXPECT_NE(at(face[0], face[1], face[2]), 0) << face[0] << " " << face[1] << " " << face[2];
    EXPECT_EQ(at(128, 128, 128), 0);
}

TEST_F(VoxelizerTest, TheDebugViewDrawsNothingBelowOneAndCubesIntoTheBoundTarget)
{
    GeometryPtr cube(geomCreateCube(2.0f, 1));
    Object object;
    object.geometry = cube.get();
    boxAroundOrigin();
    MaterialRecord glowing;
    glowing.emissive[0] = 0.5f;
    glowing.emissive[1] = 0.3f;
    glowing.emissive[2] = 0.2f;
    submit(object, Matrix::Identity(), onlyMaterial(glowing));
    voxelize();

    Camera camera;
    camera.fov = 60.0f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 100.0f;
    camera.aspect = 1.0f;
    camera.position = {0.0f, 0.0f, -6.0f};
    entSetupTransformation(camera);
    Matrix::RigidInverse(camera.world, camera.view);
    // A small target of its own: colour and depth.
    static GFXAPI::Texture* color = GFXAPI::txtCreate("voxel_debug_color", GFXAPI::TEXTURE_2D, 64, 64, GFXAPI::RGBA8);
    static GFXAPI::Texture* depthTarget =
        GFXAPI::txtCreate("voxel_debug_depth", GFXAPI::TEXTURE_2D, 64, 64, GFXAPI::DEPTH_COMPONENT32F);
    static GFXAPI::Framebuffer* target = [] {
        GFXAPI::Framebuffer* made = GFXAPI::fbCreate("voxel_debug_test");
        GFXAPI::fbAttachTexture(made, GFXAPI::kColorSlot0, color);
        GFXAPI::fbAttachTexture(made, 0, depthTarget);
        return made;
    }();
    GFXAPI::Texture* depth = GFXAPI::fbDepthTexture(target);
    GFXAPI::fbPush();
    GFXAPI::fbCurrent = target;
    GFXAPI::setcurrent(target);
    // The centre's colour over a dark grey, drawn at a "render_debug" value.
    const auto drawn = [&](float value) {
        GFXAPI::txtClearDepthStencil(depth, 1.0f);
        GFXAPI::txtClearColorMipF(color, GFXAPI::clearColorMake(0.25f, 0.25f, 0.25f, 1.0f));
        voxelizer->renderDebug.value[0] = value;
        voxelizationDebugRender(*voxelizer, camera, *shared);
        std::array<uint8_t, 4> texel{};
        glGetTextureSubImage(color->glName, 0, 32, 32, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, sizeof texel,
                             texel.data());
        return texel;
    };
    EXPECT_EQ(drawn(0.99f), (std::array<uint8_t, 4>{64, 64, 64, 255}));
    EXPECT_EQ(depthAt(depth, 32, 32), 1.0f);
    LogCapture log;
    const std::array<uint8_t, 4> additive = drawn(2.0f);
    const std::array<uint8_t, 4> opaque = drawn(1.0f);
    GFXAPI::fbPop();
    // The cube's front face, 5 units away.
    EXPECT_LT(depthAt(depth, 32, 32), 1.0f);
    EXPECT_EQ(depthAt(depth, 1, 1), 1.0f);
    // The cubes show the voxels' colour, the glowing material's (0.5, 0.3, 0.2).
    const int expected[3] = {128, 77, 51};
    for (size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(int(opaque[k]), expected[k], 12) << "channel " << k;
    // Added to the grey beneath, not drawn over it.
    for (size_t k = 0; k < 3; ++k)
        EXPECT_GE(int(additive[k]), std::min(255, int(opaque[k]) + 60)) << "channel " << k;
    EXPECT_EQ(voxelizationDebugLevel(true), 3u);
    EXPECT_EQ(voxelizationDebugLevel(false), 0u);
}

// The voxelized surfaces are lit by the frame's lights, through their shadow
// maps, with a program made for those lights: the top of a box under a spot
// light is lit while the spot's shadow map holds nothing nearer, dark where
// it holds an occluder everywhere, and dark without lights.
TEST_F(VoxelizerTest, TheFramesLightsReachTheVoxelsThroughTheirShadowMaps)
{
    MaterialRecord white;
    white.diffuse[0] = white.diffuse[1] = white.diffuse[2] = 1.0f;
    const int32_t whiteIndex = onlyMaterial(white);

    // An 8-unit box around the origin; the cube's top face (y = 1) lies in
    // grid row 160.
    boxAroundOrigin();
    GeometryPtr cube(geomCreateCube(2.0f, 1));
    Object object;
    object.geometry = cube.get();

    std::unique_ptr<Light> spot = downwardSpot({0.0f, 3.0f, 0.0f}, 60.0f, true);
    TexturePtr map = shadowMap(1.0f);
    GFXAPI::fbAttachTexture(entLightShadowFramebuffer(*spot, 0), 0, map.get());

    const auto topRed = [&](bool lights, float shadowDepth) {
        GFXAPI::txtClearDepthStencil(map.get(), shadowDepth);
        deferredUpdateLights(lights ? std::vector<Light*>{spot.get()} : std::vector<Light*>{});
        raytraceSharedFrameStart(true);
        submit(object, Matrix::Identity(), whiteIndex);
        voxelize();
        return std::max(redAt(128, 159, 128), redAt(128, 160, 128));
    };
    const int lit = topRed(true, 1.0f);
    const int shadowed = topRed(true, 0.0f);
    const int dark = topRed(false, 1.0f);
    EXPECT_GT(lit, 60) << lit;
    EXPECT_LT(shadowed, lit / 10) << shadowed << " " << lit;
    EXPECT_EQ(dark, 0);
    EXPECT_EQ(glGetError(), GL_NO_ERROR);

    deferredUpdateLights({});
    GFXAPI::fbAttachTexture(entLightShadowFramebuffer(*spot, 0), 0, nullptr);
}

// A side no light reaches holds its own emission and nothing of its albedo:
// the composite gives every surface the ambient and fill once, on screen, so
// the grids must not carry them too. Unequal channels, so another colour
// taken shows. A light adds to that.
TEST_F(VoxelizerTest, ASideNoLightReachesHoldsItsEmissionAlone)
{
    MaterialRecord tinted;
    tinted.diffuse[0] = 0.9f;
    tinted.diffuse[1] = 0.6f;
    tinted.diffuse[2] = 0.3f;
    tinted.emissive[0] = 0.10f;
    tinted.emissive[1] = 0.25f;
    tinted.emissive[2] = 0.05f;
    tinted.emissiveFactor = 2.0f;
    const int32_t tintedIndex = onlyMaterial(tinted);

    boxAroundOrigin();
    GeometryPtr cube(geomCreateCube(2.0f, 1));
    Object object;
    object.geometry = cube.get();

    const auto top = [&](const std::vector<Light*>& lights) {
        deferredUpdateLights(lights);
        raytraceSharedFrameStart(true);
        submit(object, Matrix::Identity(), tintedIndex);
        voxelize();
        std::array<uint8_t, 4> a = colourAt(128, 159, 128);
        std::array<uint8_t, 4> b = colourAt(128, 160, 128);
        return a[3] ? a : b;
    };
    const std::array<uint8_t, 4> unlit = top({});
    for (int c = 0; c < 3; ++c) {
        const double expected = 255.0 * tinted.emissive[c] * tinted.emissiveFactor;
        EXPECT_NEAR(unlit[c], expected, 2.5) << "channel " << c;
    }
    std::unique_ptr<Light> spot = downwardSpot({0.0f, 3.0f, 0.0f}, 60.0f, false);
    const std::array<uint8_t, 4> lit = top({spot.get()});
    EXPECT_GT(lit[0], unlit[0] + 20);

    deferredUpdateLights({});
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

// A fixed box off the origin and longer on some axes than others: a small
// cube inside it lands in the voxels its corners give, axis by axis
// ((p - lo) x 256 / size), as a hollow shell; every coarser level holds
// something only above voxels of level 0 that do.
TEST_F(VoxelizerTest, AFixedBoxOffTheOriginPutsASurfaceInTheVoxelsItsPlaceGives)
{
    const float position[3] = {3.0f, -2.0f, 5.0f};
    const float size[3] = {16.0f, 8.0f, 32.0f};
    voxelizer->automaticBounds.value[0] = 0.0f;
    for (int c = 0; c < 3; ++c) {
        voxelizer->position.value[c] = position[c];
        voxelizer->scale.value[c] = size[c];
    }
    // A cube of edge 0.5 about (1.3, -0.7, 9.1).
    GeometryPtr cube(geomCreateCube(2.0f, 1));
    Object object;
    object.geometry = cube.get();
    const float centre[3] = {1.3f, -0.7f, 9.1f};
    Matrix model = placed(0.25f, centre[0], centre[1], centre[2]);
    RenderList list;
    voxelizer->Update(list, Timestep{});
    submit(object, model);
    voxelize();

    // The voxel range of the cube's faces on each axis, on the processor.
    int first[3];
    int last[3];
    for (int c = 0; c < 3; ++c) {
        const double lo = position[c] - size[c] * 0.5;
        first[c] = int(std::floor((centre[c] - 0.25 - lo) * 256.0 / size[c]));
        last[c] = int(std::floor((centre[c] + 0.25 - lo) * 256.0 / size[c]));
    }
    // The faces lie well inside voxels, not on their borders.
    EXPECT_EQ((std::array<int, 3>{first[0], first[1], first[2]}), (std::array<int, 3>{96, 161, 158}));
    EXPECT_EQ((std::array<int, 3>{last[0], last[1], last[2]}), (std::array<int, 3>{104, 177, 162}));

    const std::vector<uint8_t> level0 = occupancy(0);
    const auto at = [&](int x, int y, int z) { return level0[size_t(x) + size_t(y) * 256 + size_t(z) * 65536]; };
    size_t outside = 0;
    size_t inside = 0;
    for (int z = 0; z < 256; ++z)
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                if (!at(x, y, z))
                    continue;
                const bool within = x >= first[0] && x <= last[0] && y >= first[1] && y <= last[1] &&
                                    z >= first[2] && z <= last[2];
                (within ? inside : outside) += 1;
            }
    EXPECT_EQ(outside, 0u);
    EXPECT_GT(inside, 0u);
    // Each face at its voxel, the middle of the cube empty.
    const int mid[3] = {(first[0] + last[0]) / 2, (first[1] + last[1]) / 2, (first[2] + last[2]) / 2};
    EXPECT_NE(at(first[0], mid[1], mid[2]), 0);
    EXPECT_NE(at(last[0], mid[1], mid[2]), 0);
    EXPECT_NE(at(mid[0], first[1], mid[2]), 0);
    EXPECT_NE(at(mid[0], last[1], mid[2]), 0);
    EXPECT_NE(at(mid[0], mid[1], first[2]), 0);
    EXPECT_NE(at(mid[0], mid[1], last[2]), 0);
    EXPECT_EQ(at(mid[0], mid[1], mid[2]), 0);

    // Coarser levels: nothing but above the shell, and the cell of level 4
    // holding the face at x = first[0] is not empty.
    for (int level = 1; level <= 4; ++level) {
        SCOPED_TRACE(level);
        const std::vector<uint8_t> grid = occupancy(level);
        const int side = 256 >> level;
        size_t stray = 0;
        for (int z = 0; z < side; ++z)
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    if (!grid[size_t(x) + size_t(y) * side + size_t(z) * side * side])
                        continue;
                    const bool above = x >= first[0] >> level && x <= last[0] >> level && y >= first[1] >> level &&
                                       y <= last[1] >> level && z >= first[2] >> level && z <= last[2] >> level;
                    stray += above ? 0 : 1;
                }
        EXPECT_EQ(stray, 0u);
        EXPECT_NE(grid[size_t(first[0] >> level) + size_t(mid[1] >> level) * side +
                       size_t(mid[2] >> level) * side * side],
                  0);
    }
}

// A process with a voxelizer and no ray tracer anywhere: the voxelizer makes
// neither the shared record nor the ray tracer's programs, and its stages,
// finding no record, do nothing (no GL error, the settings say it did not
// run). The death-test child runs this test alone, in a fresh process.
TEST_F(VoxelizerAloneTest, WithoutARaytracerItsStagesDoNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            voxelizer.reset(static_cast<voxelizationfx*>(voxelizationfx::create("Voxelizer")));
            raytraceSharedFrameStart(true);
            const PartitionGeometryPrograms& programs = partitionGeometryPrograms();
            const bool madeNothing = raytraceCurrentShared == nullptr && !programs.initialise && !programs.submit &&
                                     !programs.finalise && !programs.generateDrawCommands;
            RenderList list;
            if (voxelizer) {
                voxelizer->Update(list, Timestep{});
                voxelizer->RunStage(raytraceCurrentShared, Timestep{});
            }
            const bool ran = voxelizer && voxelizer->settings.enabled;
            std::fprintf(stderr, "voxelizer %d, made nothing %d, ran %d, GL error %d\n", voxelizer != nullptr,
                         madeNothing, ran, int(glGetError()));
            std::exit(voxelizer && madeNothing && !ran ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "voxelizer 1, made nothing 1, ran 0, GL error 0");
}
