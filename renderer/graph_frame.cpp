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
constexpr int32_t kVoxelizerTypeId = 5;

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
    GFXAPI::fbPush();
    GFXAPI::Framebuffer* target = nullptr;
    if (entry.item->target == RenderItem::TargetParticles)
        target = deferredParticlesFramebuffer();
    else if (currentGBufferSet)
        target = currentGBufferSet->deferredDeep;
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

bool projectUsesSharedGeometry(const std::vector<EngineComponent*>& components)
{
    return std::any_of(components.begin(), components.end(), [](const EngineComponent* component) {
        return component->typeId == kRaytracerTypeId || component->typeId == kVoxelizerTypeId;
    });
}

void process_graph_frame(const Timestep& timestep)
{
    // The mesh renderers append to the first ray tracer's geometry; without
    // one nothing may be appended (a ray tracer of another project or a
    // deleted one must not be written to).
    raytraceCurrentGeometry = nullptr;
    for (EngineComponent* component : GetComponentsByType(kRaytracerTypeId)) {
        if (auto* tracer = dynamic_cast<raytracerfx*>(component)) {
            raytraceCurrentGeometry = &tracer->geometry;
            tracer->geometry.count = 0;
        }
        break;
    }
    // The shared transformed geometry, when the ray tracer or a voxelizer reads it.
    raytraceSharedFrameStart(CurrentComponents && projectUsesSharedGeometry(*CurrentComponents), CurrentComponents);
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
