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
#include "renderer/wireframe.h"
#include "scene/object.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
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

namespace {

// The inverse of translation x rotation (Euler degrees: Ry(b) Rx(a) Rz(c))
// x scale, worked out here from the angles: a point's place in the shape.
Vec3 emitterLocal(const Vec3& p, const Vec3& translation, const Vec3& degrees, const Vec3& scale)
{
    const double a = degrees.x * M_PI / 180.0, b = degrees.y * M_PI / 180.0, c = degrees.z * M_PI / 180.0;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                 sc = std::sin(c);
    // Rows of Ry(b) Rx(a) Rz(c).
    const double r[3][3] = {{cb * cc + sb * sa * sc, -cb * sc + sb * sa * cc, sb * ca},
                            {ca * sc, ca * cc, -sa},
                            {-sb * cc + cb * sa * sc, sb * sc + cb * sa * cc, cb * ca}};
    const double d[3] = {p.x - translation.x, p.y - translation.y, p.z - translation.z};
    double local[3];
    for (int column = 0; column < 3; ++column)
        local[column] = r[0][column] * d[0] + r[1][column] * d[1] + r[2][column] * d[2];
    return {float(local[0] / scale.x), float(local[1] / scale.y), float(local[2] / scale.z)};
}

}  // namespace

// Points of a turned, stretched and moved sphere or cube: mapped back into
// the shape they fill it (mean distance 3/4 of the radius in a ball, 1/4 of
// the edge per axis in a cube) or lie on its surface with "perimeter only",
// in every octant. The particle takes the emitter's colour, half its largest
// size and a lifetime shortened by up to the randomness.
TEST_F(ParticleEmittersGLTest, PrimitiveEmitterFillsItsShapeOrItsSurface)
{
    const Vec3 position{1.0f, 2.0f, 3.0f}, rotation{30.0f, -50.0f, 20.0f}, radius{2.0f, 0.5f, 1.25f};
    struct Case {
        float primitive;
        bool perimeter;
    };
    for (const Case& c : {Case{0.0f, false}, Case{0.0f, true}, Case{1.0f, false}, Case{1.0f, true}}) {
        SCOPED_TRACE(std::to_string(c.primitive) + (c.perimeter ? " perimeter" : " volume"));
        particlecontainerfx* container = pool(512.0f);
        ParticleNodeComponent* emitter = node(12, c.perimeter ? "shell" : "ball");
        link(container, "modifier", emitter, "modifier");
        container->OnConfigurationLoaded();
        parameter(emitter, "radius")->SetVec3(radius);
        parameter(emitter, "rotation")->SetVec3(rotation);
        parameter(emitter, "position")->SetVec3(position);
        parameter(emitter, "size")->SetVec3({0.4f, 1.2f, 0.6f});
        parameter(emitter, "emission rate")->value[0] = 4000.0f;
        parameter(emitter, "lifetime")->value[0] = 4.0f;
        parameter(emitter, "lifetime randomness")->value[0] = 0.25f;
        parameter(emitter, "primitive")->value[0] = c.primitive;
        parameter(emitter, "perimeter only")->value[0] = c.perimeter ? 1.0f : 0.0f;
        setColour(emitter, "color", {1.0f, 0.6f, 0.2f});
        frame(container, emitter);
        ASSERT_EQ(aliveCount(container), 400);
        const std::vector<float> p = positions(container);
        const std::vector<float> s = states(container);
        double distanceSum = 0.0;
        double axisSum[3] = {};
        float shortest = 10.0f, longest = 0.0f;
        std::set<int> octants, faces;
        for (size_t i = 0; i < 512; ++i) {
            if (s[i * 4 + 1] <= 0.0f)
                continue;
            SCOPED_TRACE(i);
            const Vec3 l = emitterLocal({p[i * 4], p[i * 4 + 1], p[i * 4 + 2]}, position, rotation, radius);
            const double a[3] = {std::abs(l.x), std::abs(l.y), std::abs(l.z)};
            octants.insert((l.x > 0.0f ? 1 : 0) + (l.y > 0.0f ? 2 : 0) + (l.z > 0.0f ? 4 : 0));
            if (c.primitive == 0.0f) {
                const double d = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
                distanceSum += d;
                if (c.perimeter) {
                    EXPECT_NEAR(d, 1.0, 1e-4);
                } else {
                    EXPECT_LE(d, 1.0 + 1e-4);
                }
            } else {
                const double largest = std::max({a[0], a[1], a[2]});
                for (int k = 0; k < 3; ++k)
                    axisSum[k] += a[k];
                if (c.perimeter) {
                    EXPECT_NEAR(largest, 0.5, 1e-4);
                    const int axis = a[0] == largest ? 0 : a[1] == largest ? 1 : 2;
                    faces.insert(axis * 2 + ((axis == 0 ? l.x : axis == 1 ? l.y : l.z) > 0.0f ? 1 : 0));
                } else {
                    EXPECT_LE(largest, 0.5 + 1e-4);
                }
            }
            EXPECT_EQ(p[i * 4 + 3], 0.6f);                                   // half the largest size
            EXPECT_EQ(s[i * 4 + 0], 0.0f);                                   // newborn
            EXPECT_EQ(s[i * 4 + 2], 255.0f + 153.0f * 256.0f + 51.0f * 65536.0f);  // the colour's code
            shortest = std::min(shortest, s[i * 4 + 1]);
            longest = std::max(longest, s[i * 4 + 1]);
        }
        EXPECT_EQ(octants.size(), 8u);
        EXPECT_GE(shortest, 3.0f - 1e-5f);
        EXPECT_LE(longest, 4.0f + 1e-5f);
        EXPECT_LT(shortest, 3.2f);
        EXPECT_GT(longest, 3.8f);
        if (c.primitive == 0.0f && !c.perimeter) {
            EXPECT_NEAR(distanceSum / 400.0, 0.75, 0.04);
        }
        if (c.primitive == 1.0f && !c.perimeter) {
            for (double sum : axisSum)
                EXPECT_NEAR(sum / 400.0, 0.25, 0.03);
        }
        if (c.primitive == 1.0f && c.perimeter) {
            EXPECT_EQ(faces.size(), 6u);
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

// A turned instance: particles are born at its translation (its rows' last
// column), scattered along the world axes by up to "position randomness",
// with half the largest size, the emitter's colour and lifetime.
TEST_F(ParticleEmittersGLTest, InstancesEmitterScattersAroundTheInstanceTranslation)
{
    particlecontainerfx* container = pool(256.0f);
    ParticleNodeComponent* emitter = node(14, "instances");
    link(container, "modifier", emitter, "modifier");
    container->OnConfigurationLoaded();
    parameter(emitter, "position randomness")->SetVec3({0.5f, 0.0f, 2.0f});
    parameter(emitter, "size")->SetVec3({0.4f, 1.2f, 0.6f});
    parameter(emitter, "lifetime")->value[0] = 6.0f;
    parameter(emitter, "lifetime randomness")->value[0] = 0.5f;
    parameter(emitter, "emission rate")->value[0] = 2000.0f;
    setColour(emitter, "color", {0.0f, 0.4f, 1.0f});

    InstanceBuffers* set = instanceBuffersCreate(1);
    // Turned 90 degrees about z and scaled by 2, at (-4, 5, 1).
    const float rows[12] = {0, -2, 0, -4, 2, 0, 0, 5, 0, 0, 2, 1};
    gl::glNamedBufferSubData(set->transforms->glName, 0, sizeof rows, rows);
    instanceBuffersUploadParams(set, 1);
    InstanceOutput output;
    output.instances = set;
    LinkProject::link(emitter->FindInput("inst"), project.source("generator")->offer(PinType::Instances, &output));

    frame(container, emitter);
    ASSERT_EQ(aliveCount(container), 200);
    const std::vector<float> p = positions(container);
    const std::vector<float> s = states(container);
    float spread[3] = {};
    for (size_t i = 0; i < 256; ++i) {
        if (s[i * 4 + 1] <= 0.0f)
            continue;
        SCOPED_TRACE(i);
        const float d[3] = {p[i * 4] + 4.0f, p[i * 4 + 1] - 5.0f, p[i * 4 + 2] - 1.0f};
        EXPECT_LE(std::abs(d[0]), 0.5f + 1e-5f);
        EXPECT_EQ(d[1], 0.0f);
        EXPECT_LE(std::abs(d[2]), 2.0f + 1e-5f);
        for (int k = 0; k < 3; ++k)
            spread[k] = std::max(spread[k], std::abs(d[k]));
        EXPECT_EQ(p[i * 4 + 3], 0.6f);
        EXPECT_EQ(s[i * 4 + 2], 102.0f * 256.0f + 255.0f * 65536.0f);
        EXPECT_GE(s[i * 4 + 1], 3.0f - 1e-5f);
        EXPECT_LE(s[i * 4 + 1], 6.0f + 1e-5f);
    }
    EXPECT_GT(spread[0], 0.4f);
    EXPECT_GT(spread[2], 1.6f);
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

    // The frame in the scene player's order: evaluation, the Geometry
    // passes, then the renderer's first draw runs the lifecycle.
    Camera camera;
    // Made as a ray tracer's factory makes it.
    ASSERT_NE(raytraceSharedStateGet(), nullptr);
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
    // Each frame's particles: on the high plane, lifted by the surface
    // distance along its normal (+y).
    auto expectOnHighPlane = [&] {
        const std::vector<float> p = positions(container);
        const std::vector<float> s = states(container);
        for (size_t i = 0; i < 256; ++i) {
            if (s[i * 4 + 1] <= 0.0f)
                continue;
            SCOPED_TRACE(i);
            EXPECT_NEAR(p[i * 4 + 1] - 2.0f, 0.25f, 1e-4f);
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

    // "Area Constrained": new particles only inside the falloff region.
    parameter(emitter, "Area Constrained")->value[0] = 1.0f;
    parameter(emitter, "Position")->SetVec3({1.5f, 2.0f, -1.0f});
    parameter(emitter, "Radius")->SetVec3({1.0f, 1.0f, 1.5f});
    parameter(emitter, "emission rate")->value[0] = 100.0f;
    const std::vector<float> before = states(container);
    for (int i = 0; i < 6; ++i)
        frame(false);
    const std::vector<float> p = positions(container);
    const std::vector<float> s = states(container);
    int born = 0;
    for (size_t i = 0; i < 256; ++i) {
        if (s[i * 4 + 1] <= 0.0f || before[i * 4 + 1] > 0.0f)
            continue;
        ++born;
        const double dx = (p[i * 4] - 1.5) / 1.0, dy = (p[i * 4 + 1] - 2.0) / 1.0, dz = (p[i * 4 + 2] + 1.0) / 1.5;
        EXPECT_LE(std::sqrt(dx * dx + dy * dy + dz * dz), 1.0) << i;
    }
    EXPECT_GT(born, 0);
}

// Selected, the primitive emitter outlines its shape in its own transform:
// a unit box for "Cube" (scaled by "radius", turned, moved to "position"),
// a sphere otherwise; unselected, nothing.
TEST_F(ParticleEmittersGLTest, PrimitiveEmitterOutlinesItsShapeWhenSelected)
{
    ParticleNodeComponent* emitter = node(12, "outlined");
    parameter(emitter, "position")->SetVec3({1.0f, 2.0f, 3.0f});
    parameter(emitter, "rotation")->SetVec3({0.0f, 90.0f, 0.0f});
    parameter(emitter, "radius")->SetVec3({2.0f, 3.0f, 4.0f});
    struct Case {
        float primitive;
        bool selected;
        int32_t shape;
        float corner;  // of the outline's box, both corners +-
    };
    const Case cases[] = {{1.0f, true, WireframeBox, 0.5f}, {0.0f, true, WireframeSphere, 0.0f},
                          {1.0f, false, -1, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.primitive) + (c.selected ? " selected" : ""));
        wireframeClear();
        parameter(emitter, "primitive")->value[0] = c.primitive;
        emitter->selected = c.selected;
        RenderList list;
        emitter->Update(list, Timestep{1.0f, 0.0f, 0});
        ASSERT_EQ(list.items.size(), 1u);
        const Matrix world = Matrix::Identity();
        list.items[0].callback(nullptr, &world, Renderer::Geometry, Timestep{});
        if (c.shape < 0) {
            EXPECT_EQ(wireframeEntries().count(emitter->id), 0u);
            continue;
        }
        const WireframeRequest& request = wireframeEntries().at(emitter->id);
        EXPECT_EQ(request.shape, c.shape);
        EXPECT_EQ(request.cornerA.x, -c.corner);
        EXPECT_EQ(request.cornerB.z, c.corner);
        // 90 degrees about y: local x runs along -z (times 2), local z along
        // +x (times 4); the translation is the last column.
        const float* m = request.placement.m;
        EXPECT_NEAR(m[8], -2.0f, 1e-5f);
        EXPECT_NEAR(m[2], 4.0f, 1e-5f);
        EXPECT_NEAR(m[5], 3.0f, 1e-5f);
        EXPECT_EQ(m[3], 1.0f);
        EXPECT_EQ(m[7], 2.0f);
        EXPECT_EQ(m[11], 3.0f);
    }
    emitter->selected = false;
    wireframeClear();
}
