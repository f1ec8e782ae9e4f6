// Frames of the sample production at the render size (1920 x 1080), loaded
// and composited as the program does it. Needs a GL context (run under Xvfb
// without a display).
//
// Three figures:
// - the frame time and frames per second, with one glFinish at the end of
//   the frame (frames 1/60 s apart, as the player runs);
// - the split into passes: the GPU profiler's scopes with a timestamp source
//   that calls glFinish and reads the CPU clock, so every scope's time is
//   what its work costs on this machine, llvmpipe included;
// - the program's own CPU work: the frame time minus the time spent inside
//   GL calls (the closing glFinish included), measured on separate frames
//   with glbinding's call callbacks, whose own cost counts as ours (an upper
//   bound).

#include "app/compositor.h"
#include "app/project_loading.h"
#include "components/post/post_components.h"
#include "components/scene/scene_components.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/data.h"
#include "engine/log.h"
#include "engine/profiler.h"
#include "graph/project.h"
#include "renderer/deferred.h"
#include "renderer/indirect_draw.h"
#include "renderer/sceneplayer.h"
#include "support/hidden_gl_context.h"

#include <glbinding/CallbackMask.h>
#include <glbinding/FunctionCall.h>
#include <glbinding/callbacks.h>
#include <glbinding/gl/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int kFrames = 10;  // SAMPLE_BENCH_FRAMES overrides
constexpr int kWarmupFrames = 2;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Profiler timestamps taken on the CPU after the GPU has finished.
std::unordered_map<uint32_t, uint64_t> g_stamps;
uint32_t g_nextQuery = 1;

void finishGenerate(uint32_t* queries, int count)
{
    for (int i = 0; i < count; ++i)
        queries[i] = g_nextQuery++;
}

void finishIssue(uint32_t query)
{
    gl::glFinish();
    g_stamps[query] =
        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

uint64_t finishRead(uint32_t query)
{
    const auto it = g_stamps.find(query);
    return it == g_stamps.end() ? 0 : it->second;
}

const GpuQueryBackend kFinishBackend = {finishGenerate, finishIssue, finishRead};

struct GLTimer {
    Clock::time_point entered;
    Clock::duration inside{};
};
GLTimer g_glTimer;

float g_time = 0.0f;

double renderFrame(const GlobalDemoContext& context)
{
    const Clock::time_point start = Clock::now();
    GFXAPI::gpuPoolsAdvanceFrame();
    {
        ProfileScope scope("RenderFrame", true);
        CompositeProjectLayers(context, g_time);
    }
    GFXAPI::fbCurrent = nullptr;
    GFXAPI::setcurrent(nullptr);
    gl::glFinish();
    const double elapsed = millisecondsSince(start);
    g_time += 1.0f / 60.0f;
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct PassFigure {
    std::string name;
    uint32_t depth = 0;
    double sum = 0.0;
};

}  // namespace

int main()
{
    logSetConsole(false);
    if (const char* frames = std::getenv("SAMPLE_BENCH_FRAMES"))
        kFrames = std::max(1, std::atoi(frames));
    dataSetBasePath(DEMOTOOL_SOURCE_DIR "/assets/");
    if (!openHiddenGLContext("sample frame bench")) {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    GFXAPI::gpuPoolsCreate();
    deferredInit();
    indirectBuildersInit();
    sceneComponentsRegister();
    rendererComponentsRegister();
    postComponentsRegister();
    GlobalProject = CreateProject("global");
    ResetFrameTime();

    // SAMPLE_BENCH_PROJECT measures another project of the demo instead.
    const char* chosen = std::getenv("SAMPLE_BENCH_PROJECT");
    Project* project = CreateProject(chosen && *chosen ? chosen : "sample");
    ProjectList = {project};
    MakeProjectCurrent(project);
    setup_global_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    const GlobalDemoContext context = fx_setup_ctx(GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    if (!CurrentComponents || CurrentComponents->empty()) {
        std::fprintf(stderr, "the project did not load\n");
        return 1;
    }

    for (int frame = 0; frame < kWarmupFrames; ++frame) {
        renderFrame(context);
        gpuQueryEndFrame();
    }

    // Frame time, plain and with every GL call timed, on alternate frames.
    glbinding::setBeforeCallback([](const glbinding::FunctionCall&) { g_glTimer.entered = Clock::now(); });
    glbinding::setAfterCallback(
        [](const glbinding::FunctionCall&) { g_glTimer.inside += Clock::now() - g_glTimer.entered; });
    std::vector<double> plain;
    std::vector<double> instrumented;
    std::vector<double> insideGL;
    for (int frame = 0; frame < 2 * kFrames; ++frame) {
        const bool timeGL = frame % 2 == 1;
        gl::glFinish();
        g_glTimer.inside = {};
        if (timeGL)
            glbinding::setCallbackMask(glbinding::CallbackMask::Before | glbinding::CallbackMask::After);
        const double elapsed = renderFrame(context);
        glbinding::setCallbackMask(glbinding::CallbackMask::None);
        gpuQueryEndFrame();
        if (timeGL) {
            instrumented.push_back(elapsed);
            insideGL.push_back(std::chrono::duration<double, std::milli>(g_glTimer.inside).count());
        } else {
            plain.push_back(elapsed);
        }
    }

    // The split into passes: the profiler's table lags two frames behind.
    gpuQuerySetBackend(kFinishBackend);
    std::vector<PassFigure> passes;
    std::vector<double> finished;
    for (int frame = 0; frame < kFrames + 2; ++frame) {
        const double elapsed = renderFrame(context);
        if (frame >= 2) {
            finished.push_back(elapsed);
            uint32_t count = 0;
            const GpuTimingRow* rows = gpuQueryCollect(&count);
            size_t listed = 0;
            for (uint32_t k = 0; k < count; ++k) {
                if (!rows[k].name)
                    continue;
                if (listed == passes.size())
                    passes.push_back({rows[k].name, rows[k].depth, 0.0});
                PassFigure& pass = passes[listed++];
                if (pass.name == rows[k].name)
                    pass.sum += double(rows[k].elapsed) * 1e-6;
            }
        }
        gpuQueryEndFrame();
    }
    gpuQuerySetBackend(gpuQueryGLBackend());

    const double frameTime = median(plain);
    const double ownWork = median(instrumented) - median(insideGL);
    std::printf("Sample production, %u x %u (median of %d frames)\n", GFXAPI::kRenderWidth, GFXAPI::kRenderHeight,
                kFrames);
    std::printf("  frame time:       %9.2f ms = %.1f frames per second\n", frameTime, 1000.0 / frameTime);
    std::printf("  own CPU work:     %9.3f ms = %.2f %% of the frame (frame with GL calls timed %.2f ms, %.2f ms "
                "inside GL)\n",
                ownWork, 100.0 * ownWork / frameTime, median(instrumented), median(insideGL));
    std::printf("Passes, glFinish around each (mean of %d frames; whole frame %.2f ms with the finishes)\n", kFrames,
                median(finished));
    for (const PassFigure& pass : passes)
        std::printf("  %*s%-*s %9.2f ms\n", int(pass.depth) * 2, "", 56 - int(pass.depth) * 2, pass.name.c_str(),
                    pass.sum / kFrames);
    return 0;
}
