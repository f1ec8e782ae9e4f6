#include "components/particles/particleemitterprimitivefx.h"
#include "components/particles/particlerendererinstancedfx.h"

#include "graph/graph_evaluation.h"
#include "../scene/scene_component_fixtures.h"
#include "particle_gl_fixture.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "scene/material.h"

#include <cstring>
#include <vector>

namespace {

constexpr float kFrame = 1.0f / 60.0f;

// Container, primitive emitter and instanced renderer, linked as the node
// editor links them; frames evaluate the project and draw the renderer's
// items into the G-buffer as the scene player has them drawn.
class ParticleRenderGLTest : public ParticleGLTest {
protected:
    void SetUp() override
    {
        ParticleGLTest::SetUp();
        static const bool built = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)built;
        container = makeContainer();
        emitter = static_cast<particleemitterprimitivefx*>(make(12, "emitter"));
        renderer = static_cast<ParticleInstancingRenderer*>(make(rendererType, "renderer"));
        link(container, "modifier", emitter, "modifier");
        link(renderer, "particles", container, "particles");
        // A root pulls the renderer into every frame, as a scene player does.
        renderer->AddChildPin();
        renderer->AddEntityPin();
        FrameRoot* root = project.adopt(new FrameRoot);
        LinkProject::link(root->fx, renderer->entityPin->id);
        container->OnConfigurationLoaded();
        emitter->OnConfigurationLoaded();
        parameter(emitter, "position")->SetVec3({0.0f, 0.0f, 6.0f});
    }

    // One frame; answers the particles the emitter asked for.
    int32_t frame(const Camera& camera, Renderer::Pass pass = Renderer::Deferred)
    {
        GFXAPI::gpuPoolsAdvanceFrame();
        materialTableReset();
        EXPECT_TRUE(deferredRenderBegin(set()->deferredDeepShadow));
        deferredClearTargets();
        RenderList list;
        time += kFrame;
        const Timestep timestep{time, kFrame, 0};
        evaluate_project_graph(list, timestep);
        materialTableUpload();
        int32_t pending = 0;
        std::memcpy(&pending, emitter->BlockBytes() + 116, sizeof pending);
        std::vector<RenderItemPass> ordered;
        for (RenderItem& item : list.items) {
            if (item.owner != renderer)
                continue;
            RenderItemPass entry;
            entry.view = camera.view;
            entry.projection = camera.projection;
            entry.camera = const_cast<Camera*>(&camera);
            entry.item = &item;
            entry.pass = pass;
            ordered.push_back(entry);
        }
        execute_render_item_passes(ordered, timestep);
        GFXAPI::fbPop();
        return pending;
    }

    // Texels of the albedo target in a square around the picture's centre
    // whose colour is not black.
    int litTexelsAroundCentre(int half, const GFXAPI::Texture* target = nullptr)
    {
        if (!target)
            target = set()->color[set()->parity];
        const std::vector<float> texels = readRegion<float>(target, 960 - half, 540 - half,
                                                            2 * half, 2 * half, gl::GL_RGBA, gl::GL_FLOAT, 4);
        int lit = 0;
        for (size_t i = 0; i < texels.size(); i += 4)
            lit += texels[i] + texels[i + 1] + texels[i + 2] > 0.0f ? 1 : 0;
        return lit;
    }

    int32_t rendererType = 15;
    particlecontainerfx* container = nullptr;
    particleemitterprimitivefx* emitter = nullptr;
    ParticleInstancingRenderer* renderer = nullptr;
    float time = 1.0f;
};

}  // namespace

TEST_F(ParticleRenderGLTest, EmittedParticlesLiveAndShowAroundTheEmitter)
{
    parameter(emitter, "color")->value[1] = 0.0f;  // magenta
    const Camera camera = frontCamera();
    int32_t emitted = 0;
    for (int i = 0; i < 10; ++i)
        emitted += frame(camera);
    EXPECT_GE(emitted, 80);
    const int alive = aliveCount(container);
    EXPECT_GT(alive, 0);
    EXPECT_LE(alive, emitted);
    EXPECT_EQ(container->DispatchCount(), 10u);
    EXPECT_EQ(renderer->LastInstances(), 235u);  // 30000 slots, every one drawn

    // Every living particle sits in the emitter's unit sphere, in its colour.
    const std::vector<float> p = positions(container);
    const std::vector<float> s = states(container);
    for (size_t i = 0; i < 30000; ++i) {
        if (s[i * 4 + 1] <= 0.0f)
            continue;
        const float dz = p[i * 4 + 2] - 6.0f;
        ASSERT_LE(p[i * 4] * p[i * 4] + p[i * 4 + 1] * p[i * 4 + 1] + dz * dz, 1.0001f) << i;
        ASSERT_EQ(s[i * 4 + 2], 255.0f + 65536.0f * 255.0f) << i;
    }

    const int lit = litTexelsAroundCentre(200);
    EXPECT_GT(lit, 50);
    const std::array<float, 4> corner = rgbaAt(set()->color[set()->parity], 20, 20);
    EXPECT_EQ(corner[0] + corner[1] + corner[2], 0.0f);
}

TEST_F(ParticleRenderGLTest, ASmallPoolLivesToo)
{
    setCapacity(container, 50.0f);
    const Camera camera = frontCamera();
    for (int i = 0; i < 10; ++i)
        frame(camera);
    EXPECT_EQ(aliveCount(container), 50);
    EXPECT_EQ(renderer->LastInstances(), 1u);
    EXPECT_GT(litTexelsAroundCentre(200), 10);
}

TEST_F(ParticleRenderGLTest, DrawsOnlyInTheDeferredAndShadowPasses)
{
    const Camera camera = frontCamera();
    frame(camera, Renderer::Geometry);
    EXPECT_EQ(renderer->DrawCount(), 0u);
    EXPECT_EQ(container->DispatchCount(), 0u);  // nobody drew it: no lifecycle step
    frame(camera, Renderer::Deferred);
    EXPECT_EQ(renderer->DrawCount(), 1u);
    EXPECT_EQ(container->DispatchCount(), 1u);
}

namespace {

class ParticleBlendedGLTest : public ParticleRenderGLTest {
protected:
    void SetUp() override
    {
        rendererType = 16;
        ParticleRenderGLTest::SetUp();
    }
};

}  // namespace

TEST_F(ParticleBlendedGLTest, AddsQuadsIntoTheBlendedTargetWithoutDepth)
{
    const Camera camera = frontCamera();
    const GFXAPI::Texture* blended = deferredTargets().blendedParticles;
    ASSERT_NE(blended, nullptr);
    GFXAPI::txtClearColor(const_cast<GFXAPI::Texture*>(blended), GFXAPI::ClearColor{});
    frame(camera, Renderer::Shadowmap);
    EXPECT_EQ(renderer->DrawCount(), 0u);
    for (int i = 0; i < 5; ++i)
        frame(camera, Renderer::Deferred);
    EXPECT_EQ(renderer->DrawCount(), 5u);
    EXPECT_EQ(renderer->LastInstances(), 235u);
    EXPECT_GT(aliveCount(container), 0);
    EXPECT_GT(litTexelsAroundCentre(200, blended), 50);
    // Nothing went into the G-buffer, and no depth was written.
    EXPECT_EQ(litTexelsAroundCentre(200), 0);
    EXPECT_EQ(depthAt(set()->depth[set()->parity], 960, 540), 1.0f);
}
