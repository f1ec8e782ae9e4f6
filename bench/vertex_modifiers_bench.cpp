// One frame of vertex modifiers: 100 primitives, each linked to a noise and
// a twist modifier (200 modifiers), as a scene player with one shadow-casting
// light calls them: the Geometry, Shadowmap and Deferred passes, so every
// modifier's draw callback runs three times. Measured: the CPU time of those
// callbacks (matrices and fields written into the block, a curve row
// sampled and sent, the block uploaded), per modifier and pass, and the
// modifiers' Update (the render item). The target is under 5 us per modifier
// per pass. Also printed: the curve rows such a frame asks for, against the
// curve texture's 256. Needs a GL context: run under Xvfb without a display.

#include "components/scene/scene_components.h"
#include "engine/api/buffer.h"
#include "engine/data.h"
#include "engine/log.h"
#include "graph/component.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/graph_evaluation.h"
#include "graph/project.h"
#include "renderer/deferred.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "scene/curve_texture.h"
#include "scene/global_resources.h"
#include "support/hidden_gl_context.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRenderers = 100;
constexpr int kModifiersPerRenderer = 2;
constexpr int kPasses = 3;
constexpr int kWarmupFrames = 3;
constexpr int kFrames = 30;
constexpr int32_t kPrimitiveType = 36;
constexpr int32_t kNoiseType = 48;
constexpr int32_t kTwistType = 49;

class BenchRoot : public EngineComponent {
public:
    BenchRoot() : EngineComponent(0, "root"), m_tree("root", nullptr) {}
    CvarTreeNode* GetParameterTree() override { return &m_tree; }
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override
    {
        *position = *rotation = *scale = nullptr;
        return true;
    }
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    bool IsDependencyOnly() override { return false; }

private:
    CvarTreeNode m_tree;
};

double microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

bool isModifier(const EngineComponent* component)
{
    return component->typeId == kNoiseType || component->typeId == kTwistType;
}

}  // namespace

int main()
{
    logSetConsole(false);
    if (!openHiddenGLContext("vertex_modifiers_bench")) {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    dataSetBasePath(DEMOTOOL_SOURCE_DIR "/assets/");
    GFXAPI::gpuPoolsCreate();
    materialsInit();
    deferredInit();
    indirectBuildersInit();
    sceneComponentsRegister();

    Project* project = CreateProject("bench");
    MakeProjectCurrent(project);
    auto* root = new BenchRoot;
    root->AddChildPin();
    project->components->push_back(root);
    for (int i = 0; i < kRenderers; ++i) {
        EngineComponent* primitive = ComponentTypeTable[kPrimitiveType].factory("shape" + std::to_string(i));
        primitive->AddChildPin();
        primitive->AddEntityPin();
        project->components->push_back(primitive);
        root->childPin->connections.push_back(primitive->entityPin->id);
        InputPin* vm = primitive->FindInput("vm");
        for (int32_t type : {kNoiseType, kTwistType}) {
            EngineComponent* modifier =
                ComponentTypeTable[type].factory("modifier" + std::to_string(type) + "_" + std::to_string(i));
            modifier->OnConfigurationLoaded();
            project->components->push_back(modifier);
            vm->connections.push_back(modifier->outputs.at(0)->id);
        }
    }

    std::vector<double> updates;
    std::vector<double> callbacks;
    int32_t rowsAsked = 0;
    for (int frame = 0; frame < kWarmupFrames + kFrames; ++frame) {
        ++FrameCounter;
        GFXAPI::gpuPoolsAdvanceFrame();
        materialTableReset();
        curveTextureNextRow = 0;
        gl::glFinish();

        RenderList list;
        evaluate_project_graph(list, Timestep{});
        std::vector<RenderItem*> items;
        for (RenderItem& item : list.items) {
            if (item.owner && isModifier(item.owner))
                items.push_back(&item);
        }
        if (items.size() != size_t(kRenderers * kModifiersPerRenderer)) {
            std::fprintf(stderr, "expected %d modifier items, got %zu\n", kRenderers * kModifiersPerRenderer,
                         items.size());
            return 1;
        }
        // The modifiers' share of the evaluation: their Update alone.
        const Clock::time_point updateStart = Clock::now();
        RenderList again;
        for (RenderItem* item : items)
            item->owner->Update(again, Timestep{});
        const Clock::time_point updateEnd = Clock::now();

        const Clock::time_point start = Clock::now();
        for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Shadowmap, Renderer::Deferred}) {
            for (RenderItem* item : items)
                item->callback(nullptr, &item->matrix, pass, Timestep{});
        }
        const Clock::time_point end = Clock::now();
        rowsAsked = curveTextureNextRow;
        gl::glFinish();
        if (frame >= kWarmupFrames) {
            updates.push_back(microseconds(updateEnd - updateStart));
            callbacks.push_back(microseconds(end - start));
        }
    }

    auto median = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double modifiers = double(kRenderers) * kModifiersPerRenderer;
    const double perCallback = median(callbacks) / (modifiers * kPasses);
    std::printf("%d renderers x %d modifiers, %d passes (medians of %d frames)\n", kRenderers, kModifiersPerRenderer,
                kPasses, kFrames);
    std::printf("draw callbacks: %.0f us per frame, %.2f us per modifier per pass (target < 5 us)\n",
                median(callbacks), perCallback);
    std::printf("update: %.2f us per modifier per frame\n", median(updates) / modifiers);
    std::printf("curve rows asked for in one frame: %d (the texture has %d; the rest share the last)\n", rowsAsked,
                kCurveTextureRows);
    return 0;
}
