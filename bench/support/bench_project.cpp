/*
 * Loads projects into the global project state, renders frames through the compositor, and
 * captures draws for lean replay. benchLoadProject registers every component family, makes one
 * named project current, and renders two frames before returning. benchEvaluateProject evaluates
 * the current graph into an ordered list. benchCaptureLeanDraws walks that list, choosing a
 * framebuffer and culling per pass, and makes one lean draw per visible indexed slot, which
 * benchLeanDraw replays. g_time is shared by every rendered frame and advances by 1/60 each time.
 */
#include "bench/support/bench_project.h"

#include "app/compositor.h"
#include "app/project_loading.h"
#include "bench/support/bench_scene.h"
#include "components/instancing/instancing_components.h"
#include "components/particles/particle_components.h"
#include "components/post/post_components.h"
#include "components/scene/scene_components.h"
#include "components/texture/texture_components.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/api/render_state.h"
#include "engine/profiler.h"
#include "engine/timer.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/graph_evaluation.h"
#include "graph/project.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "renderer/sceneplayer.h"
#include "scene/geometry.h"
#include "scene/scene_access_impl.h"
#include "scene/light.h"
#include "scene/object.h"

#include <glbinding/gl/gl.h>

using namespace gl;

#include <cstdio>

namespace {

float g_time = 0.0f;

// Copies the 16 values in the order Matrix stores them.
LeanMatrix leanMatrix(const Matrix& m)
{
    LeanMatrix out;
    for (int i = 0; i < 16; ++i)
        out[size_t(i)] = m.m[i];
    return out;
}

// The object a component draws: the payload of its object output.
const Object* drawnObject(const EngineComponent* component)
{
    // The first object output with a payload wins. The payload is a ResourceRecord whose object is
    // the drawn Object.
    for (const OutputPin* pin : component->outputs) {
        if (pin->type == int32_t(PinType::Object) && pin->payload)
            return static_cast<const Object*>(static_cast<const ResourceRecord*>(pin->payload)->object);
    }
    return nullptr;
}

// Whether the component's switches let it draw in the pass.
bool drawsIn(EngineComponent* component, Renderer::Pass pass)
{
    // A missing switch lets the component draw. The deferred pass draws unless hidden is at least
    // 0.5; other passes draw only when shadow cast is above 0.5.
    const Cvar* hidden = CvarTreeNode::FindCvar("hidden", component->GetParameterTree());
    const Cvar* casts = CvarTreeNode::FindCvar("shadow cast", component->GetParameterTree());
    if (pass == Renderer::Deferred)
        return !hidden || hidden->value[0] < 0.5f;
    return !casts || casts->value[0] > 0.5f;
}

}  // namespace

std::vector<std::string> benchProductionNames()
{
    return {"sample", "sample_dusk", "signal", "occlusion", "particles", "instancing", "models", "raytrace", "voxels"};
}

// Each project is made current as it is created, so the last name given stays current.
void benchLoadProduction(const std::vector<std::string>& names)
{
    sceneLayerAccessInstall();
    sceneComponentsRegister();
    instancingComponentsRegister();
    particleComponentsRegister();
    rendererComponentsRegister();
    GlobalProject = CreateProject("global");
    for (const std::string& name : names) {
        ProjectList.push_back(CreateProject(name));
        MakeProjectCurrent(ProjectList.back());
    }
    deferredInit();
    indirectBuildersInit();
    postComponentsRegister();
    textureComponentsRegister();
    setup_global_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    SetFrameContext(fx_setup_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight));
    timerReset();
}

bool benchLoadProject(const char* name, GlobalDemoContext* context)
{
    deferredInit();
    indirectBuildersInit();
    // Every family the program registers: a project with a type left out
    // would load without its components (and keep a ".skipped" copy).
    sceneComponentsRegister();
    instancingComponentsRegister();
    particleComponentsRegister();
    rendererComponentsRegister();
    postComponentsRegister();
    textureComponentsRegister();
    GlobalProject = CreateProject("global");
    ResetFrameTime();
    Project* project = CreateProject(name);
    // Replaces the whole list with this one project.
    ProjectList = {project};
    MakeProjectCurrent(project);
    setup_global_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    *context = fx_setup_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    // A project counts as loaded only if it brought components.
    if (!CurrentComponents || CurrentComponents->empty()) {
        std::fprintf(stderr, "the project \"%s\" did not load\n", name);
        return false;
    }
    // Two frames are rendered and closed for the profiler before returning, so the caller's first
    // measured frame is not the project's first.
    for (int frame = 0; frame < 2; ++frame) {
        benchRenderFrame(*context);
        gpuQueryEndFrame();
    }
    return true;
}

void benchRenderFrame(const GlobalDemoContext& context)
{
    // The pools advance before drawing. After compositing, no framebuffer is left current, and
    // glFinish makes the frame's GL work complete within this call.
    GFXAPI::gpuPoolsAdvanceFrame();
    {
        ProfileScope scope("RenderFrame", true);
        CompositeProjectLayers(context, g_time);
    }
    GFXAPI::fbCurrent = nullptr;
    GFXAPI::setcurrent(nullptr);
    gl::glFinish();
    g_time += 1.0f / 60.0f;
}

std::unique_ptr<BenchEvaluation> benchEvaluateProject()
{
    auto evaluation = std::make_unique<BenchEvaluation>();
    // The material table is emptied before evaluation and uploaded only after the render order is
    // built.
    materialTableReset();
    evaluate_project_graph(evaluation->list, Timestep{});
    build_render_item_order(evaluation->ordered, *CurrentComponents, evaluation->list);
    materialTableUpload();
    return evaluation;
}

void benchCaptureLeanDraws(const BenchEvaluation& evaluation, BenchLeanDraws& out)
{
    for (const RenderItemPass& entry : evaluation.ordered) {
        if (!entry.item || !entry.item->owner)
            continue;
        // The G-buffer's draws cull front faces, a shadow map's as its light says.
        const GFXAPI::Framebuffer* framebuffer = nullptr;
        // framebuffer stays null, and the item is skipped, unless it is a deferred G-buffer item
        // or a shadow pass of a light that casts shadows.
        int32_t cull = GFXAPI::CULL_FRONT;
        if (entry.pass == Renderer::Deferred && entry.item->target == RenderItem::TargetGBuffer) {
            framebuffer = currentGBufferSet->deferredDeep;
        } else if (entry.pass == Renderer::Shadowmap && entry.camera &&
                   static_cast<Light*>(entry.camera)->shadowcasting) {
            framebuffer = entLightShadowFramebuffer(*static_cast<Light*>(entry.camera), 0);
            cull = static_cast<Light*>(entry.camera)->culling;
        }
        const Object* object = drawnObject(entry.item->owner);
        if (!framebuffer || !object || !object->geometry || !drawsIn(entry.item->owner, entry.pass))
            continue;
        const Geometry& geometry = *object->geometry;
        const GFXAPI::Buffer* coords = geomFindAttribute(&geometry, "VTXCoords");
        if (!coords)
            continue;
        // One lean target per framebuffer, made on first use and reused by later draws into it.
        auto found = out.targets.find(framebuffer);
        if (found == out.targets.end())
            found = out.targets.emplace(framebuffer, benchLeanTargetOver(framebuffer)).first;
        Matrix clip;
        // The view and projection matrices are combined once per entry and shared by all its
        // slots.
        Matrix::Multiply(entry.view, clip, entry.projection);
        for (const auto& slot : geometry.slots) {
            // Slots that are hidden, lack an index buffer or have no triangles make no draw.
            if (slot->hidden || !slot->indexBuffer || slot->triangleCount == 0)
                continue;
            BenchLeanDraw draw;
            draw.pass = "PrimitiveFX:" + entry.item->owner->name + ":" + PassName(entry.pass);
            draw.entry = &entry;
            draw.mesh = {coords->glName, slot->indexBuffer->glName, slot->triangleCount};
            draw.clip = leanMatrix(clip);
            const LeanMatrix model = leanMatrix(entry.item->matrix);
            // Each draw gets its own immutable buffer holding its model matrix; GL_NONE_BIT allows
            // no later mapping or update. The buffer name is kept in the draw handed to out.
            gl::glCreateBuffers(1, &draw.model);
            gl::glNamedBufferStorage(draw.model, sizeof model, model.data(), gl::GL_NONE_BIT);
            draw.target = &found->second;
            // Any culling value other than front or back becomes GL_NONE.
            draw.cull = cull == GFXAPI::CULL_FRONT ? GL_FRONT : cull == GFXAPI::CULL_BACK ? GL_BACK : GL_NONE;
            out.draws.push_back(draw);
        }
    }
}

void benchLeanDraw(const BenchLeanDraw& draw)
{
    // Replays the captured draw as a single instance into its captured target.
    leanDrawInstances(draw.mesh, draw.clip, draw.model, 1, *draw.target, draw.cull);
}
