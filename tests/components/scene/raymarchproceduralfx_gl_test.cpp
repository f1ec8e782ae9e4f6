#include "components/scene/raymarchproceduralfx.h"

#include "../../renderer/deferred_fixture.h"
#include "engine/shader.h"
#include "engine/watch.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "scene/light.h"
#include "scene/material.h"
#include "scene_component_fixtures.h"
#include "support/log_capture.h"

#include <string>
#include <vector>

namespace {

constexpr int32_t kSceneGroup = 62;

// A ray-marcher under a group that a root pulls into every frame, its
// Deferred pass drawn into the G-buffer as a scene player has it drawn.
class RaymarchGLTest : public DeferredTest {
protected:
    void SetUp() override
    {
        DeferredTest::SetUp();
        static const bool built = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)built;
        sceneComponentsRegister();
        root = project.adopt(new FrameRoot);
        EngineComponent* group = makeSceneComponent(project, kSceneGroup, "Group");
        march = static_cast<raymarchproceduralfx*>(makeSceneComponent(project, raymarchproceduralfx::kTypeId, "March"));
        LinkProject::link(group->childPin, march->entityPin->id);
        LinkProject::link(root->fx, group->entityPin->id);
        march->OnConfigurationLoaded();
        // A box of side 2 around (0, 0, 6): the template's sphere has radius 0.8 there.
        march->scale.SetVec3({2.0f, 2.0f, 2.0f});
        march->position.SetVec3({0.0f, 0.0f, 6.0f});
    }

    // One frame: evaluation, the material table, the Deferred draws (and the
    // light's Shadowmap draws when given).
    void frame(const Camera& camera, Light* light = nullptr)
    {
        GFXAPI::gpuPoolsAdvanceFrame();
        materialTableReset();
        ASSERT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
        deferredClearTargets();
        deferredSetCamera(camera);
        RenderList list;
        evaluate_project_graph(list, Timestep{});
        materialTableUpload();
        std::vector<RenderItemPass> ordered;
        for (RenderItem& item : list.items) {
            if (item.owner != march)
                continue;
            RenderItemPass entry;
            entry.view = camera.view;
            entry.projection = camera.projection;
            entry.camera = const_cast<Camera*>(&camera);
            entry.item = &item;
            entry.pass = Renderer::Deferred;
            ordered.push_back(entry);
            if (light) {
                entry.view = light->view;
                entry.projection = light->projection;
                entry.camera = light;
                entry.pass = Renderer::Shadowmap;
                ordered.push_back(entry);
            }
        }
        ASSERT_EQ(ordered.size(), light ? 2u : 1u);
        execute_render_item_passes(ordered, Timestep{});
        GFXAPI::fbPop();
    }
    static std::array<float, 4> albedoAt(int x, int y) { return rgbaAt(set()->color[set()->parity], x, y); }
    static float depthAtPixel(int x, int y) { return depthAt(set()->depth[set()->parity], x, y); }

    // The stored depth of a point on the camera's axis at that distance.
    static float depthOfDistance(const Camera& camera, float distance)
    {
        const Matrix& p = camera.projection;
        const float z = p.m[8] * 0.0f + p.m[9] * 0.0f + p.m[10] * distance + p.m[11];
        const float w = p.m[12] * 0.0f + p.m[13] * 0.0f + p.m[14] * distance + p.m[15];
        return z / w;
    }

    LinkProject project;
    FrameRoot* root = nullptr;
    raymarchproceduralfx* march = nullptr;
};

}  // namespace

TEST_F(RaymarchGLTest, TheTemplateWritesTheSpheresAlbedoAndDepth)
{
    ASSERT_NE(march->deferredProgram(), nullptr);
    ASSERT_EQ(march->deferredProgram()->error, 0);
    ASSERT_NE(march->shadowProgram(), nullptr);
    EXPECT_EQ(march->shadowProgram()->error, 0);
    EXPECT_EQ(march->param1.label, "Sphere radius");

    const Camera camera = frontCamera();
    frame(camera);
    const std::array<float, 4> centre = albedoAt(960, 540);
    EXPECT_NEAR(centre[0], 0.5f, 1e-3f);
    EXPECT_NEAR(centre[1], 0.5f, 1e-3f);
    EXPECT_NEAR(centre[2], 0.5f, 1e-3f);
    // The front of the sphere: 6 - 0.8 along the axis.
    EXPECT_NEAR(depthAtPixel(960, 540), depthOfDistance(camera, 5.2f), 2e-4f);

    // Inside the box's outline but beside the sphere: nothing.
    const int beside = 960 + int(0.92f / 5.0f / std::tan(30.0f * 3.14159265f / 180.0f) * 540.0f);
    const std::array<float, 4> empty = albedoAt(beside, 540);
    EXPECT_EQ(empty[0] + empty[1] + empty[2], 0.0f);
    EXPECT_EQ(depthAtPixel(beside, 540), 1.0f);

    // A larger radius through Param1 reaches further towards the camera.
    march->param1.value[0] = 0.45f;
    frame(camera);
    EXPECT_NEAR(depthAtPixel(960, 540), depthOfDistance(camera, 6.0f - 0.9f), 2e-4f);
}

TEST_F(RaymarchGLTest, WithoutOutputDepthTheSurfaceIsDrawnButTheDepthIsLeft)
{
    Cvar& outputDepth = march->outputDepth;
    outputDepth.value[0] = 0.0f;
    march->OnParameterChanged(&outputDepth);
    ASSERT_NE(march->deferredProgram(), nullptr);
    EXPECT_EQ(march->deferredProgram()->defines.count("RAYMARCH_OUTPUT_DEPTH"), 0u);
    const Camera camera = frontCamera();
    frame(camera);
    EXPECT_NEAR(albedoAt(960, 540)[0], 0.5f, 1e-3f);
    EXPECT_EQ(depthAtPixel(960, 540), 1.0f);
}

TEST_F(RaymarchGLTest, ARefusedPathKeepsTheProgramsAndAFailedBuildDrawsNothing)
{
    ShaderProgram* deferred = march->deferredProgram();
    {
        LogCapture log;
        march->path.text = "/tmp/outside.fsh";
        march->OnParameterChanged(&march->path);
        EXPECT_TRUE(log.contains("Raymarcher <March>: shader path </tmp/outside.fsh> refused")) << log.dump();
    }
    EXPECT_EQ(march->deferredProgram(), deferred);
    EXPECT_EQ(march->param1.label, "Sphere radius");

    march->path.text = "shaders/custom/raymarch/missing.fsh";
    march->OnParameterChanged(&march->path);
    ASSERT_NE(march->deferredProgram(), nullptr);
    EXPECT_NE(march->deferredProgram()->error, 0);
    EXPECT_EQ(march->param1.label, "");
    const Camera camera = frontCamera();
    frame(camera);
    const std::array<float, 4> centre = albedoAt(960, 540);
    EXPECT_EQ(centre[0] + centre[1] + centre[2], 0.0f);
}

TEST_F(RaymarchGLTest, HiddenLeavesTheGBufferButStillCastsIntoTheShadowMap)
{
    std::unique_ptr<Light> light(entCreateLightSpot(60.0f, true, 64, 64));
    entLightSetNearFar(*light, 0.5f, 100.0f);
    entSetupTransformation(*light);
    Matrix::RigidInverse(light->world, light->view);
    GFXAPI::Texture* shadow =
        GFXAPI::txtCreate("raymarch shadow", GFXAPI::TEXTURE_2D, 64, 64, GFXAPI::DEPTH_COMPONENT32F);
    GFXAPI::fbAttachTexture(entLightShadowFramebuffer(*light, 0), 0, shadow);

    const Camera camera = frontCamera();
    struct Case {
        float hidden;
        float shadowCast;
        bool inGBuffer;
        bool inShadow;
    };
    for (const Case& c : {Case{0.0f, 1.0f, true, true}, Case{1.0f, 1.0f, false, true}, Case{0.5f, 0.0f, false, false}}) {
        march->hidden.value[0] = c.hidden;
        march->shadowCast.value[0] = c.shadowCast;
        GFXAPI::txtClearDepthStencil(shadow, 1.0f);
        frame(camera, light.get());
        EXPECT_EQ(albedoAt(960, 540)[0] > 0.4f, c.inGBuffer) << c.hidden << " " << c.shadowCast;
        const float depth = depthAt(shadow, 32, 32);
        if (c.inShadow)
            EXPECT_NEAR(depth, depthOfDistance(*light, 5.2f), 1e-3f) << c.hidden;
        else
            EXPECT_EQ(depth, 1.0f) << c.hidden << " " << c.shadowCast;
    }
    GFXAPI::txtDestroy(shadow);
}

TEST_F(RaymarchGLTest, RebuildsLeaveNoWatchOnAReplacedProgram)
{
    // Every watch of a replaced program goes with it, so a later change of
    // the file reloads only the programs in use.
    const size_t watches = resWatchCount();
    for (int i = 0; i < 3; ++i)
        march->Rebuild();
    EXPECT_EQ(resWatchCount(), watches);
    ASSERT_NE(march->deferredProgram(), nullptr);
    EXPECT_EQ(march->deferredProgram()->error, 0);
}
