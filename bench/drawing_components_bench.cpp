// One frame of drawing components: 1,000 primitives hung under one root as a
// scene player holds them, each a double-sided plane (two geometry slots)
// drawn in the Deferred and the Shadowmap pass: four draw calls per
// primitive, 4,000 per frame. Measured per frame, on the main thread:
//   update   graph evaluation: every primitive's Update (material records,
//            render item) and the scene hierarchy
//   record   every render item's Deferred and Shadowmap draw: indirect
//            commands built on the GPU, bindings, uniforms, indirect draws,
//            into a 64 x 64 target
// and, of both, the time spent inside GL calls (the driver: on llvmpipe it
// also does the GPU's work, vertex shading and the command builders'
// dispatches included). "own" is the rest: the program's own CPU work. The
// target is under 2 us of it per draw call. Frames alternate: plain frames
// give the times, instrumented frames (GL calls timed through glbinding's
// callbacks, which cost time of their own) give the share inside GL. Needs a
// GL context: run under Xvfb without a display.

#include "bench/graph_draws.h"
#include "bench/support/bench_gl.h"
#include "components/scene/scene_components.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/api/texture.h"
#include "graph/component.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/graph_evaluation.h"
#include "graph/project.h"
#include "renderer/deferred.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "scene/camera.h"
#include "scene/global_resources.h"

#include <glbinding/AbstractFunction.h>
#include <glbinding/callbacks.h>
#include <glbinding/gl/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPrimitives = 1000;
constexpr int kDrawsPerPrimitive = 4;
constexpr int kWarmupFrames = 3;
constexpr int kFrames = 40;  // half of them instrumented
constexpr int32_t kPrimitiveType = 36;
constexpr float kDoublesidedPlaneXZ = 7.0f;

// Time inside GL calls, summed between the before and after callbacks.
struct GLTimer {
    Clock::time_point entered;
    Clock::duration inside{};
    bool counting = false;
};
GLTimer g_glTimer;

double microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

struct Figures {
    double update = 0, updateGL = 0, record = 0, recordGL = 0;
};

}  // namespace

int main()
{
    if (!benchOpenGL("drawing_components_bench"))
        return 1;
    materialsInit();
    deferredInit();
    indirectBuildersInit();
    sceneComponentsRegister();

    Project* project = CreateProject("bench");
    MakeProjectCurrent(project);
    auto* root = new BenchRoot;  // stands in for the scene player, holding the primitives
    project->components->push_back(root);
    for (int i = 0; i < kPrimitives; ++i) {
        EngineComponent* primitive = ComponentTypeTable[kPrimitiveType].factory("plane" + std::to_string(i));
        primitive->AddChildPin();
        primitive->AddEntityPin();
        Cvar* subdivisions = CvarTreeNode::FindCvar("subdivisions 1", primitive->GetParameterTree());
        subdivisions->value[0] = 1.0f;
        Cvar* type = CvarTreeNode::FindCvar("type", primitive->GetParameterTree());
        type->value[0] = kDoublesidedPlaneXZ;
        primitive->OnParameterChanged(type);
        Cvar* position = CvarTreeNode::FindCvar("position", primitive->GetParameterTree());
        position->SetVec3({float(i % 40) - 20.0f, float(i / 40) - 12.0f, 30.0f});
        project->components->push_back(primitive);
        root->childPin->connections.push_back(primitive->entityPin->id);
    }

    GFXAPI::Framebuffer* target = GFXAPI::fbCreate("bench_target");
    GFXAPI::fbAttachTexture(target, 0, GFXAPI::txtCreate("bench depth", GFXAPI::TEXTURE_2D, 64, 64,
                                                         GFXAPI::DEPTH_COMPONENT32F));
    for (int slot = 2; slot < 6; ++slot)
        GFXAPI::fbAttachTexture(target, slot, GFXAPI::txtCreate("bench colour", GFXAPI::TEXTURE_2D, 64, 64,
                                                                GFXAPI::RGBA16F));
    Camera* camera = entCreateDefaultCamera(60.0f);
    camera->aspect = 1.0f;
    camera->nearPlane = 0.5f;
    camera->farPlane = 200.0f;
    entSetupTransformation(*camera);
    Matrix::RigidInverse(camera->world, camera->view);

    glbinding::setBeforeCallback([](const glbinding::FunctionCall&) { g_glTimer.entered = Clock::now(); });
    glbinding::setAfterCallback([](const glbinding::FunctionCall&) {
        if (g_glTimer.counting)
            g_glTimer.inside += Clock::now() - g_glTimer.entered;
    });

    std::vector<Figures> plain;
    std::vector<Figures> instrumented;
    for (int frame = 0; frame < kWarmupFrames + kFrames; ++frame) {
        const bool timeGL = frame % 2 == 1;
        ++FrameCounter;
        GFXAPI::gpuPoolsAdvanceFrame();
        materialTableReset();
        gl::glFinish();
        if (timeGL)
            glbinding::setCallbackMask(glbinding::CallbackMask::Before | glbinding::CallbackMask::After);
        g_glTimer.inside = {};
        g_glTimer.counting = true;

        Figures figures;
        const Clock::time_point start = Clock::now();
        RenderList list;
        evaluate_project_graph(list, Timestep{});
        const Clock::time_point updated = Clock::now();
        figures.update = microseconds(updated - start);
        figures.updateGL = microseconds(g_glTimer.inside);
        g_glTimer.counting = false;
        materialTableUpload();
        g_glTimer.inside = {};
        g_glTimer.counting = true;

        const Clock::time_point recordStart = Clock::now();
        GFXAPI::fbCurrent = target;
        GFXAPI::setcurrent(target);
        GFXAPI::renderStatePush(GFXAPI::RenderState{});
        for (RenderItem& item : list.items) {
            if (!item.callback)
                continue;
            item.callback(camera, &item.matrix, Renderer::Deferred, Timestep{});
            item.callback(camera, &item.matrix, Renderer::Shadowmap, Timestep{});
        }
        GFXAPI::renderStatePop();
        figures.record = microseconds(Clock::now() - recordStart);
        figures.recordGL = microseconds(g_glTimer.inside);
        g_glTimer.counting = false;
        glbinding::setCallbackMask(glbinding::CallbackMask::None);
        gl::glFinish();
        if (frame >= kWarmupFrames)
            (timeGL ? instrumented : plain).push_back(figures);
        const auto drawn = std::count_if(list.items.begin(), list.items.end(),
                                         [root](const RenderItem& item) { return item.owner != root; });
        if (drawn != kPrimitives) {
            std::fprintf(stderr, "expected %d primitives' render items, got %td\n", kPrimitives, drawn);
            return 1;
        }
    }

    auto median = [](std::vector<Figures>& list) {
        std::sort(list.begin(), list.end(),
                  [](const Figures& a, const Figures& b) { return a.update + a.record < b.update + b.record; });
        return list[list.size() / 2];
    };
    const Figures times = median(plain);
    const Figures inside = median(instrumented);
    const double draws = double(kPrimitives) * kDrawsPerPrimitive;
    // The GL time comes from instrumented frames and the whole from plain
    // ones: where the part exceeds the whole, the difference means nothing.
    const bool updateMeasured = inside.updateGL <= times.update;
    const bool recordMeasured = inside.recordGL <= times.record;
    const double ownUpdate = times.update - inside.updateGL;
    const double ownRecord = times.record - inside.recordGL;
    std::printf("%d primitives, %d draw calls per frame (medians of %zu plain and %zu instrumented frames)\n",
                kPrimitives, int(draws), plain.size(), instrumented.size());
    std::printf("update: %.0f us, of it in GL %.0f us\n", times.update, inside.updateGL);
    std::printf("record: %.0f us, of it in GL %.0f us\n", times.record, inside.recordGL);
    std::printf("per draw call: %.2f us in all\n", (times.update + times.record) / draws);
    if (updateMeasured && recordMeasured) {
        std::printf("per draw call: %.2f us own CPU work (update %.2f, record %.2f; target < 2 us)\n",
                    (ownUpdate + ownRecord) / draws, ownUpdate / draws, ownRecord / draws);
    } else {
        std::printf("per draw call: own CPU work could not be measured: the time inside GL (%s) exceeds the "
                    "whole %s in this run; run again on a quieter machine\n",
                    updateMeasured ? "recording" : "update", updateMeasured ? "recording" : "update");
    }
    return 0;
}
