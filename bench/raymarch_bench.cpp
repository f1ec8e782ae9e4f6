// The ray-marcher's template (a signed-distance sphere, 64 steps) drawn into
// the G-buffer at the render size (1920 x 1080), its proxy box covering a
// quarter of the screen. Processor time of all threads around glFinish, so
// llvmpipe's real cost is measured. Needs a GL context (run under Xvfb without a display).

#include "bench/support/bench_gl.h"
#include "bench/support/bench_scene.h"
#include "bench/support/bench_timing.h"
#include "components/scene/raymarchproceduralfx.h"
#include "components/scene/scene_components.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "graph/component_types.h"
#include "graph/graph_evaluation.h"
#include "renderer/deferred.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/link_fixtures.h"
#include "renderer/material_table.h"
#include "scene/global_resources.h"
#include "scene/material.h"

#include <glbinding/gl/gl.h>

#include <cmath>
#include <cstdio>

using namespace gl;

namespace {


// Evaluated every frame; pulls the linked components in.
class Root : public EngineComponent {
public:
    Root() : EngineComponent(0, "root"), m_tree("root", nullptr)
    {
        fx = AddInput("fx", {PinType::Component, PinType::Object, PinType::Entity}, true);
    }
    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    bool IsDependencyOnly() override { return false; }
    InputPin* fx = nullptr;

private:
    CvarTreeNode m_tree;
};

EngineComponent* makeLinkable(LinkProject& project, int32_t typeId, const char* name)
{
    EngineComponent* component = ComponentTypeTable[typeId].factory(name);
    component->AddChildPin();
    component->AddEntityPin();
    return project.adopt(component);
}

}  // namespace

int main()
{
    const int frames = benchRounds(benchEnvInt("RAYMARCH_BENCH_FRAMES", 5));
    if (!benchOpenGL("raymarch bench"))
        return 1;
    globalResourcesCreate();
    deferredInit();
    materialsInstallDrawServices();
    deferredInstallDrawServices();
    materialsCreateRootMaterials();
    indirectBuildersInit();
    sceneComponentsRegister();
    GBufferSet* set = deferredCreateTargets();
    currentGBufferSet = set;

    Camera camera = benchCamera();

    {
        LinkProject project;
        Root* root = project.adopt(new Root);
        EngineComponent* group = makeLinkable(project, 62, "Group");
        auto* march =
            static_cast<raymarchproceduralfx*>(makeLinkable(project, raymarchproceduralfx::kTypeId, "March"));
        LinkProject::link(group->childPin, march->entityPin->id);
        LinkProject::link(root->fx, group->entityPin->id);
        march->OnConfigurationLoaded();
        // The front face at distance 5.75 spans half the screen's width and height.
        const float halfHeight = 5.75f * std::tan(30.0f * 3.14159265f / 180.0f);
        march->scale.SetVec3({halfHeight * camera.aspect, halfHeight, 0.5f});
        march->position.SetVec3({0.0f, 0.0f, 6.0f});

        double sum = 0.0;
        for (int frame = 0; frame < frames + 1; ++frame) {
            GFXAPI::gpuPoolsAdvanceFrame();
            materialTableReset();
            deferredRenderBegin(set->deferredDeepShadow);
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
                entry.camera = &camera;
                entry.item = &item;
                entry.pass = Renderer::Deferred;
                ordered.push_back(entry);
            }
            const double ms = benchTimeFinished([&] { execute_render_item_passes(ordered, Timestep{}); }).processor;
            GFXAPI::fbPop();
            if (frame > 0)
                sum += ms;
        }
        std::printf("Ray-marcher template (64 steps), proxy over a quarter of 1920 x 1080 (mean of %d frames)\n",
                    frames);
        std::printf("  Deferred draw with glFinish: %.2f ms processor time of all threads\n", sum / frames);
    }
    return 0;
}
