/*
 * Exercises the frame executor on a real GL context: execute_render_item_passes for Deferred,
 * Geometry, Shadowmap and Function entries, and process_graph_frame for a whole frame of graph
 * components. Draw callbacks made by recorder push a Seen record of the GL binding, GFXAPI's
 * current target, the render-state depth, cull mode and camera matrices at the moment they run, so
 * tests can check what the executor set up and that it restored the window after. The fixture
 * makes an 8 by 8 G-buffer set current, swaps a test texture into the particles target, and in
 * TearDown restores each global it changed and checks both stacks are back at their starting
 * depth.
 */
#include "renderer/graph_frame.h"

#include "../graph/evaluation_fixtures.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/texture.h"
#include "engine/data.h"
#include "engine/profiler.h"
#include "graph/graph_evaluation.h"
#include "graph/project.h"
#include "renderer/deferred.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "renderer/raytracer.h"
#include "scene/curve_texture.h"
#include "scene/light.h"
#include "support/bundled_assets.h"
#include "support/gl_fixture.h"
#include "support/log_capture.h"
#include "support/renderer_started.h"

#include <glbinding/gl/gl.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace gl;

namespace {

// Every target is 8 by 8, so readbacks stay at 64 texels.
constexpr int kSize = 8;

// Reads GL's own draw binding, apart from GFXAPI::fbCurrent, so tests can check that the two
// agree.
GLuint boundDrawFramebuffer()
{
    GLint name = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &name);
    return GLuint(name);
}

// What a draw callback saw when it ran.
struct Seen {
    Renderer::Pass pass;
    GLuint framebuffer;
    GFXAPI::Framebuffer* current;
    int stateDepth;
    int32_t cullMode;
    Camera* camera;
    const Matrix* matrix;
    // Element 3 of the camera's view and projection when the callback ran; entryFor writes viewX
    // and -viewX there, which shows whose matrices reached the camera.
    float viewX;
    float projectionX;
};

class GraphFrameTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // The renderer's "deferred_particles" target among the rest.
        const std::string base = dataGetBasePath();
        // The renderer is started once per process against a copy of the bundled assets, and the
        // base path is put back right after.
        dataSetBasePath(bundledAssetsCopy());
        rendererStartOnce();
        dataSetBasePath(base);
        // Each test starts with no evaluation errors counted and the window bound.
        ResetEvaluationErrorCounters();
        GFXAPI::fbCurrent = nullptr;
        GFXAPI::setcurrent(nullptr);
        // The current project, storage and components are globals; they are saved here and
        // restored in TearDown.
        m_previousProject = CurrentProject;
        m_previousStorage = CurrentStorage;
        m_previousComponents = CurrentComponents;
        project = CreateProject("frame");
        MakeProjectCurrent(project);

        // A small set: both entries of each pair are the same texture, so the
        // attachments stay the same whatever the parity.
        deepColor = texture(GFXAPI::RGBA8);
        GFXAPI::Texture* depth = texture(GFXAPI::DEPTH32F_STENCIL8);
        gbuffers.color[0] = gbuffers.color[1] = deepColor;
        gbuffers.depth[0] = gbuffers.depth[1] = depth;
        gbuffers.globalShadows = texture(GFXAPI::RGBA8);
        // The deep target has colour on slot 2 and depth on slot 0; the shadow destination has
        // only the global shadows on slot 2.
        gbuffers.deferredDeep = GFXAPI::fbCreate("deferred_deep");
        GFXAPI::fbAttachTexture(gbuffers.deferredDeep, 2, deepColor);
        GFXAPI::fbAttachTexture(gbuffers.deferredDeep, 0, depth);
        gbuffers.deferredDeepShadow = GFXAPI::fbCreate("deferred_deep_shadow");
        GFXAPI::fbAttachTexture(gbuffers.deferredDeepShadow, 2, gbuffers.globalShadows);
        // deferredInit gives it the blended-particles texture.
        GFXAPI::Framebuffer* particles = deferredParticlesFramebuffer();
        ASSERT_NE(particles, nullptr);
        // Slots 0 and 2 of the process-wide particles target are saved before slot 2 is replaced,
        // because later tests use the same target.
        for (const int slot : {0, 2})
            m_particlesAttachments.push_back(particles->attachments[slot]);
        GFXAPI::fbAttachTexture(particles, 2, particlesColor = texture(GFXAPI::RGBA8));
        // The executor and the frame find the set through this global.
        currentGBufferSet = &gbuffers;
        // The stack depths after SetUp are the baseline TearDown checks against.
        m_stackDepth = GFXAPI::fbStackDepth();
        m_stateDepth = GFXAPI::renderStateDepth();
    }

    void TearDown() override
    {
        // Any push a test leaves unpopped shows up here.
        EXPECT_EQ(GFXAPI::fbStackDepth(), m_stackDepth);
        EXPECT_EQ(GFXAPI::renderStateDepth(), m_stateDepth);
        // Tests allocate components with new and hand them to the project's list, so they are
        // deleted here.
        for (EngineComponent* component : *project->components)
            delete component;
        project->components->clear();
        CurrentProject = m_previousProject;
        CurrentStorage = m_previousStorage;
        CurrentComponents = m_previousComponents;
        currentGBufferSet = nullptr;
        // The process's target gets back what it held: the tests' textures go.
        GFXAPI::Framebuffer* particles = deferredParticlesFramebuffer();
        // Index 0 goes back to slot 0 and index 1 to slot 2, with their old layer and level;
        // nothing is done if the target is gone.
        for (size_t i = 0; particles && i < m_particlesAttachments.size(); ++i) {
            const GFXAPI::FramebufferAttachment& held = m_particlesAttachments[i];
            GFXAPI::fbAttachTexture(particles, i == 0 ? 0 : 2, held.texture, held.layer, held.level);
        }
        GFXAPI::fbCurrent = nullptr;
        GFXAPI::setcurrent(nullptr);
        // Textures are destroyed only after the particles target no longer points at one of them.
        for (GFXAPI::Texture* made : m_textures)
            GFXAPI::txtDestroy(made);
        GLTest::TearDown();
    }

    GFXAPI::Texture* texture(GFXAPI::ImageType type)
    {
        // Each texture is kept for TearDown to destroy.
        m_textures.push_back(GFXAPI::txtCreate("target", GFXAPI::TEXTURE_2D, kSize, kSize, type));
        return m_textures.back();
    }

    // A callback that records what it saw and clears the bound target to `clear`.
    RenderItem::Callback recorder(std::vector<Seen>& seen, std::array<float, 4> clear = {0, 0, 0, 0})
    {
        // seen is captured by reference and must outlive the item; clear is copied. An alpha of
        // zero, the default, means the callback only records.
        return [&seen, clear](Camera* camera, const Matrix* matrix, Renderer::Pass pass, const Timestep&) {
            const GFXAPI::RenderState top = GFXAPI::renderStateTop();
            seen.push_back(Seen{pass, boundDrawFramebuffer(), GFXAPI::fbCurrent, GFXAPI::renderStateDepth(),
                                top.cullMode, camera, matrix, camera ? camera->view.m[3] : 0.0f,
                                camera ? camera->projection.m[3] : 0.0f});
            if (clear[3] > 0.0f) {
                glClearColor(clear[0], clear[1], clear[2], clear[3]);
                glClear(GL_COLOR_BUFFER_BIT);
            }
        };
    }

    // Builds an entry whose view carries viewX in element 3 and whose projection carries its
    // negative there; all other elements keep their defaults.
    static RenderItemPass entryFor(RenderItem& item, Renderer::Pass pass, Camera* camera, float viewX)
    {
        RenderItemPass entry;
        entry.item = &item;
        entry.pass = pass;
        entry.camera = camera;
        entry.view.m[3] = viewX;
        entry.projection.m[3] = -viewX;
        return entry;
    }

    Project* project = nullptr;
    GBufferSet gbuffers;
    GFXAPI::Texture* deepColor = nullptr;
    GFXAPI::Texture* particlesColor = nullptr;
    int m_stackDepth = 0;
    int m_stateDepth = 0;

private:
    Project* m_previousProject = nullptr;
    ResourceManagerStorage* m_previousStorage = nullptr;
    std::vector<EngineComponent*>* m_previousComponents = nullptr;
    std::vector<GFXAPI::Texture*> m_textures;
    std::vector<GFXAPI::FramebufferAttachment> m_particlesAttachments;  // slots 0 and 2
};

// ---- Executor ----

TEST_F(GraphFrameTest, DeferredItemsDrawIntoTheGBufferOrTheParticlesTargetAndGeometryItemsChangeNothing)
{
    // The deep item clears its target red and the particles item green, so readback shows where
    // each drew; geometry only records.
    std::vector<Seen> seen;
    Camera camera;
    RenderItem deep(recorder(seen, {1, 0, 0, 1}), nullptr, Matrix::Identity());
    RenderItem particles(recorder(seen, {0, 1, 0, 1}), nullptr, Matrix::Identity());
    particles.target = RenderItem::TargetParticles;
    RenderItem geometry(recorder(seen), nullptr, Matrix::Identity());
    // Pass kinds the scene player's stages draw themselves: not run here.
    RenderItem other(recorder(seen), nullptr, Matrix::Identity());
    // The Alpha and Raytrace entries share one item whose callback never runs, so seen gets three
    // records.
    const std::vector<RenderItemPass> ordered = {
        entryFor(deep, Renderer::Deferred, &camera, 5.0f),
        entryFor(particles, Renderer::Deferred, &camera, 6.0f),
        entryFor(geometry, Renderer::Geometry, &camera, 7.0f),
        entryFor(other, Renderer::Alpha, &camera, 8.0f),
        entryFor(other, Renderer::Raytrace, &camera, 8.0f),
    };

    execute_render_item_passes(ordered, Timestep{});
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].pass, Renderer::Deferred);
    // The deep item ran with deferredDeep bound both in GL and in GFXAPI, under one pushed render
    // state with front culling.
    EXPECT_EQ(seen[0].framebuffer, gbuffers.deferredDeep->glName);
    EXPECT_EQ(seen[0].current, gbuffers.deferredDeep);
    EXPECT_EQ(seen[0].stateDepth, m_stateDepth + 1);
    EXPECT_EQ(seen[0].cullMode, GFXAPI::CULL_FRONT);
    EXPECT_EQ(seen[0].camera, &camera);
    // The matrix pointer is the item's own member.
    EXPECT_EQ(seen[0].matrix, &deep.matrix);
    // 5 and -5 come from the entry's matrices, set on the shared camera before the call.
    EXPECT_EQ(seen[0].viewX, 5.0f);
    EXPECT_EQ(seen[0].projectionX, -5.0f);

    EXPECT_EQ(seen[1].framebuffer, deferredParticlesFramebuffer()->glName);
    // The particles item drew into the particles target, with its entry's 6.
    EXPECT_EQ(seen[1].viewX, 6.0f);

    // Geometry: the camera is handed over as it is, with the window still bound.
    EXPECT_EQ(seen[2].pass, Renderer::Geometry);
    EXPECT_EQ(seen[2].framebuffer, GFXAPI::fbWindowFramebuffer);
    EXPECT_EQ(seen[2].current, nullptr);
    EXPECT_EQ(seen[2].stateDepth, m_stateDepth);
    // Still 6 rather than the geometry entry's 7: the camera keeps the matrices the particles
    // entry left on it.
    EXPECT_EQ(seen[2].viewX, 6.0f);

    // All 64 texels of each colour texture hold its item's clear, so each item drew only into its
    // own target.
    for (uint32_t texel : readTextureRGBA8(deepColor->glName))
        ASSERT_EQ(texel, rgba(255, 0, 0, 255));
    for (uint32_t texel : readTextureRGBA8(particlesColor->glName))
        ASSERT_EQ(texel, rgba(0, 255, 0, 255));
    // The executor leaves the window bound and nothing current.
    EXPECT_EQ(boundDrawFramebuffer(), GFXAPI::fbWindowFramebuffer);
    EXPECT_EQ(GFXAPI::fbCurrent, nullptr);
}

// Before deferredInit there is no "deferred_particles", and without a set no
// "deferred_deep": a Deferred item then draws nothing instead of into the
// window, and the binding stays. The death-test child runs this test alone,
// in a fresh process where nothing has called deferredInit.
class GraphFrameBeforeStartTest : public GLTest {};

TEST_F(GraphFrameBeforeStartTest, DeferredItemsWithoutTheirTargetDrawNothing)
{
    // The threadsafe style re-runs the test binary in the child for this test alone, so no earlier
    // test has set up the renderer there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child prints what it saw before exiting, so a failing run shows which condition broke;
    // it exits 0 only when there is no particles target, nothing drew and the binding is
    // unchanged, and the output must also show no GL error.
    EXPECT_EXIT(
        {
            int drawn = 0;
            const RenderItem::Callback draw = [&drawn](Camera*, const Matrix*, Renderer::Pass, const Timestep&) {
                glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                ++drawn;
            };
            RenderItem particles(draw, nullptr, Matrix::Identity());
            particles.target = RenderItem::TargetParticles;
            RenderItem deep(draw, nullptr, Matrix::Identity());
            std::vector<RenderItemPass> ordered(2);
            ordered[0].item = &particles;
            ordered[1].item = &deep;
            for (RenderItemPass& entry : ordered)
                entry.pass = Renderer::Deferred;
            currentGBufferSet = nullptr;
            const int depth = GFXAPI::fbStackDepth();
            execute_render_item_passes(ordered, Timestep{});
            const bool kept = depth == GFXAPI::fbStackDepth() && GFXAPI::fbCurrent == nullptr &&
                              boundDrawFramebuffer() == GFXAPI::fbWindowFramebuffer;
            std::fprintf(stderr, "particles target %d, drawn %d, binding kept %d, GL error %d\n",
                         deferredParticlesFramebuffer() != nullptr, drawn, kept, int(glGetError()));
            std::exit(!deferredParticlesFramebuffer() && drawn == 0 && kept ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "particles target 0, drawn 0, binding kept 1, GL error 0");
}

TEST_F(GraphFrameTest, ShadowmapItemsDrawOncePerCascadeOfAShadowCastingLight)
{
    // Each case gives the light's shadow flag, its cascade count and the draws expected.
    struct Case {
        const char* name;
        uint8_t shadowcasting;
        uint32_t cascades;
        size_t draws;
    };
    // A light that casts no shadow or has no cascades draws nothing; nine cascades give four
    // draws.
    const Case cases[] = {
        {"two cascades", 1, 2, 2},
        {"no shadows", 0, 2, 0},
        {"no cascades", 1, 0, 0},
        {"more cascades than framebuffers", 1, 9, 4},
    };
    GFXAPI::Framebuffer* shadowTargets[kMaxShadowCascades];
    // One depth-only framebuffer per cascade slot, each with its own depth texture for TearDown to
    // destroy.
    for (GFXAPI::Framebuffer*& target : shadowTargets) {
        target = GFXAPI::fbCreate("shadow");
        GFXAPI::fbAttachTexture(target, 0, texture(GFXAPI::DEPTH_COMPONENT32F));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Light light;
        light.shadowcasting = c.shadowcasting;
        light.cascadeCount = c.cascades;
        // With no culling on the light, the draws must use that mode, not the front culling of
        // deferred items.
        light.culling = GFXAPI::CULL_NONE;
        for (int i = 0; i < kMaxShadowCascades; ++i)
            light.shadowFramebuffers[i] = shadowTargets[i];
        std::vector<Seen> seen;
        RenderItem caster(recorder(seen), nullptr, Matrix::Identity());

        execute_render_item_passes({entryFor(caster, Renderer::Shadowmap, &light, 3.0f)}, Timestep{});
        ASSERT_EQ(seen.size(), c.draws);
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].pass, Renderer::Shadowmap);
            // Cascade i draws into framebuffer i, in order, with the light as the camera and the
            // entry's matrices on it.
            EXPECT_EQ(seen[i].framebuffer, shadowTargets[i]->glName) << i;
            EXPECT_EQ(seen[i].current, shadowTargets[i]);
            EXPECT_EQ(seen[i].cullMode, GFXAPI::CULL_NONE);
            EXPECT_EQ(seen[i].stateDepth, m_stateDepth + 1);
            EXPECT_EQ(seen[i].camera, &light);
            EXPECT_EQ(seen[i].viewX, 3.0f);
            EXPECT_EQ(seen[i].projectionX, -3.0f);
        }
        // Each case ends with the window bound and the stack at its baseline.
        EXPECT_EQ(boundDrawFramebuffer(), GFXAPI::fbWindowFramebuffer);
        EXPECT_EQ(GFXAPI::fbStackDepth(), m_stackDepth);
    }
}

TEST_F(GraphFrameTest, AShadowCastingLightGetsItsShadowFramebufferWhenFirstDrawn)
{
    // A shadow-casting spot light starts without a framebuffer.
    std::unique_ptr<Light> light(entCreateLightSpot(45.0f, true, kSize, kSize));
    ASSERT_EQ(light->shadowFramebuffers[0], nullptr);
    std::vector<Seen> seen;
    RenderItem caster(recorder(seen), nullptr, Matrix::Identity());

    execute_render_item_passes({entryFor(caster, Renderer::Shadowmap, light.get(), 1.0f)}, Timestep{});
    // The first draw created one framebuffer named shadow with a GL object; the second slot stays
    // empty.
    GFXAPI::Framebuffer* made = light->shadowFramebuffers[0];
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name, "shadow");
    EXPECT_NE(made->glName, 0u);
    EXPECT_EQ(light->shadowFramebuffers[1], nullptr);

    // Kept for the following frames.
    execute_render_item_passes({entryFor(caster, Renderer::Shadowmap, light.get(), 1.0f)}, Timestep{});
    // The second run reuses that framebuffer instead of making another.
    EXPECT_EQ(light->shadowFramebuffers[0], made);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].current, made);
    EXPECT_EQ(seen[1].current, made);
    EXPECT_EQ(seen[1].framebuffer, made->glName);
}

TEST_F(GraphFrameTest, PassEntriesRunWithTheirCameraUnderTheirProfileScope)
{
    Camera camera;
    // The owner's name fx becomes part of the profiler row names.
    EvalComponent owner("fx", nullptr);
    std::vector<Camera*> cameras;
    PassEntry work{[&cameras](Camera* given, const Timestep& timestep) {
                       cameras.push_back(given);
                       EXPECT_EQ(timestep.time, 2.5f);
                   },
                   &owner,
                   {}};
    RenderItemPass entry;
    entry.passEntry = &work;
    entry.pass = Renderer::Function;
    entry.camera = &camera;

    // Ends any earlier frame so the rows collected below come only from this run.
    gpuQueryEndFrame();
    // The same entry twice, with the time of 2.5 checked inside the work.
    execute_render_item_passes({entry, entry}, Timestep{2.5f, 0.0f, 0});
    EXPECT_EQ(cameras, (std::vector<Camera*>{&camera, &camera}));
    uint32_t count = 0;
    const GpuTimingRow* rows = gpuQueryCollect(&count);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        // Rows without a name are skipped.
        if (rows[i].name)
            names.push_back(rows[i].name);
    }
    // The second run under the same name gets the suffix _1.
    EXPECT_EQ(names, (std::vector<std::string>{"FUN:fx:Function", "FUN:fx:Function_1"}));
    // Ends this frame's queries, pairing with the call before the run.
    gpuQueryEndFrame();
}

// ---- The whole frame ----

// Records, from inside the frame, what process_graph_frame set up before
// evaluating, and adds per-frame work that does the same while it runs.
class Probe : public EvalComponent {
public:
    explicit Probe(std::string name) : EvalComponent(std::move(name), nullptr, true) {}

    // Records the frame's globals as Update sees them, then queues work that records the binding
    // when it runs later in the frame.
    void Update(RenderList& list, const Timestep& timestep) override
    {
        EvalComponent::Update(list, timestep);
        materialCount = materialTableCount;
        curveRow = curveTextureNextRow;
        geometry = raytraceCurrentGeometry;
        // -1 marks that no geometry was current.
        geometryCount = geometry ? int64_t(geometry->count) : -1;
        shared = raytraceCurrentShared;
        framebufferInUpdate = boundDrawFramebuffer();
        list.functions.push_back(
            PassEntry{[this](Camera*, const Timestep&) { framebufferInWork = boundDrawFramebuffer(); }, this, {}});
    }

    // Copies of the globals as Update saw them; the two framebuffer fields hold GL names.
    int32_t materialCount = 0;
    int32_t curveRow = 0;
    RaytraceGeometry* geometry = nullptr;
    int64_t geometryCount = 0;
    RaytraceSharedState* shared = nullptr;
    GLuint framebufferInUpdate = 0;
    GLuint framebufferInWork = 0;
};

TEST_F(GraphFrameTest, FrameResetsCountersEvaluatesOrdersDescribesAndRunsIntoTheCurrentSet)
{
    Camera camera;
    // The player runs its RenderBegin stage and draws Deferred items itself; the effect's function
    // depends on the mesh's Deferred draw.
    auto* player = new StagePlayer("player", {Renderer::RenderBegin}, {Renderer::Deferred});
    player->camera = &camera;
    auto* mesh = new EvalComponent("mesh", nullptr, true);
    mesh->emitsItem = true;
    auto* effect = new EvalComponent("fx", nullptr, true);
    effect->emitsFunction = true;
    effect->functionDependencies = {{mesh, Renderer::Deferred}};
    auto* probe = new Probe("probe");
    auto* tracer = new raytracerfx("Raytracer");
    auto* secondTracer = new raytracerfx("Raytracer2");
    for (EngineComponent* component :
         std::initializer_list<EngineComponent*>{player, mesh, effect, probe, tracer, secondTracer})
        project->components->push_back(component);
    // Nonzero values before the frame show that process_graph_frame resets them: the table is left
    // with one entry, and the curve row and the geometry count go to 0.
    tracer->geometry.count = 7;
    materialTableCount = 37;
    curveTextureNextRow = 5;

    LogCapture log;
    process_graph_frame(Timestep{1.0f, 0.02f, 0});
    EXPECT_EQ(probe->materialCount, 1);
    EXPECT_EQ(probe->curveRow, 0);
    // With two ray tracers, the first one's geometry is the current one.
    EXPECT_EQ(probe->geometry, &tracer->geometry);
    EXPECT_EQ(probe->geometryCount, 0);
    // deferredRenderBegin made the set's destination current for the whole frame.
    EXPECT_EQ(probe->framebufferInUpdate, gbuffers.deferredDeepShadow->glName);
    EXPECT_EQ(probe->framebufferInWork, gbuffers.deferredDeepShadow->glName);

    // Only the player's RenderBegin stage runs.
    EXPECT_EQ(player->stagesRun, (std::vector<Renderer::Pass>{Renderer::RenderBegin}));
    EXPECT_EQ(mesh->drawnPasses, (std::vector<Renderer::Pass>{Renderer::Deferred}));
    // The function runs once; in the descriptions it comes after the mesh it depends on.
    EXPECT_EQ(effect->functionRuns, 1);
    // Descriptions in run order, RFI for function entries and RPI for item passes.
    EXPECT_EQ(RenderPassDescriptions, (std::vector<std::string>{
                                          "RFI:player / RenderBegin",
                                          "RPI:mesh / Deferred   0 0 0",
                                          "RFI:fx / Function",
                                          "RPI:Raytracer / Deferred   0 0 0",
                                          "RPI:Raytracer2 / Deferred   0 0 0",
                                          "RFI:probe / Function",
                                      }));
    // After the frame the window is bound again, nothing is current and nothing was logged.
    EXPECT_EQ(boundDrawFramebuffer(), GFXAPI::fbWindowFramebuffer);
    EXPECT_EQ(GFXAPI::fbCurrent, nullptr);
    EXPECT_TRUE(log.lines().empty()) << log.dump();

    // Without a ray tracer nothing may append to the last project's geometry.
    project->components->erase(project->components->end() - 2, project->components->end());
    delete tracer;
    delete secondTracer;
    process_graph_frame(Timestep{});
    EXPECT_EQ(probe->geometry, nullptr);
    EXPECT_EQ(raytraceCurrentGeometry, nullptr);
    // The mesh still drew in the second frame.
    EXPECT_EQ(mesh->drawnPasses.size(), 2u);
}

// The shared transformed geometry is current in the frame of a project that
// holds a ray tracer, in no other: a voxelizer alone reads none.
TEST_F(GraphFrameTest, TheSharedGeometryIsCurrentWhereARaytracerIs)
{
    // The shared record is fetched once; each case checks whether the frame made it current.
    RaytraceSharedState* record = raytraceSharedStateGet();
    ASSERT_NE(record, nullptr);
    struct Case {
        const char* what;
        int32_t typeId;
        bool current;
    };
    const Case cases[] = {
        {"a voxelizer alone", 5, false},
        {"a ray tracer", 4, true},
        {"neither", 36, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds a fresh reader and probe and deletes them at its end, so the cases
        // cannot affect one another.
        auto* reader = new EvalComponent("reader", nullptr, true);
        reader->typeId = c.typeId;
        auto* probe = new Probe("probe");
        project->components->push_back(reader);
        project->components->push_back(probe);
        process_graph_frame(Timestep{});
        // The probe sees the record only in the ray tracer case and null in the others.
        EXPECT_EQ(probe->shared, c.current ? record : nullptr);
        for (EngineComponent* component : *project->components)
            delete component;
        project->components->clear();
    }
}

TEST_F(GraphFrameTest, DestinationThatCannotBeBoundIsReportedAndTheFrameStillRuns)
{
    struct Case {
        const char* name;
        bool withSet;
        const char* error;
        std::vector<Renderer::Pass> drawn;  // without a set the item has no target
    };
    // With a set, the broken destination is named in the error and the mesh still draws its
    // Deferred pass; without one the name is (none) and the mesh has no target.
    const Case cases[] = {
        {"set with a broken destination", true, "Destination framebuffer broken_shadow not valid", {Renderer::Deferred}},
        {"no set", false, "Destination framebuffer (none) not valid", {}},
    };
    // A framebuffer with no attachments, used as the set's destination.
    GFXAPI::Framebuffer* broken = GFXAPI::fbCreate("broken_shadow");
    // A colour texture as the set's depth: the frame's attachments cannot complete it.
    GFXAPI::Texture* notDepth = texture(GFXAPI::RGBA8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty component list.
        project->components->clear();
        auto* mesh = new EvalComponent("mesh", nullptr, true);
        mesh->emitsItem = true;
        auto* effect = new EvalComponent("fx", nullptr, true);
        effect->emitsFunction = true;
        project->components->push_back(new StagePlayer("player", {}, {Renderer::Deferred}));
        project->components->push_back(mesh);
        project->components->push_back(effect);
        // A copy of the fixture's set with the broken destination and a colour texture as depth,
        // so the fixture's own set is left as it was.
        GBufferSet brokenSet = gbuffers;
        brokenSet.deferredDeepShadow = broken;
        brokenSet.depth[0] = brokenSet.depth[1] = notDepth;
        currentGBufferSet = c.withSet ? &brokenSet : nullptr;

        LogCapture log;
        process_graph_frame(Timestep{});
        // The failure is reported once with the expected message, and the log has no framebuffer
        // stack underflow.
        EXPECT_EQ(log.count(std::string("[deferredRenderBegin : ")), 1) << log.dump();
        EXPECT_EQ(log.count(c.error), 1) << log.dump();
        EXPECT_FALSE(log.contains("Framebuffer stack underflow")) << log.dump();
        // The stack ends at its baseline and the effect's function still runs once.
        EXPECT_EQ(GFXAPI::fbStackDepth(), m_stackDepth);
        EXPECT_EQ(mesh->drawnPasses, c.drawn);
        EXPECT_EQ(effect->functionRuns, 1);
        // The fixture's set is made current again before the next case.
        currentGBufferSet = &gbuffers;
        for (EngineComponent* component : *project->components)
            delete component;
        project->components->clear();
    }
}

}  // namespace
