#include "renderer/voxel_lighting.h"

#include "deferred_fixture.h"
#include "engine/shader.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred_lights.h"
#include "renderer/indirect_draw.h"
#include "renderer/instance_buffers.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "renderer/voxelizer.h"
#include "scene/geometry.h"
#include "scene/material.h"
#include "scene/object.h"
#include "scene/primitives.h"

#include <gtest/gtest.h>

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

    GFXAPI::Texture* current() const { return GFXAPI::fbColorTexture(set()->voxelLighting[set()->parity]); }
    GFXAPI::Texture* fogTarget() const { return GFXAPI::fbColorTexture(set()->volumetricFog[set()->parity]); }

    RaytraceSharedState* shared = nullptr;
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

// The anisotropy a program's sampler uniform reads its texture with: its
// unit's sampler object when one is bound, else the texture's own.
float anisotropyOf(const ShaderProgram* program, const char* uniform)
{
    // The unit the binding wrote into the program's own declaration.
    const auto found = program->uniforms.find(uniform);
    if (found == program->uniforms.end() || !found->second || found->second->values.size() < sizeof(int32_t))
        return -1.0f;
    int32_t unit = 0;
    std::memcpy(&unit, found->second->values.data(), sizeof unit);
    glActiveTexture(GLenum(uint32_t(GL_TEXTURE0) + uint32_t(unit)));
    GLint sampler = 0;
    glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
    GLint texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &texture);
    glActiveTexture(GL_TEXTURE0);
    GLfloat anisotropy = -1.0f;
    if (sampler != 0)
        glGetSamplerParameterfv(GLuint(sampler), GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
    else if (texture != 0)
        glGetTextureParameterfv(GLuint(texture), GL_TEXTURE_MAX_ANISOTROPY_EXT, &anisotropy);
    return anisotropy;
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
    voxelizer->RunStage(shared, Timestep{});
    ASSERT_TRUE(voxelizer->settings.enabled);

    // The G-buffer: every pixel on the white wall (depth of view distance 10,
    // normal -z, rough).
    const Camera camera = frontCamera();
    deferredSetCamera(camera);
    GBufferSet* s = set();
    const float n = camera.nearPlane;
    const float f = camera.farPlane;
    const float depth = (f + n - 2.0f * n * f / 10.0f) / (f - n);
    GFXAPI::txtClearDepthStencil(s->depth[s->parity], depth);
    const uint32_t normalWord = 0xFFFFFFu;  // (0, 0, -1)
    glClearTexImage(s->normalAttribute->glName, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &normalWord);
    const uint16_t rough[4] = {0, 65535, 0, 0};
    glClearTexImage(s->materialTags->glName, 0, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, rough);

    VoxelLightingSettings settings = voxelizer->settings;
    settings.specular = false;
    RenderVoxelizationLighting(nullptr, nullptr, *shared, settings);

    // x = +5.5 on the wall is 0.5 from the red wall; x = -5.5 sees nothing red.
    const float halfWidth = 10.0f * std::tan(camera.fov * 0.5f * 3.14159265f / 180.0f) * camera.aspect;
    const int y = GFXAPI::kRenderHeight / 2;
    const int nearRed = int((5.5f / halfWidth * 0.5f + 0.5f) * GFXAPI::kRenderWidth);
    const int farFromRed = GFXAPI::kRenderWidth - nearRed;
    const auto lit = rgbaAt(current(), nearRed, y);
    const auto dark = rgbaAt(current(), farFromRed, y);
    EXPECT_GT(lit[0], 0.01f);
    EXPECT_GT(lit[0], 4.0f * lit[1]) << lit[0] << " " << lit[1];
    EXPECT_GT(lit[0], 4.0f * dark[0]) << lit[0] << " " << dark[0];

    // Neighbouring pixels share their cones: every pixel of the flat wall
    // sees all of them, so the light near the red wall shows no 2 x 2
    // pattern. The wall is glossy (roughness 0): with the specular cone on,
    // the reflection of the red wall adds light, at every pixel alike.
    const auto evenness = [&](const char* what) {
        const std::vector<float> red = readRegion<float>(current(), nearRed - 4, y - 4, 8, 8, GL_RED, GL_FLOAT, 1);
        float mean = 0.0f;
        for (float r : red)
            mean += r / float(red.size());
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column + 1 < 8; ++column) {
                EXPECT_NEAR(red[row * 8 + column], red[row * 8 + column + 1], 0.05f * mean) << what;
                if (row + 1 < 8) {
                    EXPECT_NEAR(red[row * 8 + column], red[(row + 1) * 8 + column], 0.05f * mean) << what;
                }
            }
        return mean;
    };
    const float diffuseOnly = evenness("diffuse");
    settings.specular = true;
    RenderVoxelizationLighting(nullptr, nullptr, *shared, settings);
    const float withReflection = evenness("diffuse and specular");
    EXPECT_GT(withReflection, 1.2f * diffuseOnly) << withReflection << " " << diffuseOnly;
    settings.specular = false;

    // Cone tracing samples the grids at explicit levels. Anisotropic
    // filtering from a compute shader's derivatives made llvmpipe walk whole
    // grid levels per sample: a project's first frame never came.
    settings.fogEnabled = true;
    RenderVolumetricFog(nullptr, nullptr, *shared, settings);
    const VoxelLightingPrograms& programs = voxelLightingPrograms();
    for (const ShaderProgram* program : {programs.lighting, programs.fog}) {
        ASSERT_NE(program, nullptr);
        for (const char* grid : {"s_voxel_colors_filtered", "s_voxel_occupancy_filtered"}) {
            const float anisotropy = anisotropyOf(program, grid);
            if (anisotropy >= 0.0f) {
                EXPECT_EQ(anisotropy, 1.0f) << grid;
            }
        }
    }
    EXPECT_GE(anisotropyOf(programs.lighting, "s_voxel_colors_filtered"), 0.0f);

    // Fog with the camera outside the voxel box (z 3..27): the march starts
    // where each ray enters the box. The ray passing close to the red wall
    // is dimmed by its voxels as well as by the white wall's; the ray on the
    // far side by the white wall's alone.
    voxelizer->position.value[2] = 15.0f;
    voxelizer->Update(list, Timestep{});
    voxelizer->RunStage(shared, Timestep{});
    settings = voxelizer->settings;
    settings.fogEnabled = true;
    settings.scattering = 20.0f;
    settings.traceStep = 0.5f;
    settings.samplingMip = 3.0f;
    RenderVolumetricFog(nullptr, nullptr, *shared, settings);
    const auto nearWall = rgbaAt(fogTarget(), nearRed, y);
    const auto farSide = rgbaAt(fogTarget(), farFromRed, y);
    EXPECT_GT(farSide[3], 0.01f) << "the white wall's voxels dim nothing";
    EXPECT_GT(nearWall[3], farSide[3] + 0.05f) << nearWall[3] << " " << farSide[3];
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

TEST_F(VoxelLightingTest, ANewRecordMakesItsLargeStorageOnlyWithItsFirstSurface)
{
    // A project of its own: kept to the end of the process like the shared one.
    static RaytraceSharedState* const fresh = raytraceSharedStateCreate();
    ASSERT_NE(fresh, nullptr);
    const auto large = [] {
        return std::vector<const void*>{fresh->transformedVertices, fresh->transformedIndices,
                                        fresh->transformedFaces,    fresh->voxelColors,
                                        fresh->voxelOcclusion,      fresh->faceLists,
                                        fresh->faceListTails,       fresh->voxelColorGrid,
                                        fresh->voxelOccupancyGrid,  fresh->voxelBounceGrid,
                                        fresh->gridMarkers};
    };
    EXPECT_NE(fresh->boundingBoxes, nullptr);
    EXPECT_NE(fresh->surfaceLocations, nullptr);

    // A frame with a voxelizer, voxel lighting and fog but nothing voxelized
    // (a new default project) makes none of it and reads none of it.
    raytraceSharedBeginFrame(*fresh);
    std::unique_ptr<voxelizationfx> voxelizer(static_cast<voxelizationfx*>(voxelizationfx::create("Voxelizer")));
    ASSERT_NE(voxelizer, nullptr);
    voxelizer->RunStage(fresh, Timestep{});
    VoxelLightingSettings settings = voxelizer->settings;
    settings.enabled = true;
    settings.fogEnabled = true;
    RenderVoxelizationLighting(nullptr, nullptr, *fresh, settings);
    RenderVolumetricFog(nullptr, nullptr, *fresh, settings);
    EXPECT_EQ(rgbaAt(fogTarget(), 10, 10), (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_FALSE(raytraceSharedStorageMade(*fresh));
    for (const void* made : large())
        EXPECT_EQ(made, nullptr);
    EXPECT_EQ(glGetError(), GL_NO_ERROR);

    // The first surface makes all of it and is submitted into it.
    GeometryPtr cube(geomCreateCube(1.0f, 1));
    Object object;
    object.geometry = cube.get();
    RaytraceSharedState* const previous = shared;
    shared = fresh;
    submit(object, Matrix::Identity(), 0);
    shared = previous;
    EXPECT_TRUE(raytraceSharedStorageMade(*fresh));
    for (const void* made : large())
        EXPECT_NE(made, nullptr);
    EXPECT_EQ(fresh->surfaceCount, 1u);
    EXPECT_EQ(fresh->surfacesRefused, 0u);
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}
