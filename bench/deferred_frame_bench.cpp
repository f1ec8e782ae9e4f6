// One deferred frame at the render size (1920 x 1080) with 16 lights: frame
// begin and clears, the light pass, the composite with its temporal resolve,
// and the depth preparation passes. Needs a GL context (run under Xvfb
// without a display).
//
// Per pass: the CPU time of the call with glFinish before and after it (what
// the pass costs on this machine, llvmpipe included), and the time the call
// itself takes before the GPU has finished (recording the commands). Then the
// renderer's own CPU work outside GL calls (packing lights, the material
// table and the parameter blocks) against the whole frame, and the light pass
// for 0, 4, 8 and 16 lights.

#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "engine/api/texture_clear.h"
#include "engine/data.h"
#include "engine/log.h"
#include "renderer/deferred.h"
#include "renderer/deferred_composite.h"
#include "renderer/deferred_lights.h"
#include "renderer/deferred_params.h"
#include "renderer/deferred_programs.h"
#include "renderer/depth_passes.h"
#include "renderer/material_table.h"
#include "scene/light.h"
#include "support/hidden_gl_context.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace gl;

namespace {

int kFrames = 5;  // DEFERRED_BENCH_FRAMES overrides
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Timing {
    double finished = 0.0;  // glFinish before and after
    double recorded = 0.0;  // the call alone
};

Timing timePass(const std::function<void()>& pass)
{
    glFinish();
    const Clock::time_point start = Clock::now();
    pass();
    const double recorded = millisecondsSince(start);
    glFinish();
    return {millisecondsSince(start), recorded};
}

// Every texel a surface: depth half-way, a normal facing the camera, a grey
// material with record 1, so that every light is evaluated everywhere.
void fillGBuffer(GBufferSet& set)
{
    const uint32_t p = set.parity;
    struct {
        float depth;
        uint32_t stencil;
    } depth{0.98f, 0u};
    glClearTexImage(set.depth[p]->glName, 0, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, &depth);
    const float albedo[4] = {0.7f, 0.7f, 0.7f, 1.0f};
    glClearTexImage(set.color[p]->glName, 0, GL_RGBA, GL_FLOAT, albedo);
    // The octahedral form of (0, 0, -1), facing the camera, receiving shadows.
    const uint32_t normal = 4095u | (4095u << 12) | (1u << 24);
    glClearTexImage(set.normalAttribute->glName, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &normal);
    const uint16_t material[4] = {uint16_t(0 | (128 << 8)), 1, 0, 0};
    glClearTexImage(set.materialTags->glName, 0, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, material);
}

struct Scene {
    std::vector<std::unique_ptr<Light>> lights;
    std::vector<GFXAPI::Texture*> shadowMaps;
    std::vector<Light*> list;
};

// 16 lights: 6 spot lights with 1024 x 1024 shadow maps, 6 point lights, 4
// area lights.
Scene makeScene()
{
    Scene scene;
    for (int i = 0; i < 16; ++i) {
        Light* light = nullptr;
        if (i < 6) {
            light = entCreateLightSpot(60.0f, true, 1024, 1024);
            GFXAPI::Texture* map = GFXAPI::txtCreate("bench shadow", GFXAPI::TEXTURE_2D, 1024, 1024,
                                                     GFXAPI::DEPTH_COMPONENT32F);
            scene.shadowMaps.push_back(map);
            GFXAPI::fbAttachTexture(entLightShadowFramebuffer(*light, 0), 0, map);
            GFXAPI::txtClearDepthStencil(map, 1.0f);
        } else if (i < 12) {
            light = entCreateLightPoint(50.0f, false, 0, 0);
        } else {
            light = entCreateLightSpot(90.0f, false, 0, 0);
            light->area = 1;
            light->dimensions[0] = 3.0f;
            light->dimensions[1] = 2.0f;
        }
        light->position = {float(i % 4) * 4.0f - 6.0f, 5.0f, float(i / 4) * 4.0f + 4.0f};
        light->rotation = {90.0f, 0.0f, 0.0f};
        entLightSetNearFar(*light, 0.5f, 50.0f);
        entSetupTransformation(*light);
        Matrix::RigidInverse(light->world, light->view);
        light->cascadeMatrices[0] = light->projection;
        light->intensity = 20.0f;
        scene.list.push_back(light);
        scene.lights.emplace_back(light);
    }
    return scene;
}

}  // namespace

int main()
{
    logSetConsole(false);
    if (const char* frames = std::getenv("DEFERRED_BENCH_FRAMES"))
        kFrames = std::max(1, std::atoi(frames));
    dataSetBasePath(DEMOTOOL_SOURCE_DIR "/assets/");
    if (!openHiddenGLContext("deferred frame bench")) {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    GFXAPI::gpuPoolsCreate();
    deferredInit();
    GBufferSet* set = deferredCreateTargets();
    currentGBufferSet = set;
    Scene scene = makeScene();

    Camera camera;
    camera.fov = 60.0f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 100.0f;
    camera.aspect = 16.0f / 9.0f;
    entSetupTransformation(camera);
    Matrix::RigidInverse(camera.world, camera.view);

    CompositeInputs inputs;
    inputs.ambient[0] = inputs.ambient[1] = inputs.ambient[2] = 0.05f;
    inputs.fogRange = 1000.0f;
    inputs.fogHeight = 1000.0f;
    inputs.ssaoIntensity = 1.0f;
    inputs.newFrameBlendFactor = 0.25f;
    inputs.neighborhoodClampGamma = 0.75f;
    MaterialRecord material;
    material.roughness = 0.5f;

    const char* const names[] = {"begin + clear", "light pass", "composite + resolve", "downsample depth",
                                 "stencil copy", "linearize depth"};
    constexpr int kPasses = int(std::size(names));
    std::vector<Timing> sums(kPasses);
    double cpuOwn = 0.0;
    double frameTotal = 0.0;

    // Two frames compile the programs' draw-time variants; then kFrames measured.
    for (int frame = 0; frame < kFrames + 2; ++frame) {
        const bool measured = frame >= 2;
        const Clock::time_point frameStart = Clock::now();
        Timing timings[kPasses];
        timings[0] = timePass([&] {
            deferredRenderBegin(set->deferredDeepShadow);
            deferredClearTargets();
        });
        fillGBuffer(*set);
        deferredSetCamera(camera);

        // The renderer's own CPU work: packing and table building (their
        // uploads are single buffer writes).
        const Clock::time_point cpuStart = Clock::now();
        materialTableReset();
        materialTableAppend(material);
        deferredUpdateLights(scene.list);
        materialTableUpload();
        const CompositeParams params = compositeParamsMake(inputs, 0, 1.0f);
        BasicDeferredParams basic;
        basicDeferredParamsMake(basic, &camera);
        DeferredParams deferred;
        deferredParamsMake(deferred, *set, 1920, 1080);
        const double cpu = millisecondsSince(cpuStart);
        (void)params;

        timings[1] = timePass([&] { deferredRenderLights("", 1.0f, 1.0f, set->deferredDeep); });
        timings[2] = timePass([&] { DeferredComposite(inputs); });
        timings[3] = timePass([&] { deferredDownsampleDepth(); });
        timings[4] = timePass([&] { CopyRTMaterialPropertyToStencil(); });
        timings[5] = timePass([&] { deferredLinearizeDepth(camera); });
        GFXAPI::fbPop();
        glFinish();
        const double total = millisecondsSince(frameStart);
        GFXAPI::gpuPoolsAdvanceFrame();
        if (!measured)
            continue;
        for (int i = 0; i < kPasses; ++i) {
            sums[size_t(i)].finished += timings[i].finished;
            sums[size_t(i)].recorded += timings[i].recorded;
        }
        cpuOwn += cpu;
        frameTotal += total;
    }

    std::printf("One deferred frame, 1920 x 1080, 16 lights (mean of %d frames)\n", kFrames);
    std::printf("  %-22s %12s %12s\n", "pass", "with finish", "call only");
    for (int i = 0; i < kPasses; ++i)
        std::printf("  %-22s %9.2f ms %9.3f ms\n", names[i], sums[size_t(i)].finished / kFrames,
                    sums[size_t(i)].recorded / kFrames);
    std::printf("  %-22s %9.2f ms\n", "whole frame", frameTotal / kFrames);
    std::printf("  renderer CPU work outside GL calls: %.3f ms = %.2f %% of the frame\n", cpuOwn / kFrames,
                100.0 * cpuOwn / frameTotal);

    std::printf("Light pass by light count (mean of %d)\n", kFrames);
    for (size_t count : {size_t(0), size_t(4), size_t(8), size_t(16)}) {
        const std::vector<Light*> subset(scene.list.begin(), scene.list.begin() + std::ptrdiff_t(count));
        double sum = 0.0;
        for (int frame = 0; frame < kFrames + 1; ++frame) {
            deferredRenderBegin(set->deferredDeepShadow);
            deferredClearTargets();
            fillGBuffer(*set);
            deferredUpdateLights(subset);
            const double time = timePass([&] { deferredRenderLights("", 1.0f, 1.0f, set->deferredDeep); }).finished;
            GFXAPI::fbPop();
            if (frame > 0)
                sum += time;
        }
        std::printf("  %2zu lights: %9.2f ms\n", count, sum / kFrames);
    }
    for (GFXAPI::Texture* map : scene.shadowMaps)
        GFXAPI::txtDestroy(map);
    return 0;
}
