// Environment-map conversion: a 2048 x 1024 RGB32F equirectangular picture
// resampled into a 1024 cube.
//
// 1. The CPU step (resampling the six faces) with one thread and with every
//    hardware thread; prints the best of several rounds and the speed-up,
//    which must reach 0.6 x the number of cores.
// 2. The whole conversion with every thread (needs a GL context; run under
//    Xvfb without a display): resampling, upload, GPU mips and the cone filter.

#include "bench/support/bench_timing.h"
#include "engine/api/cubemap.h"
#include "engine/data.h"
#include "engine/log.h"
#include "support/hidden_gl_context.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kRounds = 5;


// A sky-like picture with a bright sun, so that every pixel differs.
GFXAPI::Image* environment()
{
    const uint32_t width = 2048, height = 1024;
    GFXAPI::Image* image = GFXAPI::imgCreate(width, height, GFXAPI::RGB32F);
    float* pixels = reinterpret_cast<float*>(image->levels[0]);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            float u = float(x) / float(width), v = float(y) / float(height);
            float sun = std::exp(-((u - 0.3f) * (u - 0.3f) + (v - 0.25f) * (v - 0.25f)) * 400.0f) * 50.0f;
            float* pixel = pixels + (size_t(y) * width + x) * 3;
            pixel[0] = 0.2f + 0.5f * v + sun;
            pixel[1] = 0.4f + 0.3f * v + sun;
            pixel[2] = 1.0f - 0.4f * v + sun * 0.8f;
        }
    }
    return image;
}

double bestResample(const GFXAPI::Image& source, uint32_t threads)
{
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        GFXAPI::Texture* cube = nullptr;
        // Wall-clock time: the figure is the threads' speed-up.
        const double ms =
            benchTime([&] { cube = txtResampleEquirectangularToCubemap(source, {kCubemapFaceSize, threads}); }).wall;
        best = std::min(best, ms);
        GFXAPI::txtDestroy(cube);
    }
    return best;
}

}  // namespace

int main()
{
    logSetConsole(false);
    dataSetBasePath(DEMOTOOL_SOURCE_DIR "/assets/");
    unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0)
        cores = 1;
    GFXAPI::Image* source = environment();

    std::printf("CPU resampling 2048x1024 -> 6 x 1024 x 1024 (best of %d)\n", kRounds);
    double single = bestResample(*source, 1);
    std::printf("  %2u thread:  %8.1f ms\n", 1u, single);
    for (unsigned threads = 2; threads < cores; threads *= 2)
        std::printf("  %2u threads: %8.1f ms\n", threads, bestResample(*source, threads));
    double all = bestResample(*source, cores);
    std::printf("  %2u threads: %8.1f ms\n", cores, all);
    double speedup = single / all;
    double required = 0.6 * cores;
    std::printf("  speed-up:   %8.2f x (required: %.2f x = 0.6 x %u cores) %s\n", speedup, required, cores,
                speedup >= required ? "ok" : "BELOW TARGET");

    if (GLFWwindow* window = openHiddenGLContext("bench")) {
        GFXAPI::Texture holder;
        holder.images.push_back(source);
        double best = 1e30;
        for (int round = 0; round < 3; ++round) {
            GFXAPI::Texture* cube = nullptr;
            best = std::min(best, benchTimeFinished([&] { cube = txtConvertEquirectangularToCubemap(&holder); }).wall);
            GFXAPI::txtDestroy(cube);
        }
        holder.images.clear();
        std::printf("Whole conversion with %u threads (resample, upload, mips, 60 filter passes): %.1f ms\n", cores,
                    best);
        const char* renderer = reinterpret_cast<const char*>(gl::glGetString(gl::GL_RENDERER));
        std::printf("  GL renderer: %s\n", renderer ? renderer : "?");
        glfwDestroyWindow(window);
        glfwTerminate();
    } else {
        std::printf("No GL context: whole conversion not measured\n");
    }
    GFXAPI::imgDestroy(source);
    return speedup >= required ? 0 : 1;
}
