#include "renderer/graph_frame.h"

#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/profiler.h"
#include "graph/component.h"
#include "graph/frame_scratch.h"
#include "graph/graph_evaluation.h"
#include "graph/project.h"
#include "renderer/deferred.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "renderer/raytracer.h"
#include "scene/curve_texture.h"
#include "scene/light.h"

#include <fmt/format.h>

#include <algorithm>

namespace {

constexpr int32_t kRaytracerTypeId = 4;

void runPassEntry(const RenderItemPass& entry, const Timestep& timestep)
{
    const EngineComponent* owner = entry.passEntry->owner;
    const std::string scopeName = fmt::format("FUN:{0}:Function", owner ? owner->name : std::string());
    ProfileScope scope(scopeName.c_str(), true);
    if (entry.passEntry->callback)
        entry.passEntry->callback(entry.camera, timestep);
}

void drawShadowmap(const RenderItemPass& entry, const Timestep& timestep)
{
    GFXAPI::fbPush();
    // The scene player gives every "Shadowmap" entry the light whose maps it draws.
    Camera* camera = entry.camera;
    if (camera && camera->kind == EntityKind::Light) {
        auto* light = static_cast<Light*>(camera);
        if (light->shadowcasting) {
            GFXAPI::RenderState state;
            state.cullMode = light->culling;
            GFXAPI::renderStatePush(state);
            const uint32_t cascades = std::min<uint32_t>(light->cascadeCount, kMaxShadowCascades);
            for (uint32_t cascade = 0; cascade < cascades; ++cascade) {
                GFXAPI::fbCurrent = entLightShadowFramebuffer(*light, cascade);
                GFXAPI::setcurrent(GFXAPI::fbCurrent);
                light->view = entry.view;
                light->projection = entry.projection;
                entry.item->callback(light, &entry.item->matrix, Renderer::Shadowmap, timestep);
            }
            GFXAPI::renderStatePop();
        }
    }
    GFXAPI::fbPop();
}

void drawDeferred(const RenderItemPass& entry, const Timestep& timestep)
{
    GFXAPI::Framebuffer* target = nullptr;
    if (entry.item->target == RenderItem::TargetParticles)
        target = deferredParticlesFramebuffer();
    else if (currentGBufferSet)
        target = currentGBufferSet->deferredDeep;
    // No target (no G-buffer set, or no "deferred_particles" before
    // deferredInit): the draw would land in whatever is bound, the window.
    if (!target)
        return;
    GFXAPI::fbPush();
    GFXAPI::fbCurrent = target;
    GFXAPI::setcurrent(target);
    GFXAPI::renderStatePush(GFXAPI::RenderState{});
    if (entry.camera) {
        entry.camera->view = entry.view;
        entry.camera->projection = entry.projection;
    }
    entry.item->callback(entry.camera, &entry.item->matrix, Renderer::Deferred, timestep);
    GFXAPI::renderStatePop();
    GFXAPI::fbPop();
}

}  // namespace

void execute_render_item_passes(const std::vector<RenderItemPass>& ordered, const Timestep& timestep)
{
    for (const RenderItemPass& entry : ordered) {
        if (entry.passEntry) {
            runPassEntry(entry, timestep);
            continue;
        }
        if (!entry.item || !entry.item->callback)
            continue;
        switch (entry.pass) {
        case Renderer::Shadowmap:
            drawShadowmap(entry, timestep);
            break;
        case Renderer::Deferred:
            drawDeferred(entry, timestep);
            break;
        case Renderer::Geometry:
            entry.item->callback(entry.camera, &entry.item->matrix, Renderer::Geometry, timestep);
            break;
        default:
            break;
        }
    }
}

void process_graph_frame(const Timestep& timestep)
{
    // The first ray tracer's geometry and the shared storage are this frame's;
    // without one nothing may be appended or transformed (a ray tracer of
    // another project or a deleted one must not be written to).
    raytraceCurrentGeometry = nullptr;
    const std::vector<EngineComponent*> tracers = GetComponentsByType(kRaytracerTypeId);
    auto* tracer = tracers.empty() ? nullptr : dynamic_cast<raytracerfx*>(tracers.front());
    if (tracer) {
        raytraceCurrentGeometry = &tracer->geometry;
        tracer->geometry.count = 0;
    }
    raytraceSharedFrameStart(!tracers.empty(), CurrentComponents);
    curveTextureNextRow = 0;
    materialTableReset();

    const bool begun = deferredRenderBegin(currentGBufferSet ? currentGBufferSet->deferredDeepShadow : nullptr);
    deferredClearTargets();

    // The list and the order keep their storage from frame to frame; what
    // the frame put in them is released at its end.
    static FrameScratch<RenderList> keptList;
    static FrameScratch<std::vector<RenderItemPass>> keptOrder;
    FrameScratch<RenderList>::Lease listLease(keptList);
    FrameScratch<std::vector<RenderItemPass>>::Lease orderLease(keptOrder);
    RenderList& list = listLease.get();
    std::vector<RenderItemPass>& ordered = orderLease.get();
    evaluate_project_graph(list, timestep);
    static const std::vector<EngineComponent*> kNoComponents;
    build_render_item_order(ordered, CurrentComponents ? *CurrentComponents : kNoComponents, list);
    describe_render_item_passes(ordered);
    execute_render_item_passes(ordered, timestep);
    ordered.clear();
    list.Clear();

    // A begin that failed has already restored the binding it saved.
    if (begun)
        GFXAPI::fbPop();
}
