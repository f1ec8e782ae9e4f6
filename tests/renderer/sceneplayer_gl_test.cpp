/*
 * Drives the scene player component inside the deferred fixture's GL context. Each test builds a
 * project of scene players, lights, ray tracers, voxelizers and plain components, and joins them
 * through their pins. The tests then check the pins and parameters a new player declares, which
 * cameras and lights it gathers, and the order of pass entries RegisterPasses emits around render
 * items. They also check what Update and single stage callbacks write into global records and GPU
 * targets. SetUp opens a fresh project scope, add() puts components into its list, and TearDown
 * drops the scope before the fixture's own teardown.
 */
#include "renderer/sceneplayer.h"

#include "deferred_fixture.h"
#include "engine/api/sampler.h"
#include "engine/api/texture_clear.h"
#include "graph/project.h"
#include "graph/scoped_project.h"
#include "renderer/deferred_lights.h"
#include "renderer/graph_frame.h"
#include "renderer/lightcomponent.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "renderer/raytracer.h"
#include "renderer/view_settings.h"
#include "renderer/voxelizer.h"
#include "renderer/wireframe.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene/scene.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// A component that offers a camera on "cmr".
class CameraSource : public EngineComponent {
public:
    // The output's payload is a camera record that points at the member camera. A scene player
    // linked to "cmr" therefore gathers &camera itself, which the camera index test compares
    // against.
    explicit CameraSource(const std::string& name_) : EngineComponent(8, name_), m_tree(name_, nullptr)
    {
        camera.name = name_;
        record.kind = PinType::Camera;
        record.object = &camera;
        AddOutput("cmr", PinType::Camera)->payload = &record;
    }
    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}

    Camera camera;
    ResourceRecord record;

private:
    CvarTreeNode m_tree;
};

// Any other component, for render items with an owner.
class Plain : public EngineComponent {
public:
    // The type id defaults to 1. With type id 5, the player's gathering takes the component for
    // its linked voxelizer, as the ordering test shows.
    explicit Plain(const std::string& name_, int32_t typeId = 1) : EngineComponent(typeId, name_), m_tree(name_, nullptr)
    {
    }
    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}

private:
    CvarTreeNode m_tree;
};

// These are the thirteen stages RegisterPasses emits, in order, when the list has no items. From
// index 3 (ScreenSpaceAmbientOcclusion) onward they are the stages that follow the Deferred
// entries, and the tests slice the array there.
const Renderer::Pass kStages[] = {
    Renderer::RenderBegin,         Renderer::GeometryPartition, Renderer::Voxelization,
    Renderer::ScreenSpaceAmbientOcclusion, Renderer::VoxelLighting, Renderer::Background,
    Renderer::VolumetricFog,       Renderer::VoxelizationDebug, Renderer::Lighting,
    Renderer::RenderEnd,           Renderer::RenderWireframe,   Renderer::Composite,
    Renderer::ShadowmapCleanup,
};

class ScenePlayerTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        // The function-local static runs materialsCreateRootMaterials once per process, on the
        // first test's SetUp, instead of once per test.
        static const bool roots = (materialsCreateRootMaterials(), true);
        (void)roots;
        project = m_scope.emplace("scene-player").project;
    }

    void TearDown() override
    {
        // The components go (freeing the lights they retired) before the GL context.
        m_scope.reset();
        DeferredTest::TearDown();
    }

    template <class T>
    T* add(T* component)
    {
        // Components must be in the project's list for the player's lookups to find them. A tracer
        // added after the player has gathered stays unlinked until OnConfigurationLoaded runs
        // again.
        project->components->push_back(component);
        return component;
    }

    sceneplayerfx* player(const char* name = "Sceneplayer")
    {
        return add(static_cast<sceneplayerfx*>(sceneplayerfx::create(name)));
    }

    lightcomponent* light(const char* name)
    {
        auto* made = add(static_cast<lightcomponent*>(lightcomponent::create(name)));
        // The component is configured as it would be after loading, before any test reads light()
        // or changes its parameters.
        made->OnConfigurationLoaded();
        return made;
    }

    static void link(EngineComponent* target, const char* pin, EngineComponent* source)
    {
        // The link always comes from the source's first output. The input hook is called by hand
        // after ConnectInput, and it is where the scene player gathers again: the gathering test
        // removes its lights the same way through OnInputDisconnected.
        target->ConnectInput(pin, source->outputs.front()->id);
        target->OnInputConnected(target->FindInput(pin)->id);
    }

    // Keeps only the pass kind of each entry, so a whole sequence can be compared with one vector.
    static std::vector<Renderer::Pass> passes(const std::vector<RenderItemPass>& sequence)
    {
        std::vector<Renderer::Pass> out;
        for (const RenderItemPass& entry : sequence)
            out.push_back(entry.pass);
        return out;
    }

    Project* project = nullptr;

private:
    // The scope is optional so that TearDown can reset it while the GL context still exists.
    std::optional<CurrentProjectScope> m_scope;
};

}  // namespace

TEST_F(ScenePlayerTest, ANewScenePlayerDeclaresItsPinsParametersAndRecords)
{
    sceneplayerfx* scene = player();
    EXPECT_EQ(scene->typeId, 0);
    EXPECT_FALSE(scene->IsDependencyOnly());
    ASSERT_EQ(scene->inputs.size(), 2u);
    EXPECT_EQ(scene->inputs[0]->name, "fx");
    // The "fx" input accepts exactly these three type ids, in this order.
    EXPECT_EQ(scene->inputs[0]->acceptedTypes, (std::vector<int32_t>{5, 6, 4}));
    EXPECT_EQ(scene->inputs[1]->name, "cmr");
    std::vector<std::string> outputs;
    for (OutputPin* pin : scene->outputs)
        outputs.push_back(pin->name);
    EXPECT_EQ(outputs, (std::vector<std::string>{"img", "txt depth", "txt tags", "txt color", "txt normal"}));
    // The first output carries the player's image record. That record is hidden, and it is
    // registered under the plain global name because this is the project's only player.
    EXPECT_EQ(scene->outputs[0]->payload, scene->outputImage());
    EXPECT_TRUE(scene->outputImage()->hidden);
    EXPECT_EQ(ResourceManagerStorage::get_by_name_type("Scene Output Color Depth", PinType::ImageBuffer),
              scene->outputImage());
    EXPECT_EQ(ResourceManagerStorage::get_by_name_type("Scene Output Normal", PinType::Texture),
              scene->outputTexture(3));

    CvarTreeNode* tree = scene->GetParameterTree();
    EXPECT_EQ(tree->owner, scene);
    std::vector<std::string> names;
    for (Cvar* cvar : tree->cvars)
        names.push_back(cvar->name);
    // The parameter tree lists these cvars in this exact order, followed by four child branches.
    const std::vector<std::string> expected = {
        "debug_string", "camera_idx", "fov", "near", "far", "time", "ambient", "fill", "fog color", "fog range",
        "fog height", "fog height density", "envmap", "envmap intensity", "shadowsplit", "Screen Space Reflections",
        "SSR Depth Thickness", "SSR Strength", "Screen Space Ambient Occlusion", "SSAO Intensity", "SSAO Bias",
        "SSAO Radius", "VX Occlusion Strength", "VX Illumination Strength", "RT Strength"};
    EXPECT_EQ(names, expected);
    std::vector<std::string> branches;
    for (CvarTreeNode* child : tree->children)
        branches.push_back(child->name);
    EXPECT_EQ(branches, (std::vector<std::string>{"controller", "Volumetric Fog", "TAA", "Transparencies"}));
    // The default far plane lies below its own minimum.
    EXPECT_EQ(scene->farPlane.value[0], 0.1f);
    EXPECT_EQ(scene->farPlane.min, 1.0f);
    // Before any gathering the maximum index is 1. After gathering, it becomes the number of
    // cameras minus one.
    EXPECT_EQ(scene->cameraIndex.max, 1.0f);
    EXPECT_EQ(scene->envmap.text, "env_texture::default");
    EXPECT_TRUE(scene->debugString.labelOnly);
    EXPECT_EQ(scene->ambient.hasAlpha, 0);
    EXPECT_NE(scene->wireframeMaterial(), nullptr);
    // Creating the player also installs its controller on the project and makes the player the
    // global current one. The background program is compiled at that point, with no error.
    EXPECT_EQ(project->cameraController, &scene->controller());
    EXPECT_EQ(currentScenePlayer, scene);
    EXPECT_NE(sceneplayerBackgroundProgram, nullptr);
    EXPECT_EQ(sceneplayerBackgroundProgram->error, 0);
}

TEST_F(ScenePlayerTest, ASecondScenePlayerGetsOutputNamesOfItsOwnAndAWarning)
{
    sceneplayerfx* first = player("First");
    LogCapture log;
    sceneplayerfx* second = player("Second");
    // The warning is logged while the second player is created, which is why the capture starts
    // between the two creations.
    EXPECT_TRUE(log.contains("Scene player <Second>: the project has another scene player")) << log.dump();
    EXPECT_NE(second->outputImage(), first->outputImage());
    // The second player's records get the suffix " (2)", so the lookup by the plain name still
    // finds the first player's image.
    EXPECT_EQ(second->outputImage()->name, "Scene Output Color Depth (2)");
    EXPECT_EQ(second->outputTexture(0)->name, "Scene Output Depth (2)");
    EXPECT_EQ(ResourceManagerStorage::get_by_name_type("Scene Output Color Depth", PinType::ImageBuffer),
              first->outputImage());
}

TEST_F(ScenePlayerTest, StagesComeInPipelineOrderAroundTheItemEntries)
{
    sceneplayerfx* scene = player();
    lightcomponent* keyLight = light("Key");
    lightcomponent* rimLight = light("Rim");
    // The rim light excludes the tag "hero". The key light's text "hero,prop" matches only the
    // single tag "hero,prop" and does not exclude "hero", as the entries below show.
    rimLight->excludedTags.text = "hero";
    rimLight->OnParameterChanged(&rimLight->excludedTags);
    keyLight->excludedTags.text = "hero,prop";
    keyLight->OnParameterChanged(&keyLight->excludedTags);
    link(scene, "fx", keyLight);
    link(scene, "fx", rimLight);
    ASSERT_EQ(scene->scene()->lights.count, 2u);

    // No items: the thirteen stages alone.
    {
        RenderList list;
        std::vector<RenderItemPass> sequence;
        scene->RegisterPasses(list, sequence);
        EXPECT_EQ(passes(sequence), std::vector<Renderer::Pass>(std::begin(kStages), std::end(kStages)));
        for (const RenderItemPass& entry : sequence) {
            EXPECT_NE(entry.passEntry, nullptr);
            EXPECT_EQ(entry.passEntry->owner, scene);
            EXPECT_EQ(entry.camera, scene->scene()->currentCamera);
        }
    }

    auto* raytracer = add(new raytracerfx("Raytracer"));
    // Gathering again finds the ray tracer that was just added to the project.
    scene->OnConfigurationLoaded();
    ASSERT_EQ(scene->linkedRaytracer(), raytracer);
    auto* hero = add(new Plain("Hero"));
    hero->tags = {"hero"};
    auto* both = add(new Plain("Both"));
    both->tags = {"hero,prop"};

    RenderList list;
    const auto noop = [](Camera*, const Matrix*, Renderer::Pass, const Timestep&) {};
    Matrix placed = Matrix::Identity();
    placed.m[3] = 7.0f;
    // Item order is raytracer, key, rim, hero, both. With 13 item entries after RenderBegin, the
    // partition lands at index 14, the voxelization at 15 and the Deferred entries at 16 to 20.
    list.items.emplace_back(noop, raytracer, Matrix::Identity());
    list.items.emplace_back(noop, keyLight, placed);
    list.items.emplace_back(noop, rimLight, Matrix::Identity());
    list.items.emplace_back(noop, hero, Matrix::Identity());
    list.items.emplace_back(noop, both, Matrix::Identity());
    std::vector<RenderItemPass> sequence;
    scene->RegisterPasses(list, sequence);

    // Each item: its "Geometry" entry, then one "Shadowmap" entry per light
    // that does not exclude its owner.
    using P = Renderer::Pass;
    const std::vector<P> itemEntries = {
        P::Geometry, P::Shadowmap, P::Shadowmap,  // ray tracer item
        P::Geometry, P::Shadowmap, P::Shadowmap,  // key light
        P::Geometry, P::Shadowmap, P::Shadowmap,  // rim light
        P::Geometry, P::Shadowmap,                // hero: the rim light excludes it
        P::Geometry, P::Shadowmap,                // "hero,prop" is one tag: only the key light excludes it
    };
    std::vector<P> expected = {P::RenderBegin};
    expected.insert(expected.end(), itemEntries.begin(), itemEntries.end());
    expected.insert(expected.end(), {P::GeometryPartition, P::Voxelization});
    expected.insert(expected.end(), 5, P::Deferred);
    expected.insert(expected.end(), std::begin(kStages) + 3, std::end(kStages));
    EXPECT_EQ(passes(sequence), expected);

    const Light* key = keyLight->light();
    // Hero's entries are Geometry at 10 and Shadowmap at 11. Both's entries are at 12 and 13,
    // where only the rim light casts.
    EXPECT_EQ(sequence[11].camera, key) << "hero's only shadow entry is the key light's";
    EXPECT_EQ(sequence[13].camera, rimLight->light());
    // The light is placed by its component's render item.
    EXPECT_EQ(key->world.m[3], 7.0f);
    // Entry 2 is the key light's shadow entry for the ray tracer's item. Its view undoes the
    // light's translation of 7, and its projection is the light's first cascade matrix.
    EXPECT_EQ(sequence[2].view.m[3], -7.0f);
    EXPECT_EQ(sequence[2].projection.m[0], key->cascadeMatrices[0].m[0]);
    // The ray tracer's item is the last "Deferred" entry.
    EXPECT_EQ(sequence[16].item->owner, keyLight);
    EXPECT_EQ(sequence[20].item->owner, raytracer);
    EXPECT_EQ(sequence[20].camera, scene->scene()->currentCamera);
}

// Every item's "Geometry" and "Shadowmap" entries come before the partition
// and the voxelization, in item order, whatever the item waits for or reads:
// an item reading the voxel grids (waiting for the voxelizer's
// "Voxelization", linked to what does) reads the grids of the frame before,
// and is itself voxelized and traced in this one.
TEST_F(ScenePlayerTest, EveryItemIsDrawnBeforeTheVoxelizationWhateverItWaitsFor)
{
    using P = Renderer::Pass;
    struct Entry {
        P pass;
        std::string owner;
        bool operator==(const Entry&) const = default;
    };
    sceneplayerfx* scene = player();
    lightcomponent* keyLight = light("Key");
    link(scene, "fx", keyLight);
    auto* voxelizer = add(new Plain("Voxelizer", 5));
    scene->OnConfigurationLoaded();
    ASSERT_EQ(scene->linkedVoxelizer(), voxelizer);
    auto* box = add(new Plain("Box"));
    auto* cubes = add(new Plain("Cubes"));
    cubes->AddOutput("inst", PinType::Instances);
    auto* copy = add(new Plain("Copy"));
    copy->AddInput("inst", {PinType::Instances}, false);
    link(copy, "inst", cubes);
    auto* trail = add(new Plain("Trail"));
    // This connects the input directly, without the hook, so nothing is gathered again.
    scene->ConnectInput("fx", cubes->outputs.front()->id);

    for (EngineComponent* waitedFor : std::initializer_list<EngineComponent*>{voxelizer, box, nullptr}) {
        SCOPED_TRACE(waitedFor ? waitedFor->name : "nothing");
        RenderList list;
        const auto noop = [](Camera*, const Matrix*, Renderer::Pass, const Timestep&) {};
        for (EngineComponent* owner : std::initializer_list<EngineComponent*>{scene, keyLight, cubes, box, copy})
            list.items.emplace_back(noop, owner, Matrix::Identity());
        // The Cubes item waits, in turn, on the voxelizer's Voxelization, on Box, and on nothing,
        // while Trail always waits on Copy's Geometry. The expected sequence is the same in all
        // three cases.
        if (waitedFor)
            list.items[2].dependencies.push_back({waitedFor, Renderer::Voxelization});
        list.items.emplace_back(noop, trail, Matrix::Identity()).dependencies.push_back({copy, Renderer::Geometry});
        std::vector<RenderItemPass> sequence;
        scene->RegisterPasses(list, sequence);

        std::vector<Entry> entries;
        for (const RenderItemPass& entry : sequence)
            entries.push_back({entry.pass, entry.item ? entry.item->owner->name : std::string()});
        const char* const owners[] = {"Sceneplayer", "Key", "Cubes", "Box", "Copy", "Trail"};
        std::vector<Entry> expected = {{P::RenderBegin, ""}};
        // There is one light, and it excludes nothing, so every item gets exactly one Shadowmap
        // entry after its Geometry entry.
        for (const char* owner : owners)
            expected.insert(expected.end(), {{P::Geometry, owner}, {P::Shadowmap, owner}});
        expected.insert(expected.end(), {{P::GeometryPartition, ""}, {P::Voxelization, ""}});
        for (const char* owner : owners)
            expected.push_back({P::Deferred, owner});
        for (size_t i = 3; i < std::size(kStages); ++i)
            expected.push_back({kStages[i], ""});
        EXPECT_EQ(entries, expected);
    }
}

TEST_F(ScenePlayerTest, LightsWithoutARenderItemCastNoShadowEntries)
{
    sceneplayerfx* scene = player();
    link(scene, "fx", light("Unplaced"));
    RenderList list;
    list.items.emplace_back([](Camera*, const Matrix*, Renderer::Pass, const Timestep&) {}, scene,
                            Matrix::Identity());
    std::vector<RenderItemPass> sequence;
    scene->RegisterPasses(list, sequence);
    // The unplaced light has no item, so the player's own Geometry entry at 1 is followed directly
    // by the partition.
    EXPECT_EQ(sequence[1].pass, Renderer::Geometry);
    EXPECT_EQ(sequence[2].pass, Renderer::GeometryPartition);
}

TEST_F(ScenePlayerTest, CameraIndexSelectsAmongTheGatheredCameras)
{
    sceneplayerfx* scene = player();
    auto* a = add(new CameraSource("A"));
    auto* b = add(new CameraSource("B"));
    link(scene, "cmr", a);
    link(scene, "cmr", b);
    // The player's own camera comes first, then A and B in link order, so the maximum index is 3 −
    // 1 = 2.
    ASSERT_EQ(scene->scene()->cameras.size(), 3u);
    EXPECT_EQ(scene->cameraIndex.max, 2.0f);
    Camera* own = scene->scene()->cameras[0];

    struct Case {
        float index;
        Camera* selected;
        std::string label;
    };
    // Each index is truncated and then clamped to the range 0 to 2: 1.7 selects A, −3 selects
    // index 0 (the player's own camera), and 9 selects B. The label is "Camera:" followed by the
    // selected camera's name.
    const Case cases[] = {{1.7f, &a->camera, "Camera:A"},
                          {-3.0f, own, "Camera:Camera::Default"},
                          {9.0f, &b->camera, "Camera:B"},
                          {0.0f, own, "Camera:Camera::Default"}};
    scene->fov.value[0] = 33.0f;
    scene->farPlane.value[0] = 77.0f;
    for (const Case& c : cases) {
        scene->cameraIndex.value[0] = c.index;
        RenderList list;
        scene->Update(list, Timestep{});
        EXPECT_EQ(scene->controller().source, c.selected) << c.index;
        EXPECT_EQ(scene->debugString.text, c.label) << c.index;
        // The controller's camera is the one the frame is seen through.
        EXPECT_EQ(scene->scene()->currentCamera, scene->controller().camera) << c.index;
        // Update adds exactly one render item, owned by the player itself.
        ASSERT_EQ(list.items.size(), 1u);
        EXPECT_EQ(list.items[0].owner, scene);
    }
    EXPECT_EQ(own->fov, 33.0f);
    EXPECT_EQ(own->farPlane, 77.0f);
    // Only the scene player's own camera takes its projection settings.
    EXPECT_NE(a->camera.fov, 33.0f);
    EXPECT_NE(b->camera.farPlane, 77.0f);
}

TEST_F(ScenePlayerTest, GatheringFollowsTheLinksAndLightsChangedByEditsAreRegathered)
{
    sceneplayerfx* scene = player();
    lightcomponent* lamp = light("Lamp");
    link(scene, "fx", lamp);
    ASSERT_EQ(scene->scene()->lights.count, 1u);
    EXPECT_EQ(scene->scene()->lights[0], lamp->light());

    lamp->shadowcasting.value[0] = 1.0f;
    // Turning on shadow casting makes the component give a new light. The scene's entry follows
    // it, because lamp->light() is compared again after the change.
    lamp->OnParameterChanged(&lamp->shadowcasting);
    ASSERT_EQ(scene->scene()->lights.count, 1u);
    EXPECT_EQ(scene->scene()->lights[0], lamp->light());
    EXPECT_TRUE(scene->scene()->lights[0]->shadowcasting);
    // The scene gathered the new light, so the old one is gone already.
    EXPECT_EQ(lightRetiredCount(), 0u);

    InputPin* fx = scene->FindInput("fx");
    // The connections are cleared before the hook runs, so the new gathering sees nothing linked.
    fx->connections.clear();
    scene->OnInputDisconnected(fx->id);
    EXPECT_EQ(scene->scene()->lights.count, 0u);
}

TEST_F(ScenePlayerTest, UnlitLightsKeepTheirShadowMapsClearedButLeaveTheLightList)
{
    sceneplayerfx* scene = player();
    lightcomponent* dark = light("Dark");
    dark->shadowcasting.value[0] = 1.0f;
    // Resolution index 0 gives a 512 map, as checked below; the texture cache test uses index 1
    // for 1024.
    dark->shadowmapResolution.value[0] = 0.0f;
    dark->OnParameterChanged(&dark->shadowcasting);
    dark->intensity.value[0] = 0.0f;
    dark->OnParameterChanged(&dark->intensity);
    lightcomponent* lit = light("Lit");
    link(scene, "fx", dark);
    link(scene, "fx", lit);

    RenderList list;
    scene->Update(list, Timestep{});
    // At intensity 0 the light is left out of the deferred light list. Its shadow map is still
    // created and cleared to depth 1.
    ASSERT_EQ(deferredLightList.size(), 1u);
    EXPECT_EQ(deferredLightList[0], lit->light());
    GFXAPI::Framebuffer* shadow = dark->light()->shadowFramebuffers[0];
    ASSERT_NE(shadow, nullptr);
    GFXAPI::Texture* depth = shadow->attachments[0].texture;
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->width, 512u);
    EXPECT_EQ(depthAt(depth, 3, 3), 1.0f);
}

// A linked ray tracer: its record becomes the frame's with counters reset,
// and its "info" row tells the surfaces and the material records.
TEST_F(ScenePlayerTest, ALinkedRaytracerGetsTheFramesRecordAndItsInfoLine)
{
    sceneplayerfx* scene = player();
    auto* raytracer = add(static_cast<raytracerfx*>(raytracerfx::create("Raytracer")));
    ASSERT_NE(raytracer, nullptr);
    ASSERT_NE(raytracer->shared, nullptr);
    scene->OnConfigurationLoaded();
    ASSERT_EQ(scene->linkedRaytracer(), raytracer);
    // The global is cleared first so that the check below sees what Update set, and it is cleared
    // again at the end so no later test holds this tracer's record.
    raytraceCurrentShared = nullptr;
    raytracer->shared->surfaceCount = 5;
    raytracer->shared->surfacesSinceVertices = 2;
    RenderList list;
    scene->Update(list, Timestep{});
    EXPECT_EQ(raytraceCurrentShared, raytracer->shared);
    EXPECT_EQ(raytracer->shared->surfaceCount, 0u);
    EXPECT_EQ(raytracer->shared->surfacesSinceVertices, 0u);
    // With no render items, the entity count reads 0. The material count is whatever the global
    // table holds after the frame.
    EXPECT_EQ(raytracer->info.text, "entities:0 materials:" + std::to_string(materialTableCount));
    raytraceCurrentShared = nullptr;
}

// Gathered, a new scene player has its own camera alone: "camera_idx" ends
// at 0, and the first frame gives that camera the parameters' fov, near and
// far (45, 0.01 and 0.1, whatever the camera was made with).
TEST_F(ScenePlayerTest, ANewScenePlayersFirstFrameGivesItsCameraTheDefaultProjection)
{
    sceneplayerfx* scene = player();
    scene->OnConfigurationLoaded();
    ASSERT_EQ(scene->scene()->cameras.size(), 1u);
    // Only the player's own camera is gathered, so the maximum index is 0.
    EXPECT_EQ(scene->cameraIndex.max, 0.0f);
    Camera* own = scene->scene()->cameras[0];
    EXPECT_NE(own->fov, 45.0f);
    RenderList list;
    scene->Update(list, Timestep{});
    EXPECT_EQ(own->fov, 45.0f);
    EXPECT_EQ(own->nearPlane, 0.01f);
    EXPECT_EQ(own->farPlane, 0.1f);
    EXPECT_EQ(scene->debugString.text, "Camera:Camera::Default");
}

// A ray tracer the scene player has not found (added after its gathering) is
// not linked: the frame's record and its counters stay as they are, and the
// tracer's "info" row is not written.
TEST_F(ScenePlayerTest, WithoutALinkedRaytracerTheRecordIsNotResetAndNoInfoIsWritten)
{
    sceneplayerfx* scene = player();
    scene->OnConfigurationLoaded();
    auto* raytracer = add(static_cast<raytracerfx*>(raytracerfx::create("Raytracer")));
    ASSERT_NE(raytracer, nullptr);
    ASSERT_EQ(scene->linkedRaytracer(), nullptr);
    raytracer->info.text = "untouched";
    // The global is cleared so the check can tell whether Update set it. The counter is restored
    // at the end of the test.
    raytraceCurrentShared = nullptr;
    raytracer->shared->surfaceCount = 5;
    RenderList list;
    scene->Update(list, Timestep{});
    EXPECT_EQ(raytraceCurrentShared, nullptr);
    EXPECT_EQ(raytracer->shared->surfaceCount, 5u);
    EXPECT_EQ(raytracer->info.text, "untouched");
    raytracer->shared->surfaceCount = 0;
}

// Every frame the linked voxelizer gets a material record of its own for its
// debug view: flat, a dim grey albedo and emission, no textures.
TEST_F(ScenePlayerTest, ALinkedVoxelizerGetsItsDebugMaterialRecordEachFrame)
{
    sceneplayerfx* scene = player();
    auto* voxelizer = add(static_cast<voxelizationfx*>(voxelizationfx::create("Voxelizer")));
    ASSERT_NE(voxelizer, nullptr);
    scene->OnConfigurationLoaded();
    ASSERT_EQ(scene->linkedVoxelizer(), voxelizer);
    for (int frame = 0; frame < 2; ++frame) {
        // The table is reset every frame, and one other record is appended, so its index is
        // before. Update then appends the debug record: index before + 1, count before + 2.
        materialTableReset();
        MaterialRecord other;
        other.diffuse[0] = 0.7f;
        const int32_t before = materialTableAppend(other);
        RenderList list;
        scene->Update(list, Timestep{});
        ASSERT_EQ(voxelizer->materialIndex, before + 1) << frame;
        ASSERT_EQ(materialTableCount, before + 2) << frame;
        const MaterialRecord& debug = materialTable[voxelizer->materialIndex];
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(debug.diffuse[c], 0.1f);
            EXPECT_EQ(debug.emissive[c], 0.1f);
            EXPECT_EQ(debug.triplanarScale[c], 1.0f);
        }
        EXPECT_EQ(debug.roughness, 0.0f);
        EXPECT_EQ(debug.emissiveFactor, 1.0f);
        EXPECT_EQ(debug.albedoTexture, nullptr);
        EXPECT_EQ(std::vector<int>({debug.raytrace, debug.voxelize, debug.visible, debug.reflect, debug.reflective,
                                    debug.ssr, debug.doublesided, debug.flat, debug.shadowCast, debug.shadowReceive,
                                    debug.terminateRaytracing, debug.ribbon}),
                  (std::vector<int>{0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0}));
        // What the frame uploads: the flat flag, shadows cast and received.
        EXPECT_EQ(materialPropertiesGPUMake(debug).flags, 0x80u | 0x100u | 0x200u);
    }
}

TEST_F(ScenePlayerTest, BlendModeIsTruncatedAndClamped)
{
    sceneplayerfx* scene = player();
    const float inf = std::numeric_limits<float>::infinity();
    // The value is truncated and then clamped to the range 0 to 2: 1.9 gives 1 and NaN gives 0.
    // Infinities, and ±3e9, which lie outside the int range, still give 2 or 0.
    for (auto [value, mode] : {std::pair{1.0f, 1}, std::pair{7.0f, 2}, std::pair{-4.0f, 0}, std::pair{1.9f, 1},
                               std::pair{std::nanf(""), 0}, std::pair{inf, 2}, std::pair{-inf, 0},
                               std::pair{3e9f, 2}, std::pair{-3e9f, 0}}) {
        scene->blendMode.value[0] = value;
        EXPECT_EQ(scene->compositeInputs().blendMode, mode) << value;
    }
    const CompositeInputs inputs = scene->compositeInputs();
    // These are the defaults for ambient, the new-frame blend factor and the fog strength on a
    // fresh player.
    EXPECT_EQ(inputs.ambient[0], 0.3f);
    EXPECT_EQ(inputs.newFrameBlendFactor, 0.25f);
    EXPECT_EQ(inputs.fogStrength, 0.1f);

    VoxelLightingSettings voxelizer;
    voxelizer.lightFalloff = 3.0f;
    voxelizer.enabled = true;
    // The voxelizer's falloff and enabled flag pass through unchanged. Scattering, trace step and
    // fog come from the player's own settings.
    const VoxelLightingSettings settings = scene->voxelLightingSettings(voxelizer);
    EXPECT_EQ(settings.lightFalloff, 3.0f);
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(settings.scattering, 10.0f);
    EXPECT_EQ(settings.traceStep, 50.0f);
    EXPECT_TRUE(settings.fogEnabled);
}

// The texture cache never shrinks: a shadow map of a size no light uses any
// more stays an entry (the GPU timing window's "Volatile Textures" count
// stays), free for the next light of that size.
TEST_F(ScenePlayerTest, AReplacedLightLeavesItsShadowMapInTheTextureCache)
{
    sceneplayerfx* scene = player();
    lightcomponent* lamp = light("Lamp");
    lamp->shadowmapResolution.value[0] = 1.0f;  // 1024, a size no other test uses
    lamp->shadowcasting.value[0] = 1.0f;
    lamp->OnParameterChanged(&lamp->shadowcasting);
    link(scene, "fx", lamp);

    // One frame's share: the map is taken in Update and handed back by the last stage.
    const auto frame = [&] {
        RenderList list;
        scene->Update(list, Timestep{});
        std::vector<RenderItemPass> sequence;
        scene->RegisterPasses(list, sequence);
        EXPECT_EQ(sequence.back().pass, Renderer::ShadowmapCleanup);
        sequence.back().passEntry->callback(sequence.back().camera, Timestep{});
    };
    frame();
    // The 1024 depth map now has exactly one cache entry.
    ASSERT_EQ(GFXAPI::txtCachedCount(1024, 1024, GFXAPI::DEPTH_COMPONENT32F), 1u);
    const size_t entries = GFXAPI::textureCache.size();
    const GFXAPI::Texture* map = GFXAPI::fbDepthTexture(lamp->light()->shadowFramebuffers[0]);
    ASSERT_NE(map, nullptr);

    lamp->shadowmapResolution.value[0] = 0.0f;
    // Resolution index 0 gives the lamp a 512 light. The retired count stays 0, and the 1024 entry
    // remains in the cache.
    lamp->OnParameterChanged(&lamp->shadowmapResolution);
    frame();
    EXPECT_EQ(lightRetiredCount(), 0u);
    EXPECT_GE(GFXAPI::textureCache.size(), entries);  // a 512 map may join it
    EXPECT_EQ(GFXAPI::txtCachedCount(1024, 1024, GFXAPI::DEPTH_COMPONENT32F), 1u);

    // Back to 1024: the kept map is handed out again.
    lamp->shadowmapResolution.value[0] = 1.0f;
    lamp->OnParameterChanged(&lamp->shadowmapResolution);
    const size_t afterReplacing = GFXAPI::textureCache.size();
    frame();
    // No new entry is made: the cached 1024 map is the very texture the lamp had before.
    EXPECT_EQ(GFXAPI::textureCache.size(), afterReplacing);
    EXPECT_EQ(GFXAPI::fbDepthTexture(lamp->light()->shadowFramebuffers[0]), map);
}

TEST_F(ScenePlayerTest, ASelectedComponentsWireBoxIsDrawnIntoTheWireframeTarget)
{
    sceneplayerfx* scene = player();
    auto* hero = add(new Plain("Hero"));
    hero->selected = 1;
    const DeferredTargets& targets = deferredTargets();

    // Runs the player's stage list alone, as the executor does.
    const auto runStages = [&] {
        RenderList list;
        std::vector<RenderItemPass> sequence;
        scene->RegisterPasses(list, sequence);
        // Only the RenderWireframe entry is kept, so this runs that stage alone.
        std::erase_if(sequence, [](const RenderItemPass& entry) { return entry.pass != Renderer::RenderWireframe; });
        ASSERT_EQ(sequence.size(), 1u);
        execute_render_item_passes(sequence, Timestep{});
    };
    const auto greenTexels = [&] {
        const std::vector<uint8_t> texels = readRegion<uint8_t>(targets.wireframeColor, 0, 0, GFXAPI::kRenderWidth,
                                                                GFXAPI::kRenderHeight, gl::GL_RGBA,
                                                                gl::GL_UNSIGNED_BYTE, 4);
        int count = 0;
        for (size_t i = 0; i < texels.size(); i += 4)
            count += texels[i + 1] > 200 && texels[i] < 120 && texels[i + 3] > 200;
        return count;
    };
    runStages();  // settles the controller's camera

    // A box of side 2 five units in front of the controller's camera.
    const Matrix& eye = scene->controller().camera->world;
    Matrix placed = Matrix::Identity();
    // The position is the camera's translation (m[3], m[7], m[11]) plus five times the column
    // m[2], m[6], m[10] of its world matrix.
    placed.m[3] = eye.m[2] * 5.0f + eye.m[3];
    placed.m[7] = eye.m[6] * 5.0f + eye.m[7];
    placed.m[11] = eye.m[10] * 5.0f + eye.m[11];
    const Vec3 corners[2] = {{-1.0f, -1.0f, -1.0f}, {1.0f, 1.0f, 1.0f}};

    const int32_t savedMode = rendererViewSettings.bboxMode;
    for (const auto& [mode, drawn] : {std::pair{2, true}, std::pair{0, false}}) {
        SCOPED_TRACE(mode);
        // Mode 2 draws the submitted box and mode 0 draws none. The mode is restored and the
        // submissions cleared afterwards so later tests start without them.
        rendererViewSettings.bboxMode = mode;
        wireframeSubmit(*hero, nullptr, placed, placed, corners, WireframeBox);
        runStages();
        if (drawn)
            EXPECT_GT(greenTexels(), 200);
        else
            EXPECT_EQ(greenTexels(), 0);
    }
    rendererViewSettings.bboxMode = savedMode;
    wireframeClear();
}

// Where no surface was drawn the background writes the environment along the
// pixel's view ray, read at level 0, plus the fog colour; surfaces keep
// their albedo. The map's level 1 is white, so a read at another level shows.
TEST_F(ScenePlayerTest, TheBackgroundShowsLevelZeroOfTheEnvironmentAlongTheViewRay)
{
    sceneplayerfx* scene = player();
    // Faces in GL order +X, -X, +Y, -Y, +Z, -Z; texels of 1/8 steps (RGBA8).
    const std::array<std::array<float, 3>, 6> faces = {{{0.5f, 0, 0},
                                                       {0, 0.5f, 0},
                                                       {0, 0, 0.5f},
                                                       {0.25f, 0.25f, 0},
                                                       {0.25f, 0, 0.25f},
                                                       {0, 0.25f, 0.25f}}};
    std::unique_ptr<GFXAPI::Texture, void (*)(GFXAPI::Texture*)> sky(
        GFXAPI::txtCreate("sky", GFXAPI::TEXTURE_CUBE, 4, 4, GFXAPI::RGBA8), GFXAPI::txtDestroy);
    ASSERT_NE(sky, nullptr);
    // The created texture's storage is swapped for a cube with two levels, so level 1 can be
    // filled with white. srgbView is given the same name, so reads through either view see this
    // storage.
    gl::glDeleteTextures(1, &sky->glName);
    gl::glCreateTextures(gl::GL_TEXTURE_CUBE_MAP, 1, &sky->glName);
    sky->srgbView = sky->glName;
    gl::glTextureStorage2D(sky->glName, 2, gl::GL_RGBA8, 4, 4);
    for (int face = 0; face < 6; ++face) {
        const float level0[4] = {faces[size_t(face)][0], faces[size_t(face)][1], faces[size_t(face)][2], 1.0f};
        const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        gl::glClearTexSubImage(sky->glName, 0, 0, 0, face, 4, 4, 1, gl::GL_RGBA, gl::GL_FLOAT, level0);
        gl::glClearTexSubImage(sky->glName, 1, 0, 0, face, 2, 2, 1, gl::GL_RGBA, gl::GL_FLOAT, white);
    }
    ResourceManagerStorage::AddEnvmap(CurrentStorage, "sky", sky.get());
    scene->envmap.text = "sky";
    const float fog[3] = {0.125f, 0.25f, 0.375f};
    std::memcpy(scene->fogColor.value, fog, sizeof fog);

    RenderList list;
    std::vector<RenderItemPass> sequence;
    scene->RegisterPasses(list, sequence);
    std::erase_if(sequence, [](const RenderItemPass& entry) { return entry.pass != Renderer::Background; });
    ASSERT_EQ(sequence.size(), 1u);

    // A camera at the origin looking along +z; one surface texel.
    Camera camera = frontCamera();
    ASSERT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
    deferredClearTargets();
    deferredSetCamera(camera);
    GBufferSet& s = *set();
    const uint32_t p = s.parity;
    const float surface[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    gl::glClearTexSubImage(s.color[p]->glName, 0, 100, 100, 0, 1, 1, 1, gl::GL_RGBA, gl::GL_FLOAT, surface);
    const struct {
        float depth;
        uint32_t stencil;
    } near{0.5f, 0u};
    // Depth 0.5 marks texel (100, 100) as a surface, and the background leaves that texel alone.
    gl::glClearTexSubImage(s.depth[p]->glName, 0, 100, 100, 0, 1, 1, 1, gl::GL_DEPTH_STENCIL,
                           gl::GL_FLOAT_32_UNSIGNED_INT_24_8_REV, &near);
    sequence.front().passEntry->callback(&camera, Timestep{});
    // Within the map's 8-bit rounding.
    const auto showsFace = [&](int x, int y, int face) {
        const std::array<float, 4> shown = rgbaAt(s.color[p], x, y);
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(shown[c], faces[size_t(face)][c] + fog[c], 0.004f) << x << " " << y << " channel " << c;
        EXPECT_EQ(shown[3], 1.0f);
    };
    // The centre looks along +z; the left and right edges (a 60 degree
    // vertical field of view at 16:9) along mostly -x and +x.
    showsFace(960, 540, 4);
    showsFace(0, 540, 1);
    showsFace(1919, 540, 0);
    EXPECT_EQ(rgbaAt(s.color[p], 100, 100), (std::array<float, 4>{0.5f, 0.5f, 0.5f, 1.0f}));
    // Through sampler kind 5 (trilinear, clamp, anisotropy 4).
    EXPECT_EQ(samplerBoundTo(sceneplayerBackgroundProgram, "sEnviromentMap"), GFXAPI::samplerGet(5));
    GFXAPI::fbPop();
}

// Without a voxelizer the voxel lighting and fog stages leave their targets
// at zero, whatever an earlier frame or another project left in the set.
TEST_F(ScenePlayerTest, WithoutAVoxelizerTheVoxelLightAndFogTargetsReadZero)
{
    sceneplayerfx* scene = player();
    ASSERT_EQ(scene->linkedVoxelizer(), nullptr);
    RenderList list;
    std::vector<RenderItemPass> sequence;
    scene->RegisterPasses(list, sequence);
    std::erase_if(sequence, [](const RenderItemPass& entry) {
        return entry.pass != Renderer::VoxelLighting && entry.pass != Renderer::VolumetricFog;
    });
    ASSERT_EQ(sequence.size(), 2u);
    GBufferSet& s = *set();
    const uint32_t p = s.parity;
    // Stale values are written into this frame's targets first, so a stage that skipped its clear
    // would leave them showing.
    const std::array<float, 4> stale = {0.5f, 0.25f, 0.125f, 1.0f};
    for (GFXAPI::Texture* target : {s.voxelLightingTexture[p], s.volumetricFogTexture[p]})
        GFXAPI::txtClearColorMipF(target, GFXAPI::clearColorMake(stale[0], stale[1], stale[2], stale[3]));
    Camera camera = frontCamera();
    for (const RenderItemPass& entry : sequence)
        entry.passEntry->callback(&camera, Timestep{});
    EXPECT_EQ(rgbaAt(s.voxelLightingTexture[p], 7, 5), (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(rgbaAt(s.volumetricFogTexture[p], 7, 5), (std::array<float, 4>{0, 0, 0, 0}));
    // The other pair's entries, the history, are left alone.
    GFXAPI::txtClearColorMipF(s.voxelLightingTexture[1 - p], GFXAPI::clearColorMake(stale[0], stale[1], stale[2], stale[3]));
    for (const RenderItemPass& entry : sequence)
        entry.passEntry->callback(&camera, Timestep{});
    EXPECT_EQ(rgbaAt(s.voxelLightingTexture[1 - p], 7, 5), stale);
    GFXAPI::txtClearColorMipF(s.voxelLightingTexture[1 - p], GFXAPI::ClearColor{});
}
