// Ambient occlusion at the render size (1920 x 1080): the depth pyramid, the
// occlusion pass, and both together as a ratio to one plain full-screen
// compute pass that reads depth and the packed normal and writes one value
// (the least any screen-space occlusion must do). CPU time around glFinish,
// so llvmpipe's real cost is measured. Needs a GL context (run under Xvfb
// without a display).

#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "engine/data.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "renderer/deferred.h"
#include "renderer/deferred_params.h"
#include "renderer/gtao.h"
#include "support/hidden_gl_context.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

using namespace gl;

namespace {

int kFrames = 5;  // GTAO_BENCH_FRAMES overrides
using Clock = std::chrono::steady_clock;

// CPU time of the whole process (llvmpipe's threads included), in ms: on a
// shared machine it measures the work, where wall time measures the queue.
double processMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double g_cpuSum = 0.0;  // process CPU time of the passes timed since the last reset

double timeFinished(const std::function<void()>& pass)
{
    glFinish();
    const double cpuStart = processMilliseconds();
    const Clock::time_point start = Clock::now();
    pass();
    glFinish();
    g_cpuSum += processMilliseconds() - cpuStart;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr const char* kBaseline = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D sDepth;
layout(binding = 1) uniform usampler2D sNormal;
layout(binding = 0, r16f) writeonly uniform image2D imTarget;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, textureSize(sDepth, 0))))
        return;
    float depth = texelFetch(sDepth, p, 0).r;
    uint normal = texelFetch(sNormal, p, 0).r;
    imageStore(imTarget, p, vec4(depth * float(normal & 0xFFFu) / 4095.0));
}
)";

// A surface everywhere, at view depth about 50 (inside the far plane, the
// occlusion radius a few dozen pixels), facing the camera.
void fillGBuffer(GBufferSet& set)
{
    struct {
        float depth;
        uint32_t stencil;
    } depth{0.98f, 0u};
    glClearTexImage(set.depth[set.parity]->glName, 0, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, &depth);
    const uint32_t normal = 4095u | (4095u << 12) | (1u << 24);
    glClearTexImage(set.normalAttribute->glName, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &normal);
}

}  // namespace

int main()
{
    logSetConsole(false);
    if (const char* frames = std::getenv("GTAO_BENCH_FRAMES"))
        kFrames = std::max(1, std::atoi(frames));
    dataSetBasePath(DEMOTOOL_SOURCE_DIR "/assets/");
    if (!openHiddenGLContext("gtao bench")) {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    GFXAPI::gpuPoolsCreate();
    deferredInit();
    GBufferSet* set = deferredCreateTargets();
    currentGBufferSet = set;
    Camera camera;
    camera.fov = 60.0f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 100.0f;
    camera.aspect = 16.0f / 9.0f;
    entSetupTransformation(camera);
    Matrix::RigidInverse(camera.world, camera.view);

    const GLuint baseline = glCreateShaderProgramv(GL_COMPUTE_SHADER, 1, &kBaseline);
    GLint linked = 0;
    glGetProgramiv(baseline, GL_LINK_STATUS, &linked);
    if (!linked) {
        std::fprintf(stderr, "baseline program failed\n");
        return 1;
    }
    GFXAPI::Texture* target = set->ambientOcclusion;
    const auto runBaseline = [&] {
        glUseProgram(baseline);
        glBindTextureUnit(0, set->depth[set->parity]->glName);
        glBindTextureUnit(1, set->normalAttribute->glName);
        glBindSampler(0, 0);
        glBindSampler(1, 0);
        glBindImageTexture(0, target->glName, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R16F);
        glDispatchCompute((GFXAPI::kRenderWidth + 7) / 8, (GFXAPI::kRenderHeight + 7) / 8, 1);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        glUseProgram(0);
    };

    double sumBaseline = 0.0;
    double sumGTAO = 0.0;
    double cpuSumBaseline = 0.0;
    double cpuSumGTAO = 0.0;
    // One frame compiles the draw-time variants; then kFrames measured.
    for (int frame = 0; frame < kFrames + 1; ++frame) {
        deferredRenderBegin(set->deferredDeepShadow);
        deferredClearTargets();
        fillGBuffer(*set);
        deferredSetCamera(camera);
        const double cpuBefore = g_cpuSum;
        const double base = timeFinished(runBaseline);
        const double cpuBase = g_cpuSum - cpuBefore;
        const double gtao = timeFinished([&] { RenderGTAO(set->deferredDeep, target, 1.0f); });
        const double cpuGTAO = g_cpuSum - cpuBefore - cpuBase;
        GFXAPI::fbPop();
        GFXAPI::gpuPoolsAdvanceFrame();
        if (frame == 0)
            continue;
        sumBaseline += base;
        sumGTAO += gtao;
        cpuSumBaseline += cpuBase;
        cpuSumGTAO += cpuGTAO;
    }
    // The two passes apart, with the pyramid already made.
    double sumPyramid = 0.0;
    double sumMain = 0.0;
    double cpuPyramid = 0.0;
    double cpuMain = 0.0;
    ShaderProgram* occlusion = gtaoPrograms.occlusion;
    ShaderProgram* pyramid = gtaoPrograms.pyramid;
    for (int frame = 0; frame < kFrames; ++frame) {
        deferredRenderBegin(set->deferredDeepShadow);
        fillGBuffer(*set);
        deferredSetCamera(camera);
        gtaoPrograms.occlusion = nullptr;
        double before = g_cpuSum;
        sumPyramid += timeFinished([&] { RenderGTAO(set->deferredDeep, target, 1.0f); });
        cpuPyramid += g_cpuSum - before;
        gtaoPrograms.occlusion = occlusion;
        gtaoPrograms.pyramid = nullptr;
        before = g_cpuSum;
        sumMain += timeFinished([&] { RenderGTAO(set->deferredDeep, target, 1.0f); });
        cpuMain += g_cpuSum - before;
        gtaoPrograms.pyramid = pyramid;
        GFXAPI::fbPop();
        GFXAPI::gpuPoolsAdvanceFrame();
    }

    std::printf("Ambient occlusion, 1920 x 1080 (mean of %d frames, glFinish around each)\n", kFrames);
    std::printf("  %-34s %9.2f ms\n", "baseline: read depth + normal", sumBaseline / kFrames);
    std::printf("  %-34s %9.2f ms\n", "depth pyramid", sumPyramid / kFrames);
    std::printf("  %-34s %9.2f ms\n", "occlusion pass", sumMain / kFrames);
    std::printf("  %-34s %9.2f ms\n", "pyramid + occlusion", sumGTAO / kFrames);
    std::printf("  ratio to the baseline: %.2f (target at most 4)\n", sumGTAO / sumBaseline);
    std::printf("  in process CPU time: pyramid %.2f ms, occlusion %.2f ms\n", cpuPyramid / kFrames,
                cpuMain / kFrames);
    std::printf("  in process CPU time: baseline %.2f ms, pyramid + occlusion %.2f ms, ratio %.2f\n",
                cpuSumBaseline / kFrames, cpuSumGTAO / kFrames, cpuSumGTAO / cpuSumBaseline);
    glDeleteProgram(baseline);
    return 0;
}
