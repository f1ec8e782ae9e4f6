#include "components/scene/instancingvoxelizerfx.h"

#include "../../renderer/deferred_fixture.h"
#include "renderer/buffer_bindings.h"
#include "renderer/indirect_draw.h"
#include "renderer/raytrace_shared.h"
#include "renderer/raytracer.h"
#include "renderer/sceneplayer.h"
#include "renderer/voxelizer.h"
#include "renderer/wireframe.h"
#include "scene/geometry.h"
#include "scene/material.h"
#include "scene/object.h"
#include "scene/primitives.h"
#include "scene_component_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>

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
        // Made as a ray tracer's factory makes it.
        ASSERT_NE(raytraceSharedStateGet(), nullptr);
        raytraceSharedFrameStart(true);
        shared = raytraceCurrentShared;
    }
    void TearDown() override
    {
        raytraceSharedFrameStart(false);
        DeferredTest::TearDown();
    }

    // A 2-unit cube voxelized in an 8-unit box around the origin.
    void voxelizeCube(voxelizationfx& voxelizer, const Matrix& model = Matrix::Identity(), Vec3 box = {8, 8, 8})
    {
        voxelizer.automaticBounds.value[0] = 0.0f;
        voxelizer.scale.value[0] = box.x;
        voxelizer.scale.value[1] = box.y;
        voxelizer.scale.value[2] = box.z;
        GeometryPtr cube(geomCreateCube(2.0f, 1));
        Object object;
        object.geometry = cube.get();
        ModelBlock block;
        for (Matrix& m : block.matrices)
            m = Matrix::Identity();
        block.matrices[0] = model;
        BufferBindings bindings = bufferBindingsStandard();
        bufferBindingsAddGeometryInfo(bindings, *cube);
        bufferBindingsAddInstances(bindings, nullptr);
        bufferBindingsAddInline(bindings, "TransformParamsBuffer", &block, sizeof block);
        Material* flat = MaterialManager::findRootMaterial("flat");
        transformGeometryVertices(flat->GetProgram(MATERIAL_PASS_GEOMETRY), bindings, object, *shared, nullptr);
        transformGeometryIndices(object, 0, *shared, 0, nullptr, true, false);
        RenderList list;
        voxelizer.Update(list, Timestep{});
        // As the ray tracer's partition does before the voxelization.
        transformFinaliseBoundingBoxes(*shared);
        voxelizer.RunStage(shared, Timestep{});
    }

    // A scene player of the project that finds the project's ray tracer, as
    // the generator needs.
    sceneplayerfx* scenePlayerWithTracer()
    {
        EXPECT_NE(project.adopt(raytracerfx::create("Raytracer")), nullptr);
        return project.adopt(static_cast<sceneplayerfx*>(sceneplayerfx::create("Sceneplayer")));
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

// It generates only when its project's scene player has a ray tracer that
// gives this frame's record, and the project holds a voxelizer; otherwise the
// set keeps its count, instance_count is uploaded as 0 and nothing is
// dispatched. The scene player is the one gathered last when it is of this
// project, else the project's first: one of another project gathered last
// (here without a ray tracer) does not stop the project's own. With
// everything present, the default parameters size the set for 100,000
// instances and dispatch 64^3 / 64 groups.
TEST_F(InstancingVoxelizerGLTest, GeneratesOnlyFromItsProjectsScenePlayersRayTracer)
{
    auto* voxelizer = static_cast<voxelizationfx*>(project.adopt(voxelizationfx::create("Voxelizer")));
    ASSERT_NE(voxelizer, nullptr);
    voxelizeCube(*voxelizer);
    // Made before the project has a ray tracer: it finds none.
    const std::unique_ptr<sceneplayerfx> withoutTracer(
        static_cast<sceneplayerfx*>(sceneplayerfx::create("Sceneplayer without a ray tracer")));
    auto* tracer = project.adopt(raytracerfx::create("Raytracer"));
    ASSERT_NE(tracer, nullptr);
    const std::unique_ptr<sceneplayerfx> own(static_cast<sceneplayerfx*>(sceneplayerfx::create("Sceneplayer")));
    ASSERT_EQ(own->linkedRaytracer(), tracer);
    ASSERT_EQ(withoutTracer->linkedRaytracer(), nullptr);

    struct Case {
        const char* what;
        std::vector<EngineComponent*> players;  // the project's
        sceneplayerfx* gatheredLast;
        bool current;  // the record is this frame's
        bool voxelizer;
        bool generates;
    };
    const Case cases[] = {
        {"no scene player in the project", {}, own.get(), true, true, false},
        {"the project's scene player without a ray tracer", {withoutTracer.get()}, withoutTracer.get(), true, true,
         false},
        {"a record that is not this frame's", {own.get()}, own.get(), false, true, false},
        {"no voxelizer in the project", {own.get()}, own.get(), true, false, false},
        {"the project's own scene player", {own.get()}, own.get(), true, true, true},
        {"another project's scene player gathered last", {own.get()}, withoutTracer.get(), true, true, true},
        {"the project's second scene player gathered last", {withoutTracer.get(), own.get()}, own.get(), true, true,
         true},
    };
    std::vector<EngineComponent*>& components = *project.project->components;
    const std::vector<EngineComponent*> owned = components;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<instancingvoxelizerfx> generator(
            static_cast<instancingvoxelizerfx*>(instancingvoxelizerfx::create("Voxels")));
        components = {tracer};
        if (c.voxelizer)
            components.push_back(voxelizer);
        components.insert(components.end(), c.players.begin(), c.players.end());
        currentScenePlayer = c.gatheredLast;
        raytraceSharedFrameStart(c.current);
        instanceBuffersUploadParams(generator->instances, 7);
        generator->Generate(nullptr, Matrix::Identity(), Renderer::Geometry, Timestep{});
        components = owned;
        if (c.generates) {
            EXPECT_EQ(generator->instances->count, 100000u);
            EXPECT_EQ(generator->instances->capacity, 110000u);
            EXPECT_EQ(generator->lastGroups, (std::array<uint32_t, 2>{4096, 1}));
            EXPECT_GT(instanceCount(*generator->instances), 0);
            const InstancingVoxelizerParams block = generator->Params();
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_EQ(block.boundaryMin[axis], -500.0f) << axis;
                EXPECT_EQ(block.boundaryDimensions[axis], 1000.0f) << axis;
            }
        } else {
            EXPECT_EQ(generator->instances->count, 32u);
            EXPECT_EQ(generator->lastGroups, (std::array<uint32_t, 2>{0, 0}));
            EXPECT_EQ(instanceCount(*generator->instances), 0);
        }
    }
    currentScenePlayer = nullptr;
    raytraceSharedFrameStart(true);
}

// Outside the Geometry pass the callback does nothing, not even the outline
// of its box, which a selected generator submits in that pass.
TEST_F(InstancingVoxelizerGLTest, OnlyTheGeometryPassOutlinesTheBox)
{
    std::unique_ptr<instancingvoxelizerfx> generator(
        static_cast<instancingvoxelizerfx*>(instancingvoxelizerfx::create("Voxels")));
    generator->selected = true;
    wireframeClear();
    for (Renderer::Pass pass : {Renderer::Deferred, Renderer::Shadowmap, Renderer::Voxelization}) {
        generator->Generate(nullptr, Matrix::Identity(), pass, Timestep{});
        EXPECT_TRUE(wireframeEntries().empty()) << int(pass);
    }
    generator->Generate(nullptr, Matrix::Identity(), Renderer::Geometry, Timestep{});
    EXPECT_EQ(wireframeEntries().count(generator->id), 1u);
    generator->selected = false;
    wireframeClear();
}

// The gizmo moves and scales the generator's own box only while it does not
// take the voxelizer's; it never rotates it. A handle not offered is left as
// the caller set it.
TEST_F(InstancingVoxelizerGLTest, TheGizmoHandlesTheOwnBoundaryOnly)
{
    std::unique_ptr<instancingvoxelizerfx> generator(
        static_cast<instancingvoxelizerfx*>(instancingvoxelizerfx::create("Voxels")));
    Cvar untouched;
    for (const float fromVoxelizer : {1.0f, 0.0f}) {
        generator->boundaryFromVoxelizer.value[0] = fromVoxelizer;
        Cvar* handles[3] = {&untouched, &untouched, &untouched};
        EXPECT_TRUE(generator->GetTransformHandles(&handles[0], &handles[1], &handles[2]));
        const bool own = fromVoxelizer < 0.5f;
        EXPECT_EQ(handles[0], own ? &generator->boundaryPosition : &untouched) << fromVoxelizer;
        EXPECT_EQ(handles[1], &untouched) << fromVoxelizer;
        EXPECT_EQ(handles[2], own ? &generator->boundaryDimensions : &untouched) << fromVoxelizer;
    }
}

TEST_F(InstancingVoxelizerGLTest, OccupiedCellsBecomeInstancesUpToMaxInstances)
{
    scenePlayerWithTracer();
    auto* voxelizer = static_cast<voxelizationfx*>(project.adopt(voxelizationfx::create("Voxelizer")));
    ASSERT_NE(voxelizer, nullptr);
    voxelizeCube(*voxelizer);

    std::unique_ptr<instancingvoxelizerfx> generator(
        static_cast<instancingvoxelizerfx*>(instancingvoxelizerfx::create("Voxels")));
    generator->resolution.value[0] = generator->resolution.value[1] = generator->resolution.value[2] = 16.0f;
    generator->occupancyLod.value[0] = 4.0f;  // texels of a cell's size
    generator->maxInstances.value[0] = 100000.0f;

    // Other passes do nothing at all.
    generator->Generate(nullptr, Matrix::Identity(), Renderer::Deferred, Timestep{});
    EXPECT_EQ(generator->instances->count, 32u);

    generator->Generate(nullptr, Matrix::Identity(), Renderer::Geometry, Timestep{});
    EXPECT_EQ(generator->lastGroups, (std::array<uint32_t, 2>{64, 1}));
    EXPECT_EQ(generator->instances->count, 100000u);
    const int32_t count = instanceCount(*generator->instances);
    // 16^3 cells of half a unit, sampled a cell's texel at a time: the cells
    // of the cube's shell (4 a side, and the faces' voxels on their far side)
    // are occupied; the inside and the rest of the box are not.
    EXPECT_GE(count, 4 * 4 * 4 - 2 * 2 * 2);
    EXPECT_LE(count, 5 * 5 * 5 - 2 * 2 * 2);
    std::vector<float> rows(size_t(count) * 12);
    glGetNamedBufferSubData(generator->instances->transforms->glName, 0, GLsizeiptr(rows.size() * 4), rows.data());
    for (int32_t i = 0; i < count; ++i) {
        bool inside = true;
        for (int axis = 0; axis < 3; ++axis) {
            const float centre = rows[size_t(i) * 12 + size_t(axis) * 4 + 3];
            EXPECT_GE(centre, -1.5f);
            EXPECT_LE(centre, 1.5f);
            inside = inside && std::abs(centre) < 0.5f;
        }
        EXPECT_FALSE(inside) << "the cube is hollow";
    }

    // Fewer instances than occupied cells: the count stops at the capacity.
    generator->maxInstances.value[0] = 5.0f;
    generator->Generate(nullptr, Matrix::Identity(), Renderer::Geometry, Timestep{});
    EXPECT_EQ(instanceCount(*generator->instances), 5);
}

// The cube moved off the origin in an unequal voxel box, and the generator's
// own box off-centre with unequal cells: every instance sits at a cell centre
// of that box (each cell once) by the moved cube's shell, each of the cube's
// six faces has
// instances by it, and each instance's scale grows from the base scale
// towards base x factor by one share (its occupancy) on every axis.
TEST_F(InstancingVoxelizerGLTest, InstancesSitAtTheCellCentresOfTheirOwnBoxByTheShell)
{
    scenePlayerWithTracer();
    auto* voxelizer = static_cast<voxelizationfx*>(project.adopt(voxelizationfx::create("Voxelizer")));
    ASSERT_NE(voxelizer, nullptr);
    Matrix model = Matrix::Identity();
    model.m[3] = 1.0f;
    model.m[7] = -0.5f;
    model.m[11] = 0.5f;
    voxelizeCube(*voxelizer, model, {8.0f, 6.0f, 10.0f});

    std::unique_ptr<instancingvoxelizerfx> generator(
        static_cast<instancingvoxelizerfx*>(instancingvoxelizerfx::create("Voxels")));
    generator->boundaryFromVoxelizer.value[0] = 0.0f;
    const float centre[3] = {0.5f, -0.25f, 0.25f}, size[3] = {6.0f, 4.0f, 5.0f};
    const int resolution[3] = {12, 16, 10};
    for (int a = 0; a < 3; ++a) {
        generator->boundaryPosition.value[a] = centre[a];
        generator->boundaryDimensions.value[a] = size[a];
        generator->resolution.value[a] = float(resolution[a]);
    }
    generator->baseScale.value[0] = 0.3f;
    generator->baseScale.value[1] = 0.5f;
    generator->baseScale.value[2] = 0.7f;
    generator->scaleFactor.value[0] = 2.0f;
    generator->scaleFactor.value[1] = 3.0f;
    generator->scaleFactor.value[2] = 0.5f;
    generator->occupancyLod.value[0] = 3.0f;  // texels of 0.25: a cell's reach
    generator->maxInstances.value[0] = 100000.0f;
    generator->Generate(nullptr, Matrix::Identity(), Renderer::Geometry, Timestep{});
    const int32_t count = instanceCount(*generator->instances);
    ASSERT_GT(count, 20);
    std::vector<float> rows(size_t(count) * 12);
    glGetNamedBufferSubData(generator->instances->transforms->glName, 0, GLsizeiptr(rows.size() * 4), rows.data());
    const float cubeLo[3] = {0.0f, -1.5f, -0.5f}, cubeHi[3] = {2.0f, 0.5f, 1.5f};
    bool faces[6] = {};
    bool partial = false;
    std::set<std::array<float, 3>> centres;
    for (int32_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const float* m = &rows[size_t(i) * 12];
        float at[3];
        for (int a = 0; a < 3; ++a) {
            at[a] = m[a * 4 + 3];
            const float cell = size[a] / float(resolution[a]);
            const float index = (at[a] - (centre[a] - size[a] / 2)) / cell - 0.5f;
            EXPECT_NEAR(index, std::round(index), 1e-3f) << "axis " << a << " off the cell centres";
            EXPECT_GE(index, -1e-3f);
            EXPECT_LE(index, float(resolution[a]) - 1 + 1e-3f);
        }
        EXPECT_TRUE(centres.insert({at[0], at[1], at[2]}).second) << "a cell twice";
        const float share = (m[0] / 0.3f - 1.0f) / (2.0f - 1.0f);
        EXPECT_GT(share, 0.0f);
        EXPECT_LE(share, 1.0f + 1e-5f);
        EXPECT_NEAR((m[5] / 0.5f - 1.0f) / (3.0f - 1.0f), share, 1e-4f);
        EXPECT_NEAR((m[10] / 0.7f - 1.0f) / (0.5f - 1.0f), share, 1e-4f);
        partial = partial || share < 0.9f;
        EXPECT_EQ(m[1], 0.0f);
        EXPECT_EQ(m[4], 0.0f);
        // Within a cell of the shell: near a face and not far outside the others.
        float outside = 0.0f, nearest = 1e9f;
        int face = -1;
        for (int a = 0; a < 3; ++a) {
            outside = std::max({outside, cubeLo[a] - at[a], at[a] - cubeHi[a]});
            for (int side = 0; side < 2; ++side) {
                const float gap = std::abs(at[a] - (side ? cubeHi[a] : cubeLo[a]));
                if (gap < nearest) {
                    nearest = gap;
                    face = a * 2 + side;
                }
            }
        }
        EXPECT_LT(outside, 0.3f) << at[0] << " " << at[1] << " " << at[2];
        EXPECT_LT(nearest, 0.3f) << at[0] << " " << at[1] << " " << at[2];
        if (face >= 0)
            faces[face] = true;
        if (HasFailure())
            return;
    }
    for (int f = 0; f < 6; ++f)
        EXPECT_TRUE(faces[f]) << "no instance by face " << f;
    EXPECT_TRUE(partial) << "every cell fully occupied";
}

// The instances come from the Geometry pass, out of the grids the frame
// before left; its item waits for nothing. On a frame whose shared grids
// another project's frame (or none) left, they come from the Deferred pass
// instead, after this frame's voxelization: until then the instances made
// last stay.
TEST_F(InstancingVoxelizerGLTest, GridsAnotherProjectLeftAreReadAfterThisFramesVoxelization)
{
    scenePlayerWithTracer();
    auto* voxelizer = static_cast<voxelizationfx*>(project.adopt(voxelizationfx::create("Voxelizer")));
    ASSERT_NE(voxelizer, nullptr);
    voxelizeCube(*voxelizer);
    std::unique_ptr<instancingvoxelizerfx> generator(
        static_cast<instancingvoxelizerfx*>(instancingvoxelizerfx::create("Voxels")));
    generator->resolution.value[0] = generator->resolution.value[1] = generator->resolution.value[2] = 16.0f;
    generator->occupancyLod.value[0] = 4.0f;

    RenderList list;
    generator->Update(list, Timestep{});
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_TRUE(list.items[0].dependencies.empty());

    const int ours = 1;
    const int theirs = 2;
    struct Case {
        const void* previousUser;  // whose frame used the shared record last
        bool atGeometry;
    };
    for (const Case& c : {Case{&ours, true}, Case{&theirs, false}, Case{nullptr, false}}) {
        SCOPED_TRACE(c.previousUser == &ours ? "ours" : c.previousUser ? "theirs" : "none");
        raytraceSharedFrameStart(true, c.previousUser);
        raytraceSharedFrameStart(true, &ours);
        EXPECT_EQ(raytraceCurrentShared->leftByAnother, !c.atGeometry);
        // What the last generation left.
        instanceBuffersUploadParams(generator->instances, 3);
        generator->Generate(nullptr, Matrix::Identity(), Renderer::Geometry, Timestep{});
        const int32_t afterGeometry = instanceCount(*generator->instances);
        generator->Generate(nullptr, Matrix::Identity(), Renderer::Shadowmap, Timestep{});
        EXPECT_EQ(instanceCount(*generator->instances), afterGeometry);
        generator->Generate(nullptr, Matrix::Identity(), Renderer::Deferred, Timestep{});
        const int32_t afterDeferred = instanceCount(*generator->instances);
        EXPECT_GE(std::max(afterGeometry, afterDeferred), 4 * 4 * 4 - 2 * 2 * 2);
        if (c.atGeometry) {
            EXPECT_EQ(afterDeferred, afterGeometry) << "the Deferred pass does nothing";
        } else {
            EXPECT_EQ(afterGeometry, 3) << "the last instances stay until the grids are this frame's";
        }
        // The next frame of the same project reads at the Geometry pass again.
        raytraceSharedFrameStart(true, &ours);
        instanceBuffersUploadParams(generator->instances, 3);
        generator->Generate(nullptr, Matrix::Identity(), Renderer::Geometry, Timestep{});
        EXPECT_NE(instanceCount(*generator->instances), 3);
    }
    raytraceSharedFrameStart(true);
}
