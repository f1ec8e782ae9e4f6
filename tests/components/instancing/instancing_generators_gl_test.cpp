#include "components/instancing/instancing_components.h"
#include "components/instancing/instancing_sources.h"
#include "components/instancing/instancinggeometryfx.h"
#include "components/instancing/instancinglightfx.h"
#include "components/scene/shadowmapcapturefx.h"

#include "../../renderer/deferred_fixture.h"
#include "../../renderer/link_fixtures.h"
#include "../scene/scene_component_fixtures.h"
#include "engine/api/texture_clear.h"
#include "graph/resource_storage.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "scene/material.h"
#include "scene/object.h"
#include "graph/component_types.h"
#include "graph/render_list.h"
#include "renderer/modifier_injection.h"
#include "scene/entity.h"
#include "scene/light.h"
#include "support/log_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace gl;

namespace {

constexpr int32_t kGeometry = 31;
constexpr int32_t kLight = 32;

template <class T>
std::vector<T> readBack(const GFXAPI::Buffer* buffer, size_t count)
{
    std::vector<T> values(count);
    glGetNamedBufferSubData(buffer->glName, 0, GLsizeiptr(count * sizeof(T)), values.data());
    return values;
}

template <class T>
T wordAt(const uint8_t* block, size_t offset)
{
    T v;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}

// A component of a chosen type that reports object ids and offers an output.
class SourceComponent : public EngineComponent {
public:
    SourceComponent(int32_t typeId, std::vector<int32_t> ids)
        : EngineComponent(typeId, "source"), ids(std::move(ids)), m_tree("source", nullptr)
    {
        out = AddOutput("out", PinType::Object);
    }
    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    std::vector<int32_t> GetObjectIds() override { return ids; }

    std::vector<int32_t> ids;
    OutputPin* out = nullptr;

private:
    CvarTreeNode m_tree;
};

// The shared transformed geometry as the fake offers it, in the real layout:
// surfaces 17 and 18 are each the one triangle (0, 0, 0), (2, 0, 0), (0, 0, 2)
// facing +y; every other surface was not submitted.
struct FakeTransformed {
    FakeTransformed()
    {
        locations = GFXAPI::bufCreate("locations", (16 + 4 * 32) * 4);
        auto* words = reinterpret_cast<uint32_t*>(locations->cpu);
        words[1] = 3;  // vertices written
        words[2] = 3;  // indices written
        for (uint32_t surface : {17u, 18u}) {
            words[16 + surface * 4] = ~0u;  // ~first index
            words[16 + surface * 4 + 1] = 3;
        }
        GFXAPI::bufUpload(locations);
        vertices = GFXAPI::bufCreate("vertices", 3 * 32);
        const float corners[24] = {0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 1, 0, 0};
        std::memcpy(vertices->cpu, corners, sizeof corners);
        GFXAPI::bufUpload(vertices);
        indices = GFXAPI::bufCreate("indices", 12);
        const uint32_t abc[3] = {0, 1, 2};
        std::memcpy(indices->cpu, abc, sizeof abc);
        GFXAPI::bufUpload(indices);
        instance = this;
    }
    ~FakeTransformed()
    {
        instance = nullptr;
        GFXAPI::bufDestroy(locations);
        GFXAPI::bufDestroy(vertices);
        GFXAPI::bufDestroy(indices);
    }
    static bool read(BufferBindings& bindings)
    {
        if (!instance)
            return false;
        bindings["TransformedDataLocationBuffer"] = GFXAPI::bindingFromBuffer(instance->locations);
        bindings["TransformedDataGeometryBuffer"] = GFXAPI::bindingFromBuffer(instance->vertices);
        bindings["TransformedDataIndexBuffer"] = GFXAPI::bindingFromBuffer(instance->indices);
        return true;
    }

    static inline FakeTransformed* instance = nullptr;
    GFXAPI::Buffer* locations;
    GFXAPI::Buffer* vertices;
    GFXAPI::Buffer* indices;
};

// A shadow-map capture as the fake reader sees it.
struct FakeCapture {
    static bool read(EngineComponent* component, ShadowCaptureView& view)
    {
        if (!instance || component != instance->component)
            return false;
        view = instance->view;
        return true;
    }
    static inline FakeCapture* instance = nullptr;
    EngineComponent* component = nullptr;
    ShadowCaptureView view;
};

class GeneratorGLTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        instancingComponentsRegister();
        instancingSetTransformedBindingsReader(&FakeTransformed::read);
        instancingSetShadowCaptureReader(&FakeCapture::read);
    }
    void TearDown() override
    {
        instancingSetTransformedBindingsReader(nullptr);
        instancingSetShadowCaptureReader(nullptr);
        DeferredTest::TearDown();
    }
    template <class T>
    T* make(int32_t type, const std::string& name)
    {
        return static_cast<T*>(project.adopt(ComponentTypeTable[type].factory(name)));
    }
    static Cvar* parameter(EngineComponent* component, const std::string& name)
    {
        Cvar* cvar = CvarTreeNode::FindCvar(name, component->GetParameterTree());
        EXPECT_NE(cvar, nullptr) << name;
        return cvar;
    }
    // A light generator of `replicas` reading a capture component whose
    // light is directional, 20 x 10 wide and high, near 0 and far 100.
    struct Lit {
        instancinglightfx* generator;
        EngineComponent* capture;
        Light* light;
    };
    Lit litGenerator(float replicas)
    {
        auto* generator = make<instancinglightfx>(kLight, "Lit");
        auto* capture = project.adopt(new SourceComponent(7, {}));
        LinkProject::link(generator->FindInput("fx_ent"), capture->out->id);
        parameter(generator, "replicas")->value[0] = replicas;
        Light* light = entCreateLightDirectional(20.0f, 10.0f, true, 16, 16);
        entLightSetNearFar(*light, 0.0f, 100.0f);
        entSetupTransformation(*light);
        return {generator, capture, light};
    }

    // Update, then its step; answers the step's dependencies.
    static std::vector<RenderItemDependency> step(EngineComponent* generator)
    {
        RenderList list;
        generator->Update(list, Timestep{});
        EXPECT_EQ(list.functions.size(), 1u);
        EXPECT_TRUE(list.items.empty());
        list.functions.at(0).callback(nullptr, Timestep{});
        return list.functions.at(0).dependencies;
    }

    LinkProject project;
};

}  // namespace

TEST_F(GeneratorGLTest, GeometryGeneratorScattersOverTheSourceSurfaces)
{
    auto* generator = make<instancinggeometryfx>(kGeometry, "Scatter");
    EXPECT_EQ(generator->Instances()->capacity, 1000u);
    auto* source = project.adopt(new SourceComponent(1, {17, 18}));

    // Without a source: no dependency, nothing generated.
    EXPECT_TRUE(step(generator).empty());
    EXPECT_EQ(generator->LastGeneration().groups, 0u);

    InputPin* fxEnt = generator->FindInput("fx_ent");
    LinkProject::link(fxEnt, source->out->id);
    parameter(generator, "surface distance")->value[0] = 0.5f;
    parameter(generator, "Scale")->SetVec3({2.0f, 3.0f, 4.0f});
    const std::vector<RenderItemDependency> dependencies = step(generator);
    ASSERT_EQ(dependencies.size(), 1u);
    EXPECT_EQ(dependencies[0].owner, source);
    EXPECT_EQ(dependencies[0].pass, Renderer::Geometry);

    const uint8_t* block = generator->LastGeneration().block;
    EXPECT_EQ(wordAt<int32_t>(block, 0), 50);
    EXPECT_EQ(wordAt<uint32_t>(block, 4), 17u);
    EXPECT_EQ(wordAt<uint32_t>(block, 8), 2u);
    EXPECT_EQ(wordAt<float>(block, 12), 0.5f);
    EXPECT_EQ(wordAt<float>(block, 20), 3.0f);
    EXPECT_EQ(wordAt<int32_t>(block, 28), 0);
    // Nothing to sample yet: the shared buffers are not offered, and no
    // instance is drawn.
    EXPECT_EQ(generator->LastGeneration().groups, 0u);
    EXPECT_EQ(readBack<int32_t>(generator->Instances()->paramsBuffer, 4)[3], 0);

    FakeTransformed transformed;
    step(generator);
    EXPECT_EQ(generator->Instances()->count, 1000u);
    EXPECT_EQ(generator->LastGeneration().groups, 16u);
    // The program tells the renderers to draw every instance.
    EXPECT_EQ(readBack<int32_t>(generator->Instances()->paramsBuffer, 4)[3], 1000);
    const std::vector<float> rows = readBack<float>(generator->Instances()->transforms, 1000 * 12);
    for (size_t i = 0; i < 1000; i += 37) {
        SCOPED_TRACE(i);
        const float* m = &rows[i * 12];
        // On the triangle x, z >= 0, x + z <= 2, lifted by 0.5 along +y.
        EXPECT_GE(m[3], -1e-5f);
        EXPECT_GE(m[11], -1e-5f);
        EXPECT_LE(m[3] + m[11], 2.0f + 1e-5f);
        EXPECT_NEAR(m[7], 0.5f, 1e-5f);
        // The y axis along the normal, scaled by 3.
        EXPECT_NEAR(m[5], 3.0f, 1e-5f);
    }
}

// Without a source nothing is generated, but the modifiers still run over
// the instances.
TEST_F(GeneratorGLTest, GeometryGeneratorWithoutSourceStillRunsItsModifiers)
{
    auto* generator = make<instancinggeometryfx>(kGeometry, "Alone");
    parameter(generator, "replicas")->value[0] = 3.0f;
    ModifierInjection record("instancemodifier/test", "\n\tinstance.hash = id + 40u;\n", "", nullptr);
    record.pinType = PinType::InstanceModifier;
    LinkProject::link(generator->FindInput("im"), project.source("modifier")->offer(PinType::InstanceModifier, &record));
    EXPECT_TRUE(step(generator).empty());
    EXPECT_EQ(generator->LastGeneration().groups, 0u);
    EXPECT_EQ(readBack<uint32_t>(generator->Instances()->hashes, 3), (std::vector<uint32_t>{40, 41, 42}));
}

// A modifier linked to "im" tells every consumer of "inst".
TEST_F(GeneratorGLTest, ModifierLinkTellsTheConsumersOfTheInstances)
{
    struct Consumer : PayloadSource {
        using PayloadSource::PayloadSource;
        void OnInputChanged(int32_t pinId) override { heard.push_back(pinId); }
        std::vector<int32_t> heard;
    };
    for (int32_t type : {kGeometry, kLight}) {
        SCOPED_TRACE(type);
        EngineComponent* generator = make<EngineComponent>(type, "Told" + std::to_string(type));
        auto* consumer = project.adopt(new Consumer("renderer"));
        InputPin* inst = consumer->AddInput("inst", {PinType::Instances}, false);
        LinkProject::link(inst, generator->outputs.at(0)->id);
        ASSERT_EQ(generator->outputs.at(0)->name, "inst");
        InputPin* im = generator->FindInput("im");
        ModifierInjection record;
        record.pinType = PinType::InstanceModifier;
        LinkProject::link(im, project.source("modifier")->offer(PinType::InstanceModifier, &record));
        generator->OnInputConnected(im->id);
        EXPECT_EQ(consumer->heard, std::vector<int32_t>{inst->id});
    }
}

// The geometry generator keeps "replicas" within 0 .. 1048576 without a
// word; the light generator takes it as it is, within what the driver can
// generate and draw, and says once when it lowers a value.
TEST_F(GeneratorGLTest, GeneratorCountsFromHostileValues)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const uint32_t most = instanceBuffersDriverMaxCount();
    ASSERT_GT(most, kInstanceMaxCount);
    ASSERT_LE(most, kInstanceCountLimit);
    // The most is what one dispatch covers and what one storage block binds
    // once the set has grown to hold it; one more would break either (unless
    // the capacity's own limit was reached).
    GLint groups = 0;
    glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, 0, &groups);
    GLint64 block = 0;
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &block);
    const auto fits = [&](uint32_t count) {
        return (uint64_t(count) + 63) / 64 <= uint64_t(groups) &&
               uint64_t(instanceBuffersGrownCapacity(0, count)) * kInstanceTransformBytes <= uint64_t(block);
    };
    EXPECT_TRUE(fits(most));
    EXPECT_TRUE(most == kInstanceCountLimit || !fits(most + 1));
    struct Case {
        int32_t type;
        float replicas;
        uint32_t count;
        bool warned;
    };
    const std::vector<Case> cases = {
        {kGeometry, -5.0f, 0, false},
        {kGeometry, nan, 0, false},
        {kGeometry, 100.0f, 100, false},
        {kGeometry, 2e6f, kInstanceMaxCount, false},
        {kGeometry, 2e9f, kInstanceMaxCount, false},
        {kGeometry, 1e30f, kInstanceMaxCount, false},
        {kLight, -5.0f, 0, false},
        {kLight, nan, 0, false},
        {kLight, 100.0f, 100, false},
        {kLight, 2e6f, std::min(2000000u, most), most < 2000000u},
        {kLight, 2e9f, most, true},
        {kLight, 2e9f, most, false},  // said once for the value
        {kLight, 1e30f, most, true},
        {kLight, 100.0f, 100, false},
        {kLight, 2e9f, most, true},
    };
    std::map<int32_t, InstanceGeneratorComponent*> generators;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << ": " << c.replicas);
        InstanceGeneratorComponent*& generator = generators[c.type];
        if (!generator)
            generator = make<InstanceGeneratorComponent>(c.type, "Hostile" + std::to_string(c.type));
        parameter(generator, "replicas")->value[0] = c.replicas;
        LogCapture log;
        step(generator);
        EXPECT_EQ(generator->Instances()->count, c.count);
        EXPECT_GE(generator->Instances()->capacity, c.count);
        EXPECT_EQ(log.contains("Instance count"), c.warned) << log.dump();
        if (c.warned) {
            EXPECT_TRUE(log.contains("lowered to " + std::to_string(c.count))) << log.dump();
        }
        // Capacity and the count the renderers draw: the light generator's
        // replicas; none from the geometry generator, whose program (not
        // run without a source) sets it.
        const std::vector<int32_t> params = readBack<int32_t>(generator->Instances()->paramsBuffer, 4);
        EXPECT_EQ(params[0], int32_t(c.count));
        EXPECT_EQ(params[3], c.type == kLight ? int32_t(c.count) : 0);
        if (c.type == kLight) {
            EXPECT_EQ(wordAt<int32_t>(static_cast<instancinglightfx*>(generator)->ParamsBuffer()->cpu, 208),
                      int32_t(c.count));
        }
    }
}

TEST_F(GeneratorGLTest, LightGeneratorWithoutACaptureDrawsItsInstancesWithoutDispatch)
{
    auto* generator = make<instancinglightfx>(kLight, "Lit");
    auto* other = project.adopt(new SourceComponent(1, {}));
    LinkProject::link(generator->FindInput("fx_ent"), other->out->id);
    // A modifier that would move every instance: it must not run.
    ModifierInjection record("instancemodifier/test", "\n\tinstance.hash = 99u;\n", "", nullptr);
    record.pinType = PinType::InstanceModifier;
    LinkProject::link(generator->FindInput("im"), project.source("modifier")->offer(PinType::InstanceModifier, &record));
    parameter(generator, "replicas")->value[0] = 100.0f;
    step(generator);
    EXPECT_EQ(generator->LastGroups(), 0u);
    EXPECT_EQ(readBack<int32_t>(generator->Instances()->paramsBuffer, 4), (std::vector<int32_t>{100, 3, 0, 100}));
    EXPECT_EQ(wordAt<int32_t>(generator->ParamsBuffer()->cpu, 208), 100);
    EXPECT_EQ(readBack<uint32_t>(generator->Instances()->hashes, 1)[0], 0u);
}

// A directional capture of 20 x 10, far 100, over a depth map at 0.5 and a
// white mask: 100 instances on the plane half-way down the light's depth.
TEST_F(GeneratorGLTest, LightGeneratorPlacesInstancesOnWhatTheLightSees)
{
    const auto [generator, capture, light] = litGenerator(100.0f);
    FakeCapture fake;
    fake.component = capture;
    fake.view.light = light;
    fake.view.world = Matrix::Identity();
    FakeCapture::instance = &fake;

    // No depth map and no mask yet: nothing is read or dispatched.
    step(generator);
    EXPECT_EQ(generator->LastGroups(), 0u);
    const float* st = reinterpret_cast<const float*>(generator->ParamsBuffer()->cpu + 64);
    EXPECT_EQ(std::vector<float>(st, st + 16),
              (std::vector<float>{20, 0, 0, -10, 0, 10, 0, -5, 0, 0, 100, 0, 0, 0, 0, 1}));

    GFXAPI::Texture* depth = GFXAPI::txtCreate("capture depth", GFXAPI::TEXTURE_2D, 16, 16,
                                               GFXAPI::DEPTH_COMPONENT32F);
    GFXAPI::txtClearDepthStencil(depth, 0.5f);
    GFXAPI::Framebuffer* shadow = GFXAPI::fbCreate("capture shadow");
    GFXAPI::fbAttachTexture(shadow, 0, depth);
    light->shadowFramebuffers[0] = shadow;
    step(generator);
    EXPECT_EQ(generator->LastGroups(), 0u);

    fake.view.mask = GFXAPI::txtGetFallbackWhite();
    step(generator);
    EXPECT_EQ(generator->LastGroups(), 2u);
    const std::vector<float> rows = readBack<float>(generator->Instances()->transforms, 100 * 12);
    for (size_t i = 0; i < 100; i += 9) {
        SCOPED_TRACE(i);
        const float* m = &rows[i * 12];
        EXPECT_LE(std::abs(m[3]), 10.0f);
        EXPECT_LE(std::abs(m[7]), 5.0f);
        EXPECT_NEAR(m[11], 50.0f, 1e-3f);
        EXPECT_NEAR(m[0], 1.0f, 1e-5f);
    }

    FakeCapture::instance = nullptr;
    light->shadowFramebuffers[0] = nullptr;
    delete light;
    GFXAPI::txtDestroy(depth);
}

// The program's own reader: a real capture hands its light, its mask and the
// matrix the renderer last handed to the item that places its light (with
// its parents' frames, not the outline's frustum-scaled one); the light
// generator writes that matrix and its translation at 128 and 192. Anything
// else is no source.
TEST_F(GeneratorGLTest, RealCaptureIsReadAsTheLightGeneratorsSource)
{
    instancingComponentsRegister();
    auto* capture = static_cast<shadowmapcapturefx*>(project.adopt(shadowmapcapturefx::create("Capture")));
    capture->position.SetVec3({1.0f, 2.0f, 3.0f});
    capture->OnConfigurationLoaded();
    RenderList list;
    capture->Update(list, Timestep{});
    ASSERT_EQ(list.items.size(), 2u);
    // As the scene hierarchy leaves them under a parent turned and moved.
    Matrix parent;
    Matrix::FromEulerDegrees(parent, 10.0f, 70.0f, -20.0f);
    parent.m[3] = -4.0f;
    parent.m[7] = 5.0f;
    parent.m[11] = 9.0f;
    Matrix handed[2];
    for (size_t i = 0; i < 2; ++i) {
        Matrix::Multiply(list.items[i].matrix, handed[i], parent);
        list.items[i].callback(nullptr, &handed[i], Renderer::Geometry, Timestep{});
    }
    ShadowCaptureView view;
    ASSERT_TRUE(instancingReadShadowCapture(capture, view));
    EXPECT_EQ(view.light, capture->light());
    EXPECT_NE(view.light, nullptr);
    EXPECT_EQ(view.mask, capture->mask());
    const std::vector<float> placing(handed[1].m, handed[1].m + 16);
    EXPECT_EQ(std::vector<float>(view.world.m, view.world.m + 16), placing);

    auto* generator = make<instancinglightfx>(kLight, "OnCapture");
    LinkProject::link(generator->FindInput("fx_ent"), capture->outputs.at(0)->id);
    step(generator);
    const auto* block = reinterpret_cast<const float*>(generator->ParamsBuffer()->cpu);
    EXPECT_EQ(std::vector<float>(block + 32, block + 48), placing);
    EXPECT_EQ(std::vector<float>(block + 48, block + 51), (std::vector<float>{placing[3], placing[7], placing[11]}));
    EXPECT_EQ(std::vector<float>(block, block + 16),
              std::vector<float>(capture->light()->projection.m, capture->light()->projection.m + 16));

    auto* other = project.adopt(new SourceComponent(7, {}));
    EXPECT_FALSE(instancingReadShadowCapture(other, view));
}

// The program's own reader over the real shared buffers: a voxelized plane
// transformed by its primitive's Geometry pass, then 1000 instances land on
// it. Two planes in one frame keep the second one's instances on its own
// surface (its surface number, not 0).
TEST_F(GeneratorGLTest, GeometryGeneratorReadsTheFramesTransformedSurfaces)
{
    static const bool roots = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
    (void)roots;
    ASSERT_TRUE(partitionGeometryProgramsInit());
    instancingComponentsRegister();  // the real readers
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
    const auto* record = static_cast<const ResourceRecord*>(high->outputs.at(0)->payload);
    const Object* object = static_cast<const Object*>(record->object);
    ASSERT_NE(object, nullptr);

    auto* generator = make<instancinggeometryfx>(kGeometry, "OnPlane");
    LinkProject::link(generator->FindInput("fx_ent"), high->entityPin->id);
    parameter(generator, "surface distance")->value[0] = 0.25f;

    // Made as a ray tracer's factory makes it.
    ASSERT_NE(raytraceSharedStateGet(), nullptr);
    // No frame with shared geometry: the reader offers nothing.
    raytraceSharedFrameStart(false);
    step(generator);
    EXPECT_EQ(generator->LastGeneration().groups, 0u);

    raytraceSharedFrameStart(true);
    ASSERT_NE(raytraceCurrentShared, nullptr);
    GFXAPI::gpuPoolsAdvanceFrame();
    materialTableReset();
    Camera camera;
    for (EngineComponent* primitive : {low, high}) {
        RenderList list;
        primitive->Update(list, Timestep{});
        ASSERT_EQ(list.items.size(), 1u);
        list.items[0].callback(&camera, &list.items[0].matrix, Renderer::Geometry, Timestep{});
    }
    ASSERT_EQ(high->GetObjectIds(), std::vector<int32_t>{1});
    step(generator);
    EXPECT_EQ(generator->LastGeneration().groups, 16u);

    const std::vector<float> rows = readBack<float>(generator->Instances()->transforms, 1000 * 12);
    float lowest[2] = {1e30f, 1e30f};
    float highest[2] = {-1e30f, -1e30f};
    for (size_t i = 0; i < 1000; ++i) {
        SCOPED_TRACE(i);
        const float* m = &rows[i * 12];
        const float x = m[3], y = m[7], z = m[11];
        EXPECT_GE(x, object->boundsMin.x - 1e-4f);
        EXPECT_LE(x, object->boundsMax.x + 1e-4f);
        EXPECT_GE(z, object->boundsMin.z - 1e-4f);
        EXPECT_LE(z, object->boundsMax.z + 1e-4f);
        // On the high plane, lifted along its normal.
        EXPECT_NEAR(std::abs(y - 2.0f), 0.25f, 1e-4f);
        EXPECT_NEAR(std::abs(m[5]), 1.0f, 1e-4f);
        lowest[0] = std::min(lowest[0], x);
        lowest[1] = std::min(lowest[1], z);
        highest[0] = std::max(highest[0], x);
        highest[1] = std::max(highest[1], z);
        if (HasFailure())
            break;
    }
    // Spread over the whole plane, not piled on a vertex.
    const float width = object->boundsMax.x - object->boundsMin.x;
    EXPECT_GT(highest[0] - lowest[0], 0.8f * width);
    EXPECT_GT(highest[1] - lowest[1], 0.8f * width);
    raytraceSharedFrameStart(false);
}

namespace {

struct R3 {
    double x, y, z;
};
R3 sub(R3 a, R3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double dot3(R3 a, R3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
R3 cross3(R3 a, R3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
R3 unit3(R3 a)
{
    const double l = std::sqrt(dot3(a, a));
    return {a.x / l, a.y / l, a.z / l};
}

}  // namespace

// A tilted triangle away from the origin, with no vertex normals (the face's
// own, from its winding) or with one leaning normal at every corner: each
// instance stands on the triangle lifted along the normal, its y axis along
// the normal, x and z across it, each scaled by its own factor and in that
// (right-handed) order, and turned about the normal at random. The points
// cover the triangle evenly: a quarter of them near each corner (closer to it
// than the half-way line of the two other sides).
TEST_F(GeneratorGLTest, GeometryGeneratorStandsInstancesOnATiltedSurfaceAlongItsNormal)
{
    auto* generator = make<instancinggeometryfx>(kGeometry, "Tilted");
    auto* source = project.adopt(new SourceComponent(1, {17}));
    LinkProject::link(generator->FindInput("fx_ent"), source->out->id);
    parameter(generator, "replicas")->value[0] = 2000.0f;
    parameter(generator, "surface distance")->value[0] = 0.75f;
    parameter(generator, "Scale")->SetVec3({2.0f, 3.0f, 0.5f});
    const R3 corners[3] = {{1, 2, -1}, {3, 2.5, 0}, {1.5, 4, 1}};
    const R3 face = unit3(cross3(sub(corners[1], corners[0]), sub(corners[2], corners[0])));
    const R3 leaning = unit3({1, 2, 0.5});
    for (const R3 normal : {face, leaning}) {
        SCOPED_TRACE(normal.x);
        FakeTransformed transformed;
        auto* v = reinterpret_cast<float*>(transformed.vertices->cpu);
        for (int k = 0; k < 3; ++k) {
            const float stored[8] = {float(corners[k].x), float(corners[k].y), float(corners[k].z), 1.0f,
                                     normal.x == face.x ? 0.0f : float(normal.x),
                                     normal.x == face.x ? 0.0f : float(normal.y),
                                     normal.x == face.x ? 0.0f : float(normal.z), 0.0f};
            std::memcpy(v + k * 8, stored, sizeof stored);
        }
        GFXAPI::bufUpload(transformed.vertices);
        step(generator);
        ASSERT_EQ(generator->Instances()->count, 2000u);
        const std::vector<float> rows = readBack<float>(generator->Instances()->transforms, 2000 * 12);
        int nearCorner[3] = {};
        double turnMin = 1e9, turnMax = -1e9;
        const R3 reference = unit3(cross3({0, 1, 0}, normal));
        for (size_t i = 0; i < 2000; ++i) {
            SCOPED_TRACE(i);
            const float* m = &rows[i * 12];
            const R3 x{m[0], m[4], m[8]}, y{m[1], m[5], m[9]}, z{m[2], m[6], m[10]};
            const R3 position{m[3], m[7], m[11]};
            EXPECT_NEAR(std::sqrt(dot3(x, x)), 2.0, 1e-4);
            EXPECT_NEAR(std::sqrt(dot3(z, z)), 0.5, 1e-4);
            for (const double c : {y.x - 3 * normal.x, y.y - 3 * normal.y, y.z - 3 * normal.z})
                EXPECT_NEAR(c, 0.0, 1e-4);
            EXPECT_NEAR(dot3(x, normal), 0.0, 1e-4);
            EXPECT_NEAR(dot3(z, normal), 0.0, 1e-4);
            EXPECT_NEAR(dot3(x, z), 0.0, 1e-4);
            // x, y, z right-handed: x cross y along +z.
            EXPECT_GT(dot3(cross3(x, y), z), 0.0);
            // Back down the normal: on the triangle, inside its corners.
            const R3 foot{position.x - 0.75 * normal.x, position.y - 0.75 * normal.y, position.z - 0.75 * normal.z};
            const R3 n = cross3(sub(corners[1], corners[0]), sub(corners[2], corners[0]));
            const double area = dot3(n, n);
            const double b1 = dot3(cross3(sub(foot, corners[0]), sub(corners[2], corners[0])), n) / area;
            const double b2 = dot3(cross3(sub(corners[1], corners[0]), sub(foot, corners[0])), n) / area;
            EXPECT_NEAR(dot3(sub(foot, corners[0]), face), 0.0, 1e-4) << "off the plane";
            EXPECT_GE(b1, -1e-4);
            EXPECT_GE(b2, -1e-4);
            EXPECT_LE(b1 + b2, 1.0 + 1e-4);
            nearCorner[0] += 1.0 - b1 - b2 > 0.5 ? 1 : 0;
            nearCorner[1] += b1 > 0.5 ? 1 : 0;
            nearCorner[2] += b2 > 0.5 ? 1 : 0;
            const double turn = std::atan2(dot3(cross3(reference, unit3(x)), normal), dot3(reference, unit3(x)));
            turnMin = std::min(turnMin, turn);
            turnMax = std::max(turnMax, turn);
            if (HasFailure())
                return;
        }
        EXPECT_GT(turnMax - turnMin, 5.0) << "turned at random about the normal";
        for (int k = 0; k < 3; ++k) {
            EXPECT_GT(nearCorner[k], 400) << k;
            EXPECT_LT(nearCorner[k], 600) << k;
        }
    }
}

// A directional capture turned and moved, over a depth map that slopes with
// u: every instance found lies where the map says, seen from the light (its
// light-space depth is the map's depth at its light-space u, v), and the
// surface distance pulls each one towards the light by exactly that much.
TEST_F(GeneratorGLTest, LightGeneratorUnprojectsTheMapThroughATurnedCapture)
{
    const auto [generator, capture, light] = litGenerator(64.0f);
    FakeCapture fake;
    fake.component = capture;
    fake.view.light = light;
    Matrix::FromEulerDegrees(fake.view.world, 30.0f, -50.0f, 15.0f);
    fake.view.world.m[3] = 4.0f;
    fake.view.world.m[7] = -3.0f;
    fake.view.world.m[11] = 7.0f;
    fake.view.mask = GFXAPI::txtGetFallbackWhite();
    FakeCapture::instance = &fake;

    constexpr int kMap = 64;
    GFXAPI::Texture* depth = GFXAPI::txtCreate("capture depth", GFXAPI::TEXTURE_2D, kMap, kMap,
                                               GFXAPI::DEPTH_COMPONENT32F);
    std::vector<float> depths(size_t(kMap) * kMap);
    for (int y = 0; y < kMap; ++y)
        for (int x = 0; x < kMap; ++x)
            depths[size_t(y) * kMap + size_t(x)] = 0.25f + 0.5f * (float(x) + 0.5f) / float(kMap);
    glTextureSubImage2D(depth->glName, 0, 0, 0, kMap, kMap, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
    GFXAPI::Framebuffer* shadow = GFXAPI::fbCreate("capture shadow");
    GFXAPI::fbAttachTexture(shadow, 0, depth);
    light->shadowFramebuffers[0] = shadow;

    step(generator);
    ASSERT_EQ(generator->LastGroups(), 1u);
    const std::vector<float> onSurface = readBack<float>(generator->Instances()->transforms, 64 * 12);
    parameter(generator, "surface distance")->value[0] = 2.0f;
    step(generator);
    const std::vector<float> lifted = readBack<float>(generator->Instances()->transforms, 64 * 12);
    const float* lightAt = reinterpret_cast<const float*>(generator->ParamsBuffer()->cpu + 192);
    const Matrix& w = fake.view.world;
    int checked = 0;
    for (size_t i = 0; i < 64; ++i) {
        SCOPED_TRACE(i);
        const float* m = &onSurface[i * 12];
        ASSERT_NEAR(m[0], 1.0f, 1e-6f) << "found on the white mask, in range";
        // World to light space by the rigid capture placement's inverse.
        const R3 d{m[3] - w.m[3], m[7] - w.m[7], m[11] - w.m[11]};
        const R3 ls{w.m[0] * d.x + w.m[4] * d.y + w.m[8] * d.z, w.m[1] * d.x + w.m[5] * d.y + w.m[9] * d.z,
                    w.m[2] * d.x + w.m[6] * d.y + w.m[10] * d.z};
        const double u = (ls.x + 10.0) / 20.0, v = (ls.y + 5.0) / 10.0;
        EXPECT_GE(v, -1e-4);
        EXPECT_LE(v, 1.0 + 1e-4);
        if (u > 1.0 / kMap && u < 1.0 - 1.0 / kMap) {
            EXPECT_NEAR(ls.z / 100.0, 0.25 + 0.5 * u, 1e-4);
            ++checked;
        }
        const float* l = &lifted[i * 12];
        const R3 towards = unit3({lightAt[0] - m[3], lightAt[1] - m[7], lightAt[2] - m[11]});
        EXPECT_NEAR(l[3] - m[3], 2.0 * towards.x, 1e-3);
        EXPECT_NEAR(l[7] - m[7], 2.0 * towards.y, 1e-3);
        EXPECT_NEAR(l[11] - m[11], 2.0 * towards.z, 1e-3);
    }
    EXPECT_GT(checked, 40);

    FakeCapture::instance = nullptr;
    light->shadowFramebuffers[0] = nullptr;
    delete light;
    GFXAPI::txtDestroy(depth);
}
