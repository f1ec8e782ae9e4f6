// Frames of the sample production at the render size (1920 x 1080), loaded
// and composited as the program does it. Needs a GL context (run under Xvfb
// without a display).
//
// Three figures:
// - the frame time and frames per second, with one glFinish at the end of
//   the frame (frames 1/60 s apart, as the player runs);
// - the split into passes: the GPU profiler's scopes with a timestamp source
//   that calls glFinish and reads the processor time of all threads, so
//   every scope's time is what its work costs on this machine, llvmpipe
//   included;
// - the program's own CPU work: the frame time minus the time spent inside
//   GL calls (the closing glFinish included), measured on separate frames
//   with glbinding's call callbacks, whose own cost counts as ours (an upper
//   bound).

#include "bench/support/bench_gl.h"
#include "bench/support/bench_project.h"
#include "bench/support/bench_timing.h"
#include "engine/api/framebuffer.h"
#include "engine/profiler.h"

#include <glbinding/CallbackMask.h>
#include <glbinding/FunctionCall.h>
#include <glbinding/callbacks.h>
#include <glbinding/gl/gl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Wall-clock time inside GL calls, summed between glbinding's callbacks.
struct GLTimer {
    double entered = 0.0;
    double inside = 0.0;
};
GLTimer g_glTimer;

double renderFrame(const GlobalDemoContext& context)
{
    return benchTime([&] { benchRenderFrame(context); }).wall;
}

struct PassFigure {
    std::string name;
    uint32_t depth = 0;
    double sum = 0.0;
};

}  // namespace

int main()
{
    const int frames = benchRounds(benchEnvInt("SAMPLE_BENCH_FRAMES", 10));
    if (!benchOpenGL("sample frame bench"))
        return 1;
    // SAMPLE_BENCH_PROJECT measures another project of the demo instead.
    const char* chosen = std::getenv("SAMPLE_BENCH_PROJECT");
    GlobalDemoContext context;
    if (!benchLoadProject(chosen && *chosen ? chosen : "sample", &context))
        return 1;

    // Frame time, plain and with every GL call timed, on alternate frames.
    glbinding::setBeforeCallback([](const glbinding::FunctionCall&) { g_glTimer.entered = benchWallMs(); });
    glbinding::setAfterCallback(
        [](const glbinding::FunctionCall&) { g_glTimer.inside += benchWallMs() - g_glTimer.entered; });
    std::vector<double> plain;
    std::vector<double> instrumented;
    std::vector<double> insideGL;
    for (int frame = 0; frame < 2 * frames; ++frame) {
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
            insideGL.push_back(g_glTimer.inside);
        } else {
            plain.push_back(elapsed);
        }
    }

    // The split into passes: the profiler's table lags two frames behind.
    gpuQuerySetBackend(benchFinishProfilerBackend());
    std::vector<PassFigure> passes;
    std::vector<double> finished;
    for (int frame = 0; frame < frames + 2; ++frame) {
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

    const double frameTime = benchMedian(plain);
    const double ownWork = benchMedian(instrumented) - benchMedian(insideGL);
    std::printf("Sample production, %u x %u (median of %d frames)\n", GFXAPI::kRenderWidth, GFXAPI::kRenderHeight,
                frames);
    std::printf("  frame time:       %9.2f ms = %.1f frames per second\n", frameTime, 1000.0 / frameTime);
    std::printf("  own CPU work:     %9.3f ms = %.2f %% of the frame (frame with GL calls timed %.2f ms, %.2f ms "
                "inside GL)\n",
                ownWork, 100.0 * ownWork / frameTime, benchMedian(instrumented), benchMedian(insideGL));
    std::printf("Passes, glFinish around each, processor time of all threads (mean of %d frames; whole frame %.2f ms "
                "wall-clock with the finishes)\n",
                frames, benchMedian(finished));
    for (const PassFigure& pass : passes)
        std::printf("  %*s%-*s %9.2f ms\n", int(pass.depth) * 2, "", 56 - int(pass.depth) * 2, pass.name.c_str(),
                    pass.sum / frames);
    return 0;
}
