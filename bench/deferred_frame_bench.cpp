// One deferred frame at the render size (1920 x 1080) with 16 lights: frame
// begin and clears, the light pass, the composite with its temporal resolve,
// and the depth preparation passes. Needs a GL context (run under Xvfb
// without a display).
//
// Per pass: the processor time of all threads with glFinish before and after
// it (what the pass costs on this machine, llvmpipe included), and the
// wall-clock time the call itself takes before the GPU has finished
// (recording the commands). Then the renderer's own CPU work outside GL calls
// (packing lights, the material table and the parameter blocks) against the
// whole frame, and the light pass for 0, 4, 8 and 16 lights against lean GGX
// passes over four textures, interleaved with them.

#include "bench/support/bench_gl.h"
#include "bench/support/bench_scene.h"
#include "bench/support/bench_timing.h"
#include "bench/support/floor_passes.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "engine/api/texture_clear.h"
#include "renderer/deferred.h"
#include "renderer/deferred_composite.h"
#include "renderer/deferred_lights.h"
#include "renderer/deferred_params.h"
#include "renderer/deferred_programs.h"
#include "renderer/depth_passes.h"
#include "renderer/material_table.h"
#include "scene/light.h"

#include <glbinding/gl/gl.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace gl;

namespace {

struct Timing {
    double finished = 0.0;  // processor time, glFinish before and after
    double recorded = 0.0;  // wall-clock time of the call alone
};

Timing timePass(const std::function<void()>& pass)
{
    glFinish();
    double recorded = 0.0;
    const BenchTime finished = benchTime([&] {
        recorded = benchTime(pass).wall;
        glFinish();
    });
    return {finished.processor, recorded};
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
    const int frames = benchRounds(benchEnvInt("DEFERRED_BENCH_FRAMES", 5));
    if (!benchOpenGL("deferred frame bench"))
        return 1;
    deferredInit();
    GBufferSet* set = deferredCreateTargets();
    currentGBufferSet = set;
    Scene scene = makeScene();

    Camera camera = benchCamera();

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

    // Two frames warm up (the programs' and targets' first use); then `frames` measured.
    for (int frame = 0; frame < frames + 2; ++frame) {
        const bool measured = frame >= 2;
        const double frameStart = benchProcessMs();
        Timing timings[kPasses];
        timings[0] = timePass([&] {
            deferredRenderBegin(set->deferredDeepShadow);
            deferredClearTargets();
        });
        // Every texel a surface facing the camera, so that every light is evaluated everywhere.
        benchFillGBuffer(*set);
        deferredSetCamera(camera);

        // The renderer's own CPU work: packing and table building (their
        // uploads are single buffer writes); the G-buffer's fill is done first.
        glFinish();
        const double cpuStart = benchProcessMs();
        materialTableReset();
        materialTableAppend(material);
        deferredUpdateLights(scene.list);
        materialTableUpload();
        const CompositeParams params = compositeParamsMake(inputs, 0, 1.0f);
        BasicDeferredParams basic;
        basicDeferredParamsMake(basic, &camera);
        DeferredParams deferred;
        deferredParamsMake(deferred, *set, 1920, 1080);
        const double cpu = benchProcessMs() - cpuStart;
        (void)params;

        timings[1] = timePass([&] { deferredRenderLights("", 1.0f, 1.0f, set->deferredDeep); });
        timings[2] = timePass([&] { DeferredComposite(inputs); });
        timings[3] = timePass([&] { deferredDownsampleDepth(); });
        timings[4] = timePass([&] { CopyRTMaterialPropertyToStencil(); });
        timings[5] = timePass([&] { deferredLinearizeDepth(camera); });
        GFXAPI::fbPop();
        glFinish();
        const double total = benchProcessMs() - frameStart;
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

    std::printf("One deferred frame, 1920 x 1080, 16 lights (mean of %d frames, processor time of all threads)\n",
                frames);
    std::printf("  %-22s %12s %12s\n", "pass", "with finish", "call only");
    for (int i = 0; i < kPasses; ++i)
        std::printf("  %-22s %9.2f ms %9.3f ms\n", names[i], sums[size_t(i)].finished / frames,
                    sums[size_t(i)].recorded / frames);
    std::printf("  %-22s %9.2f ms\n", "whole frame", frameTotal / frames);
    std::printf("  renderer CPU work outside GL calls: %.3f ms = %.2f %% of the frame\n", cpuOwn / frames,
                100.0 * cpuOwn / frameTotal);

    // The light pass by light count against lean GGX passes for as many
    // point lights over four float textures of the same size.
    const GLuint textures[4] = {leanTexture(GL_RGBA16F, 1920, 1080), leanTexture(GL_RGBA16F, 1920, 1080),
                                leanTexture(GL_RGBA16F, 1920, 1080), leanTexture(GL_R32F, 1920, 1080)};
    LeanTarget lit = leanTargetCreate(1920, 1080, {GL_RGBA16F}, GL_NONE);
    benchPrintHeading("Light pass by light count", frames);
    // A frame begun with these lights before each pass and floor; the last
    // one begun is ended by the caller.
    bool begun = false;
    const auto frameWith = [&](const std::vector<Light*>& lights) {
        return [&, lights] {
            if (begun)
                GFXAPI::fbPop();
            deferredRenderBegin(set->deferredDeepShadow);
            deferredClearTargets();
            benchFillGBuffer(*set);
            deferredUpdateLights(lights);
            deferredSetCamera(camera);
            begun = true;
        };
    };
    for (size_t count : {size_t(0), size_t(4), size_t(8), size_t(16)}) {
        const std::vector<Light*> subset(scene.list.begin(), scene.list.begin() + std::ptrdiff_t(count));
        const BenchRatio ratio = benchInterleave([&] { leanLights(textures, int(count), lit); },
                                                 [&] { deferredRenderLights("", 1.0f, 1.0f, set->deferredDeep); },
                                                 frames, frameWith(subset));
        GFXAPI::fbPop();
        begun = false;
        const std::string what = std::to_string(count) + " lights";
        benchPrintRatio(what.c_str(), ratio, "GGX for as many point lights");
    }

    // The composite with its resolve and the depth linearisation against lean
    // passes of the same work, over the G-buffer the frame holds.
    benchPrintHeading("Full-screen passes against lean floors", frames);
    const std::function<void()> beginFrame = frameWith(scene.list);
    beginFrame();
    const LeanGBuffer written = benchLeanGBufferOf(*set);
    const GLuint history = leanTexture(GL_RGBA16F, 1920, 1080);
    glTextureParameteri(history, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(history, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    LeanTarget linear = leanTargetCreate(1920, 1080, {GL_R32F}, GL_NONE);
    struct Pass {
        const char* what;
        std::function<void()> floor;
        std::function<void()> pass;
        const char* floorName;
    };
    const Pass passes[] = {
        {"composite + resolve",
         [&] {
             leanComposite(written, textures[0], lit.colours[0], 1920, 1080);
             leanTemporalResolve(textures[0], written.depth, history, lit.colours[0], 1920, 1080);
         },
         [&] { DeferredComposite(inputs); }, "lean composite and resolve"},
        {"linearize depth", [&] { leanReadWrite({written.depth}, linear); },
         [&] { deferredLinearizeDepth(camera); }, "a read and write of each texel"},
    };
    for (const Pass& pass : passes)
        benchPrintRatio(pass.what, benchInterleave(pass.floor, pass.pass, frames, beginFrame), pass.floorName);
    GFXAPI::fbPop();
    leanTargetDestroy(linear);
    glDeleteTextures(1, &history);
    leanTargetDestroy(lit);
    glDeleteTextures(4, textures);
    for (GFXAPI::Texture* map : scene.shadowMaps)
        GFXAPI::txtDestroy(map);
    return 0;
}
