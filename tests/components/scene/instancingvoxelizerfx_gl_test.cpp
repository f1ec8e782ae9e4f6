#include "components/scene/instancingvoxelizerfx.h"

#include "../../renderer/deferred_fixture.h"
#include "renderer/buffer_bindings.h"
#include "renderer/indirect_draw.h"
#include "renderer/raytrace_shared.h"
#include "renderer/sceneplayer.h"
#include "renderer/voxelizer.h"
#include "scene/geometry.h"
#include "scene/material.h"
#include "scene/object.h"
#include "scene/primitives.h"
#include "scene_component_fixtures.h"

#include <gtest/gtest.h>

#include <memory>

using namespace gl;

namespace {

struct ModelBlock {
    Matrix matrices[7];
    float cameraPosition[4] = {};
};

class InstancingVoxelizerGLTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        static const bool built = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)built;
        ASSERT_TRUE(raytracerProgramsInit());
        raytraceSharedFrameStart(true);
        shared = raytraceCurrentShared;
    }
    void TearDown() override
    {
        raytraceSharedFrameStart(false);
        DeferredTest::TearDown();
    }

    // A 2-unit cube voxelized in an 8-unit box around the origin.
    void voxelizeCube(voxelizationfx& voxelizer)
    {
        voxelizer.automaticBounds.value[0] = 0.0f;
        voxelizer.scale.value[0] = voxelizer.scale.value[1] = voxelizer.scale.value[2] = 8.0f;
        GeometryPtr cube(geomCreateCube(2.0f, 1));
        Object object;
        object.geometry = cube.get();
        ModelBlock block;
        for (Matrix& m : block.matrices)
            m = Matrix::Identity();
        BufferBindings bindings = bufferBindingsStandard();
        bufferBindingsAddGeometryInfo(bindings, *cube);
        bufferBindingsAddInstances(bindings, nullptr);
        bufferBindingsAddInline(bindings, "TransformParamsBuffer", &block, sizeof block);
        Material* flat = MaterialManager::findRootMaterial("flat");
        transformGeometryVertices(flat->GetProgram(MATERIAL_PASS_GEOMETRY), bindings, object, *shared, nullptr);
        transformGeometryIndices(object, 0, *shared, 0, nullptr, true, false);
        RenderList list;
        voxelizer.Update(list, Timestep{});
        voxelizer.RunStage(shared, Timestep{});
    }

    static int32_t instanceCount(const InstanceBuffers& set)
    {
        int32_t words[4] = {};
        glGetNamedBufferSubData(set.paramsBuffer->glName, 0, sizeof words, words);
        return words[3];
    }

    LinkProject project;
    RaytraceSharedState* shared = nullptr;
};

}  // namespace

TEST_F(InstancingVoxelizerGLTest, OccupiedCellsBecomeInstancesUpToMaxInstances)
{
    std::unique_ptr<EngineComponent> player(sceneplayerfx::create("Sceneplayer"));
    auto* voxelizer = static_cast<voxelizationfx*>(project.adopt(voxelizationfx::create("Voxelizer")));
    ASSERT_NE(voxelizer, nullptr);
    voxelizeCube(*voxelizer);

    std::unique_ptr<instancingvoxelizerfx> generator(
        static_cast<instancingvoxelizerfx*>(instancingvoxelizerfx::create("Voxels")));
    generator->resolution.value[0] = generator->resolution.value[1] = generator->resolution.value[2] = 16.0f;
    generator->occupancyLod.value[0] = 0.0f;
    generator->maxInstances.value[0] = 100000.0f;

    // Other passes do nothing at all.
    generator->Generate(nullptr, Matrix::Identity(), Renderer::Deferred, Timestep{});
    EXPECT_EQ(generator->instances->count, 32u);

    generator->Generate(nullptr, Matrix::Identity(), Renderer::Geometry, Timestep{});
    EXPECT_EQ(generator->lastGroups, (std::array<uint32_t, 2>{64, 1}));
    EXPECT_EQ(generator->instances->count, 100000u);
    const int32_t count = instanceCount(*generator->instances);
    // 16^3 cells of half a unit: cells by the cube's shell (|x| <= 1 on
    // every axis, one on the face) are occupied; the inside and the rest of
    // the box, far from any face, are not.
    EXPECT_GT(count, 6 * 4 * 4);
    EXPECT_LT(count, 8 * 8 * 8);
    std::vector<float> rows(size_t(count) * 12);
    glGetNamedBufferSubData(generator->instances->transforms->glName, 0, GLsizeiptr(rows.size() * 4), rows.data());
    for (int32_t i = 0; i < count; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            const float centre = rows[size_t(i) * 12 + size_t(axis) * 4 + 3];
            EXPECT_GE(centre, -2.0f);
            EXPECT_LE(centre, 2.0f);
        }
    }

    // Fewer instances than occupied cells: the count stops at the capacity.
    generator->maxInstances.value[0] = 5.0f;
    generator->Generate(nullptr, Matrix::Identity(), Renderer::Geometry, Timestep{});
    EXPECT_EQ(instanceCount(*generator->instances), 5);
}
