#include "components/particles/particle_node.h"

#include "engine/api/buffer.h"
#include "engine/shader.h"
#include "../scene/scene_component_fixtures.h"
#include "graph/resource_storage.h"
#include "particle_gl_fixture.h"
#include "renderer/indirect_draw.h"
#include "renderer/instance_buffers.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "scene/object.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A component whose objects a geometry emitter emits from.
class ObjectSource : public PayloadSource {
public:
    ObjectSource() : PayloadSource("objects") {}
    std::vector<int32_t> GetObjectIds() override { return {4, 5}; }
};

class ParticleEmittersGLTest : public ParticleGLTest {
protected:
    particlecontainerfx* pool(float capacity)
    {
        particlecontainerfx* container = makeContainer();
        setCapacity(container, capacity);
        return container;
    }
    ParticleNodeComponent* node(int32_t typeId, const std::string& name)
    {
        auto* made = static_cast<ParticleNodeComponent*>(make(typeId, name));
        made->OnConfigurationLoaded();
        return made;
    }
    void frame(particlecontainerfx* container, ParticleNodeComponent* emitter, float delta = 0.1f)
    {
        RenderList list;
        const Timestep timestep{1.0f, delta, 0};
        emitter->Update(list, timestep);
        container->Update(list, timestep);
        container->UpdateForRendering();
    }
    static int32_t pending(const ParticleNodeComponent* emitter, size_t offset)
    {
        int32_t value = 0;
        std::memcpy(&value, emitter->BlockBytes() + offset, sizeof value);
        return value;
    }
};

}  // namespace

TEST_F(ParticleEmittersGLTest, GeometryEmitterRunsAndEmitsNothingWithoutSharedGeometry)
{
    particlecontainerfx* container = pool(256.0f);
    ParticleNodeComponent* emitter = node(13, "surface");
    link(container, "modifier", emitter, "modifier");
    container->OnConfigurationLoaded();

    frame(container, emitter);
    EXPECT_EQ(pending(emitter, 84), 0);  // no "fx_ent" link: nothing asked for

    ObjectSource* objects = project.adopt(new ObjectSource);
    objects->offer(PinType::Object, nullptr);
    link(emitter, "fx_ent", objects, "out");
    for (int i = 0; i < 3; ++i)
        frame(container, emitter);
    EXPECT_EQ(pending(emitter, 84), 5);  // 50 a second for 0.1 s
    EXPECT_EQ(pending(emitter, 88), 4);
    EXPECT_EQ(pending(emitter, 92), 2);
    ASSERT_NE(container->LifecycleProgram(), nullptr);
    EXPECT_EQ(container->LifecycleProgram()->error, 0);
    EXPECT_EQ(container->DispatchCount(), 4u);
    EXPECT_EQ(aliveCount(container), 0);
}

// Points of a sphere of radius 2 at (1, 2, 3): inside it and spread through
// its volume (mean distance 3/4 of the radius), or on it with "perimeter only".
TEST_F(ParticleEmittersGLTest, PrimitiveEmitterFillsItsSphereOrItsSurface)
{
    for (const bool perimeter : {false, true}) {
        SCOPED_TRACE(perimeter);
        particlecontainerfx* container = pool(512.0f);
        ParticleNodeComponent* emitter = node(12, perimeter ? "shell" : "ball");
        link(container, "modifier", emitter, "modifier");
        container->OnConfigurationLoaded();
        parameter(emitter, "radius")->SetVec3({2.0f, 2.0f, 2.0f});
        parameter(emitter, "position")->SetVec3({1.0f, 2.0f, 3.0f});
        parameter(emitter, "emission rate")->value[0] = 4000.0f;
        parameter(emitter, "perimeter only")->value[0] = perimeter ? 1.0f : 0.0f;
        frame(container, emitter);
        ASSERT_EQ(aliveCount(container), 400);
        const std::vector<float> p = positions(container);
        const std::vector<float> s = states(container);
        double sum = 0.0;
        for (size_t i = 0; i < 512; ++i) {
            if (s[i * 4 + 1] <= 0.0f)
                continue;
            const double d = std::sqrt(std::pow(p[i * 4] - 1.0, 2) + std::pow(p[i * 4 + 1] - 2.0, 2) +
                                       std::pow(p[i * 4 + 2] - 3.0, 2));
            sum += d;
            if (perimeter) {
                EXPECT_NEAR(d, 2.0, 1e-4) << i;
            } else {
                EXPECT_LE(d, 2.0 + 1e-4) << i;
            }
        }
        if (!perimeter) {
            EXPECT_NEAR(sum / 400.0, 1.5, 0.1);
        }
    }
}

TEST_F(ParticleEmittersGLTest, InstancesEmitterEmitsAtTheInstancesAndNotWithoutAny)
{
    particlecontainerfx* container = pool(256.0f);
    ParticleNodeComponent* emitter = node(14, "instances");
    link(container, "modifier", emitter, "modifier");
    container->OnConfigurationLoaded();

    InstanceBuffers* set = instanceBuffersCreate(2);
    // Two instances: translations (3, 0, 0) and (0, 0, -7).
    const float rows[24] = {1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -7};
    gl::glNamedBufferSubData(set->transforms->glName, 0, sizeof rows, rows);
    InstanceOutput output;
    output.instances = set;
    const int32_t inst = project.source("generator")->offer(PinType::Instances, &output);
    LinkProject::link(emitter->FindInput("inst"), inst);

    // No instance in the set: the snippet's choice must not divide by zero.
    instanceBuffersUploadParams(set, 0);
    frame(container, emitter);
    EXPECT_EQ(pending(emitter, 56), 50);
    EXPECT_EQ(aliveCount(container), 0);

    instanceBuffersUploadParams(set, 2);
    frame(container, emitter);
    EXPECT_EQ(aliveCount(container), 50);
    const std::vector<float> p = positions(container);
    const std::vector<float> s = states(container);
    for (size_t i = 0; i < 256; ++i) {
        if (s[i * 4 + 1] <= 0.0f)
            continue;
        const bool first = p[i * 4] == 3.0f && p[i * 4 + 2] == 0.0f;
        const bool second = p[i * 4] == 0.0f && p[i * 4 + 2] == -7.0f;
        EXPECT_TRUE(first || second) << i << ": " << p[i * 4] << " " << p[i * 4 + 2];
    }

    // Two emitters in one frame read consecutive counter values.
    ParticleNodeComponent* other = node(14, "other");
    RenderList list;
    emitter->Update(list, Timestep{});
    other->Update(list, Timestep{});
    float seeds[2];
    std::memcpy(&seeds[0], emitter->BlockBytes() + 52, 4);
    std::memcpy(&seeds[1], other->BlockBytes() + 52, 4);
    EXPECT_EQ(seeds[1] - seeds[0], 1.0f);
    instanceBuffersDestroy(set);
}

// Particles born on the frame's real shared geometry: two voxelized planes
// are transformed by their primitives' Geometry pass and the emitter reads
// the high one. In the second frame the low plane is submitted first, so the
// high one's surface number moves from 0 to 1 after the emitter's `Update`:
// the particles still land on the high plane, all that were asked for.
TEST_F(ParticleEmittersGLTest, GeometryEmitterEmitsOnTheFramesTransformedSurface)
{
    static const bool roots = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
    (void)roots;
    ASSERT_TRUE(partitionGeometryProgramsInit());
    sceneComponentsRegister();
    auto* root = project.adopt(new FrameRoot);
    EngineComponent* group = makeSceneComponent(project, 62, "Group");
    LinkProject::link(root->fx, group->entityPin->id);
    auto plane = [&](const std::string& name, float y) {
        EngineComponent* primitive = makeSceneComponent(project, 36, name);
        parameter(primitive, "type")->value[0] = 6.0f;  // "Plane XZ"
        parameter(primitive, "radius 1")->value[0] = 4.0f;
        parameter(primitive, "voxelize")->value[0] = 1.0f;
        parameter(primitive, "position")->SetVec3({0.0f, y, 0.0f});
        primitive->OnParameterChanged(parameter(primitive, "type"));
        LinkProject::link(group->childPin, primitive->entityPin->id);
        return primitive;
    };
    EngineComponent* low = plane("Low", -3.0f);
    EngineComponent* high = plane("High", 2.0f);
    const Object* object =
        static_cast<const Object*>(static_cast<const ResourceRecord*>(high->outputs.at(0)->payload)->object);

    particlecontainerfx* container = pool(256.0f);
    ParticleNodeComponent* emitter = node(13, "surface");
    link(container, "modifier", emitter, "modifier");
    container->OnConfigurationLoaded();
    parameter(emitter, "surface distance")->value[0] = 0.25f;
    LinkProject::link(emitter->FindInput("fx_ent"), high->entityPin->id);

    // A renderer drawing the container waits for the source's Geometry pass.
    EngineComponent* renderer = make(15, "drawn");
    link(renderer, "particles", container, "particles");
    {
        RenderList list;
        renderer->Update(list, Timestep{});
        ASSERT_EQ(list.items.size(), 1u);
        ASSERT_EQ(list.items[0].dependencies.size(), 1u);
        EXPECT_EQ(list.items[0].dependencies[0].owner, high);
        EXPECT_EQ(list.items[0].dependencies[0].pass, Renderer::Geometry);
    }

    // The frame in the scene player's order: evaluation, the Geometry
    // passes, then the renderer's first draw runs the lifecycle.
    Camera camera;
    auto frame = [&](bool lowFirst) {
        raytraceSharedFrameStart(true);
        GFXAPI::gpuPoolsAdvanceFrame();
        materialTableReset();
        const Timestep timestep{1.0f, 0.1f, 0};
        RenderList list;
        emitter->Update(list, timestep);
        container->Update(list, timestep);
        parameter(low, "voxelize")->value[0] = lowFirst ? 1.0f : 0.0f;
        for (EngineComponent* primitive : {low, high}) {
            RenderList items;
            primitive->Update(items, timestep);
            ASSERT_EQ(items.items.size(), 1u);
            items.items[0].callback(&camera, &items.items[0].matrix, Renderer::Geometry, timestep);
        }
        container->UpdateForRendering();
    };
    // Each frame's particles: on the high plane, off by the surface distance.
    auto expectOnHighPlane = [&] {
        const std::vector<float> p = positions(container);
        const std::vector<float> s = states(container);
        for (size_t i = 0; i < 256; ++i) {
            if (s[i * 4 + 1] <= 0.0f)
                continue;
            SCOPED_TRACE(i);
            EXPECT_NEAR(std::abs(p[i * 4 + 1] - 2.0f), 0.25f, 1e-4f);
            EXPECT_GE(p[i * 4], object->boundsMin.x - 1e-4f);
            EXPECT_LE(p[i * 4], object->boundsMax.x + 1e-4f);
            EXPECT_GE(p[i * 4 + 2], object->boundsMin.z - 1e-4f);
            EXPECT_LE(p[i * 4 + 2], object->boundsMax.z + 1e-4f);
        }
    };
    // Its `Update` found no surfaces yet (they are made by the Geometry
    // pass): the first frame still emits what it asks for, not one later.
    frame(false);
    EXPECT_EQ(high->GetObjectIds(), std::vector<int32_t>{0});
    EXPECT_EQ(pending(emitter, 84), 5);
    EXPECT_EQ(aliveCount(container), 5);
    expectOnHighPlane();

    frame(true);
    EXPECT_EQ(high->GetObjectIds(), std::vector<int32_t>{1});
    EXPECT_EQ(pending(emitter, 84), 5);
    EXPECT_EQ(pending(emitter, 88), 1);
    EXPECT_EQ(aliveCount(container), 10);
    expectOnHighPlane();

    // A frame without shared geometry: the stand-ins, nothing new.
    raytraceSharedFrameStart(false);
    RenderList list;
    const Timestep timestep{1.0f, 0.1f, 0};
    emitter->Update(list, timestep);
    container->Update(list, timestep);
    RenderList items;
    high->Update(items, timestep);
    items.items[0].callback(&camera, &items.items[0].matrix, Renderer::Geometry, timestep);
    container->UpdateForRendering();
    EXPECT_EQ(aliveCount(container), 10);
}
