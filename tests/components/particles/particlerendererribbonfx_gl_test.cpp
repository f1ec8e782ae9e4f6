#include "components/particles/particlerendererribbonfx.h"

#include "../scene/scene_component_fixtures.h"
#include "graph/graph_evaluation.h"
#include "particle_gl_fixture.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/modifier_injection.h"
#include "renderer/material_table.h"
#include "scene/material.h"

#include <vector>

namespace {

constexpr float kFrame = 1.0f / 30.0f;

// One particle born at (-1, 0, 6) for a long life, pushed along +x by a
// velocity modifier, drawn by a ribbon renderer.
const char* const kSpawnOne =
    "\n{\n\tif (!prt_is_alive(p.state) && id == 0u)\n\t{\n\t\tp.pos = vec3(-1.0, 0.0, 6.0);\n\t\tp.size = 0.4;\n"
    "\t\tp.state = vec4(0.0, 100.0, 255.0 + 255.0 * 256.0 + 255.0 * 65536.0, 3.0);\n\t}\n}\n";

class RibbonGLTest : public ParticleGLTest {
protected:
    void SetUp() override
    {
        ParticleGLTest::SetUp();
        static const bool built = (materialsCreateRootMaterials(), indirectBuildersInit(), true);
        (void)built;
        container = makeContainer();
        setCapacity(container, 64.0f);
        spawn = modifierInjectionParticle("test/spawn", kSpawnOne, "", nullptr);
        LinkProject::link(container->FindInput("modifier"),
                          project.source("spawner")->offer(PinType::ParticleModifier, &spawn));
        velocity = make(19, "push");
        parameter(velocity, "Velocity")->SetVec3({2.0f, 0.0f, 0.0f});
        link(container, "modifier", velocity, "modifier");
        ribbon = static_cast<particlerendererribbonfx*>(make(17, "ribbon"));
        ribbon->AddChildPin();
        ribbon->AddEntityPin();
        link(ribbon, "particles", container, "particles");
        FrameRoot* root = project.adopt(new FrameRoot);
        LinkProject::link(root->fx, ribbon->entityPin->id);
        container->OnConfigurationLoaded();
        velocity->OnConfigurationLoaded();
        ribbon->OnConfigurationLoaded();
    }

    // One frame: the snapshot in the Geometry pass, then the Deferred draw.
    void frame(const Camera& camera)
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
        std::vector<RenderItemPass> ordered;
        for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Deferred}) {
            for (RenderItem& item : list.items) {
                if (item.owner != ribbon)
                    continue;
                RenderItemPass entry;
                entry.view = camera.view;
                entry.projection = camera.projection;
                entry.camera = const_cast<Camera*>(&camera);
                entry.item = &item;
                entry.pass = pass;
                ordered.push_back(entry);
            }
        }
        execute_render_item_passes(ordered, timestep);
        GFXAPI::fbPop();
    }

    // The longest run of lit albedo texels along the picture's middle row.
    int longestLitRun()
    {
        const std::vector<float> row =
            readRegion<float>(set()->color[set()->parity], 0, 540, 1920, 1, gl::GL_RGBA, gl::GL_FLOAT, 4);
        int best = 0;
        int run = 0;
        for (size_t x = 0; x < 1920; ++x) {
            run = row[x * 4] + row[x * 4 + 1] + row[x * 4 + 2] > 0.0f ? run + 1 : 0;
            best = std::max(best, run);
        }
        return best;
    }

    particlecontainerfx* container = nullptr;
    ModifierInjection spawn;
    EngineComponent* velocity = nullptr;
    particlerendererribbonfx* ribbon = nullptr;
    float time = 1.0f;
};

}  // namespace

TEST_F(RibbonGLTest, LeavesAContinuousTrailBehindTheParticle)
{
    EXPECT_EQ(ribbon->TotalCapacity(), 64);
    EXPECT_EQ(ribbon->Segments(), 16);
    for (float strips : {1.0f, 0.0f}) {
        SCOPED_TRACE(strips);
        parameter(ribbon, "render as strips (debug)")->value[0] = strips;
        ribbon->Rebuild();  // the ring starts over
        const Camera camera = frontCamera();
        for (int i = 0; i < 12; ++i)
            frame(camera);
        EXPECT_EQ(ribbon->Clock().samples, 12);
        // 11 snapshots 2/30 apart: 0.73 units at 6 units away, about 114 texels.
        EXPECT_GT(longestLitRun(), 90);
    }
    EXPECT_EQ(ribbon->IndexCount(), 5760u);
}

TEST_F(RibbonGLTest, SegmentChangesReallocateAndHostileCountsAreClamped)
{
    struct Case {
        float segments;
        int32_t ring;
        uint32_t indices;
    };
    for (const Case& c : {Case{8.0f, 8, 2688u}, Case{0.0f, 1, 0u}, Case{-3.0f, 1, 0u}, Case{100000.0f, 256, 97920u}}) {
        SCOPED_TRACE(c.segments);
        Cvar* segments = parameter(ribbon, "segments");
        segments->value[0] = c.segments;
        ribbon->OnParameterChanged(segments);
        EXPECT_EQ(ribbon->Segments(), c.ring);
        EXPECT_EQ(ribbon->IndexCount(), c.indices);
        EXPECT_EQ(ribbon->Clock().samples, 0);
        const Camera camera = frontCamera();
        frame(camera);  // draws (or not) without a GL error
    }
}
