// The sample production's passes beside lean reference passes doing the same
// work at 1920 x 1080, interleaved in one process (floors, frame, floors,
// frame ...; median of each), in processor time of all threads around
// glFinish (llvmpipe's timer queries measure only command recording): each
// pass's ratio to its floor, and the whole frame's to the sum of its floors.
// Needs a GL context (run under Xvfb without a display).
//
// Floors: the same triangles as the frame's G-buffer and shadow-map draws,
// drawn lean (positions only, one constant a target) into the G-buffer's four
// targets and into the shadow maps; GGX for the sample's point lights over
// four textures; one cube-map lookup per pixel; a copy; a texture clear; and
// for the composite, a compute pass making its five reads and a lean temporal
// resolve (3 x 3 clamp, depth, filtered history).
//
//   BENCH_ROUNDS=n   interleaved rounds measured (default 6)

#include "bench/support/bench_gl.h"
#include "bench/support/bench_project.h"
#include "bench/support/bench_timing.h"
#include "bench/support/floor_passes.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/profiler.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/graph_evaluation.h"
#include "graph/project.h"
#include "graph/render_list.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "renderer/deferred_programs.h"
#include "renderer/material_table.h"
#include "scene/geometry.h"
#include "scene/light.h"
#include "scene/object.h"

#include <glbinding/gl/gl.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace gl;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The sample's lights: a spot light and an area light.
constexpr int kSampleLights = 2;

LeanMatrix leanMatrix(const Matrix& m)
{
    LeanMatrix out;
    for (int i = 0; i < 16; ++i)
        out[size_t(i)] = m.m[i];
    return out;
}

// What the G-buffer draws, or one shadow map's draws, in lean form.
struct LeanDraws {
    std::string pass;  // the profiler scope of the frame's own draw: "PrimitiveFX:<name>:<pass>"
    LeanMesh mesh;
    LeanMatrix clip{};
    LeanMatrix model{};
    LeanTarget* target = nullptr;
};

// A target over the textures attached to one of the renderer's framebuffers.
LeanTarget targetOver(const GFXAPI::Framebuffer* framebuffer)
{
    std::vector<GLuint> colours;
    std::vector<GLenum> formats;
    int width = 0;
    int height = 0;
    for (int slot = GFXAPI::kColorSlot0; slot < GFXAPI::kFramebufferSlots; ++slot) {
        const GFXAPI::Texture* texture = GFXAPI::fbAttachedTexture(framebuffer, slot);
        if (!texture)
            continue;
        GLint format = 0;
        glGetTextureLevelParameteriv(texture->glName, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        colours.push_back(texture->glName);
        formats.push_back(GLenum(format));
        width = int(texture->width);
        height = int(texture->height);
    }
    const GFXAPI::Texture* depth = GFXAPI::fbDepthTexture(framebuffer);
    if (depth) {
        width = int(depth->width);
        height = int(depth->height);
    }
    return leanTargetOver(width, height, colours, formats, depth ? depth->glName : 0);
}

// The object a component draws: the payload of its object output.
const Object* drawnObject(const EngineComponent* component)
{
    for (const OutputPin* pin : component->outputs) {
        if (pin->type == int32_t(PinType::Object) && pin->payload)
            return static_cast<const Object*>(static_cast<const ResourceRecord*>(pin->payload)->object);
    }
    return nullptr;
}

// Whether the component's switches let it draw in the pass.
bool drawsIn(EngineComponent* component, Renderer::Pass pass)
{
    const Cvar* hidden = CvarTreeNode::FindCvar("hidden", component->GetParameterTree());
    const Cvar* casts = CvarTreeNode::FindCvar("shadow cast", component->GetParameterTree());
    if (pass == Renderer::Deferred)
        return !hidden || hidden->value[0] < 0.5f;
    return !casts || casts->value[0] > 0.5f;
}

// The frame's G-buffer and shadow-map draws, taken from one evaluation of
// the project's graph outside a frame: each item's triangles and matrices.
struct FrameGeometry {
    std::vector<LeanDraws> draws;
    std::map<const GFXAPI::Framebuffer*, LeanTarget> targets;

    void capture()
    {
        materialTableReset();
        RenderList list;
        std::vector<RenderItemPass> ordered;
        evaluate_project_graph(list, Timestep{});
        build_render_item_order(ordered, *CurrentComponents, list);
        for (const RenderItemPass& entry : ordered) {
            if (!entry.item || !entry.item->owner)
                continue;
            const GFXAPI::Framebuffer* framebuffer = nullptr;
            if (entry.pass == Renderer::Deferred && entry.item->target == RenderItem::TargetGBuffer)
                framebuffer = currentGBufferSet->deferredDeep;
            else if (entry.pass == Renderer::Shadowmap && entry.camera &&
                     static_cast<Light*>(entry.camera)->shadowcasting)
                framebuffer = entLightShadowFramebuffer(*static_cast<Light*>(entry.camera), 0);
            const Object* object = drawnObject(entry.item->owner);
            if (!framebuffer || !object || !object->geometry || !drawsIn(entry.item->owner, entry.pass))
                continue;
            const Geometry& geometry = *object->geometry;
            const GFXAPI::Buffer* coords = geomFindAttribute(&geometry, "VTXCoords");
            if (!coords)
                continue;
            auto found = targets.find(framebuffer);
            if (found == targets.end())
                found = targets.emplace(framebuffer, targetOver(framebuffer)).first;
            Matrix clip;
            Matrix::Multiply(entry.view, clip, entry.projection);
            for (const auto& slot : geometry.slots) {
                if (slot->hidden || !slot->indexBuffer || slot->triangleCount == 0)
                    continue;
                LeanDraws draw;
                draw.pass = "PrimitiveFX:" + entry.item->owner->name + ":" + PassName(entry.pass);
                draw.mesh = {coords->glName, slot->indexBuffer->glName, slot->triangleCount};
                draw.clip = leanMatrix(clip);
                draw.model = leanMatrix(entry.item->matrix);
                draw.target = &found->second;
                draws.push_back(draw);
            }
        }
        list.Clear();
    }
};

struct FrameFloors {
    GLuint gbuffer[4] = {};
    GLuint lighting = 0;
    GLuint history = 0;
    GLuint cube = 0;
    LeanTarget scratch;
    FrameGeometry geometry;

    void create()
    {
        for (GLuint& texture : gbuffer)
            texture = leanTexture(GL_RGBA16F, kWidth, kHeight);
        lighting = leanTexture(GL_RGBA16F, kWidth, kHeight);
        history = leanTexture(GL_RGBA16F, kWidth, kHeight);
        glTextureParameteri(history, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTextureParameteri(history, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTextureParameteri(history, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTextureParameteri(history, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        scratch = leanTargetCreate(kWidth, kHeight, {GL_RGBA16F}, GL_NONE);
        glCreateTextures(GL_TEXTURE_CUBE_MAP, 1, &cube);
        glTextureStorage2D(cube, 1, GL_RGBA16F, 512, 512);
        const float blue[4] = {0.3f, 0.5f, 0.8f, 1.0f};
        glClearTexImage(cube, 0, GL_RGBA, GL_FLOAT, blue);
        glTextureParameteri(cube, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        geometry.capture();
    }

    // Every floor once, each timed on its own into `series`.
    void run(BenchSeries& series)
    {
        series.add("G-buffer read", benchTimeFinished([&] {
                       leanReadWrite({gbuffer[0], gbuffer[1], gbuffer[2], gbuffer[3]}, scratch);
                   }));
        for (int lights : {0, kSampleLights, 8})
            series.add("lights " + std::to_string(lights),
                       benchTimeFinished([&] { leanLights(gbuffer, lights, scratch); }));
        series.add("cube", benchTimeFinished([&] { leanCubeLookup(cube, scratch); }));
        series.add("copy", benchTimeFinished([&] { leanReadWrite({gbuffer[0]}, scratch); }));
        series.add("clear", benchTimeFinished([&] {
                       const float zero[4] = {};
                       glClearTexImage(scratch.colours[0], 0, GL_RGBA, GL_FLOAT, zero);
                   }));
        series.add("composite reads", benchTimeFinished([&] {
                       leanReadsCompute({gbuffer[0], gbuffer[1], gbuffer[2], gbuffer[3], lighting},
                                        scratch.colours[0], kWidth, kHeight);
                   }));
        series.add("resolve", benchTimeFinished([&] {
                       leanResolve(lighting, gbuffer[3], history, scratch.colours[0], kWidth, kHeight);
                   }));
        // The draws into each target start from cleared targets, as the frame's do.
        for (auto& [framebuffer, target] : geometry.targets)
            leanClear(target);
        std::map<std::string, double> passes;
        for (const LeanDraws& draw : geometry.draws)
            passes[draw.pass] +=
                benchTimeFinished([&] { leanDraw(draw.mesh, draw.clip, {draw.model}, *draw.target); }).processor;
        for (const auto& [pass, time] : passes)
            series.add(pass, time);
    }
};

// The sum of the floors' medians that the whole frame is judged against.
double frameFloor(const BenchSeries& floors, const FrameGeometry& geometry, double* geometryFloor)
{
    std::map<std::string, bool> seen;
    *geometryFloor = 0.0;
    for (const LeanDraws& draw : geometry.draws) {
        if (!seen[draw.pass])
            *geometryFloor += floors.median(draw.pass);
        seen[draw.pass] = true;
    }
    return *geometryFloor + floors.median("lights " + std::to_string(kSampleLights)) +
           floors.median("composite reads") + floors.median("resolve") + floors.median("cube") +
           3.0 * floors.median("copy") + floors.median("clear");
}

}  // namespace

int main()
{
    const int rounds = benchRounds(6);
    if (!benchOpenGL("frame floor bench"))
        return 1;
    GlobalDemoContext context;
    if (!benchLoadProject("sample", &context))
        return 1;
    for (int frame = 0; frame < 2; ++frame) {
        benchRenderFrame(context);
        gpuQueryEndFrame();
    }
    FrameFloors floors;
    floors.create();

    // Frames alternate between the programs chosen by what the frame holds
    // and the full ones, each after a round of floors; the profiler's table
    // lags two frames, so it always reads a frame of the same kind. Two
    // unmeasured rounds first build programs and fill the table.
    BenchSeries floorTimes;
    BenchSeries frameTimes[2];  // 0: variants, 1: full programs
    gpuQuerySetBackend(benchFinishProfilerBackend());
    for (int round = -2; round < rounds; ++round) {
        for (int which = 0; which < 2; ++which) {
            BenchSeries scratch;
            floors.run(round >= 0 ? floorTimes : scratch);
            deferredProgramVariants = which == 0;
            const BenchTime frame = benchTimeFinished([&] { benchRenderFrame(context); });
            uint32_t count = 0;
            const GpuTimingRow* rows = gpuQueryCollect(&count);
            if (round >= 0) {
                frameTimes[which].add("frame", frame);
                std::map<std::string, double> passes;
                for (uint32_t k = 0; k < count; ++k) {
                    if (rows[k].name)
                        passes[rows[k].name] += double(rows[k].elapsed) * 1e-6;
                }
                for (const auto& [name, time] : passes)
                    frameTimes[which].add(name, time);
            }
            gpuQueryEndFrame();
        }
    }
    deferredProgramVariants = true;
    gpuQuerySetBackend(gpuQueryGLBackend());

    const auto floor = [&](const std::string& name) { return floorTimes.median(name); };
    std::printf("Floors at %d x %d (medians of %d rounds, processor time of all threads)\n", kWidth, kHeight, rounds);
    std::printf("  G-buffer read (4 textures)     %9.2f ms\n", floor("G-buffer read"));
    std::printf("  GGX, 0 / %d / 8 point lights    %9.2f / %.2f / %.2f ms (%.2f ms per light)\n", kSampleLights,
                floor("lights 0"), floor("lights 2"), floor("lights 8"), (floor("lights 8") - floor("lights 0")) / 8.0);
    std::printf("  cube-map lookup                %9.2f ms\n", floor("cube"));
    std::printf("  copy                           %9.2f ms\n", floor("copy"));
    std::printf("  texture clear                  %9.2f ms\n", floor("clear"));
    std::printf("  composite's reads / resolve    %9.2f / %.2f ms\n", floor("composite reads"), floor("resolve"));
    double geometryFloor = 0.0;
    const double wholeFloor = frameFloor(floorTimes, floors.geometry, &geometryFloor);
    std::printf("  geometry and shadow draws      %9.2f ms (%zu draws)\n", geometryFloor, floors.geometry.draws.size());

    const double composite = floor("composite reads") + floor("resolve");
    for (int which = 0; which < 2; ++which) {
        const BenchSeries& run = frameTimes[which];
        const auto pass = [&run](const char* name) { return run.median(name); };
        char heading[160];
        std::snprintf(heading, sizeof heading, "Sample production's passes, %s",
                      which == 0 ? "programs chosen by what the frame holds" : "full light and composite programs");
        benchPrintHeading(heading, rounds);
        std::map<std::string, bool> seen;
        double geometryPasses = 0.0;
        for (const LeanDraws& draw : floors.geometry.draws) {
            if (seen[draw.pass])
                continue;
            seen[draw.pass] = true;
            const bool shadow = draw.pass.ends_with(":Shadowmap");
            geometryPasses += pass(draw.pass.c_str());
            benchPrintRatio(draw.pass.c_str(), pass(draw.pass.c_str()), floor(draw.pass),
                            shadow ? "lean depth-only draw of the same triangles"
                                   : "lean four-target fill of the same triangles",
                            2.0);
        }
        benchPrintRatio("geometry and shadow draws", geometryPasses, geometryFloor, "the lean draws", 2.0);
        benchPrintRatio("light pass", pass("Deferrer:RenderLightBuffer"), floor("lights 2"),
                        "GGX for the sample's lights", 2.0);
        benchPrintRatio("composite", pass("Deferred Composite"), composite, "its reads and a lean resolve", 2.0);
        benchPrintRatio("background", pass("Background"), floor("cube"), "cube-map lookup", 2.0);
        benchPrintRatio("tonemap", pass("posttonemapfx:Tonemap"), floor("copy"), "copy", 2.0);
        benchPrintRatio("glow", pass("postglowfx:Glow"), floor("copy"), "copy");
        benchPrintRatio("logo", pass("postsimpleimage2dfx:Logo"), floor("copy"), "copy");
        benchPrintRatio("frame", pass("frame"), wholeFloor,
                        "sum: draws, lights, composite reads, resolve, cube, 3 copies, clear", 2.5);
    }
    return 0;
}
