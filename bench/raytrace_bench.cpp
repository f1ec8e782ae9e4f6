// Traced reflections on llvmpipe: a 100k-triangle torus between the camera
// and a mirror wall that fills the screen. Prints the partition time, the
// trace time at full (1920 x 1080) and half resolution for 2, 3 and 4
// bounces (a "max bounces" of 1 traces with 2), the time per reflective
// pixel, and each as a ratio to one full-screen compute pass reading the
// G-buffer (the temporal resolve). Needs a GL context (run under Xvfb).

#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "engine/data.h"
#include "engine/log.h"
#include "engine/timestep.h"
#include "graph/render_list.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred.h"
#include "renderer/deferred_params.h"
#include "renderer/deferred_programs.h"
#include "renderer/indirect_draw.h"
#include "renderer/instance_buffers.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "renderer/raytracer.h"
#include "scene/camera.h"
#include "scene/entity.h"
#include "scene/geometry.h"
#include "scene/global_resources.h"
#include "scene/material.h"
#include "scene/object.h"
#include "scene/primitives.h"
#include "support/hidden_gl_context.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace gl;

namespace {

int kFrames = 3;  // RAYTRACE_BENCH_FRAMES overrides
using Clock = std::chrono::steady_clock;

double timed(const std::function<void()>& pass)
{
    glFinish();
    const Clock::time_point start = Clock::now();
    pass();
    glFinish();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void submit(RaytraceSharedState& shared, Object& object, const Matrix& model, int32_t material)
{
    struct ModelBlock {
        Matrix matrices[7];
        float cameraPosition[4] = {};
    } block;
    for (Matrix& m : block.matrices)
        m = Matrix::Identity();
    block.matrices[0] = model;
    Material* flat = MaterialManager::findRootMaterial("flat");
    BufferBindings bindings = bufferBindingsStandard();
    bufferBindingsAddGeometryInfo(bindings, *object.geometry);
    bufferBindingsAddInstances(bindings, nullptr);
    bufferBindingsAddInline(bindings, "TransformParamsBuffer", &block, sizeof block);
    transformGeometryVertices(flat->GetProgram(MATERIAL_PASS_GEOMETRY), bindings, object, shared, nullptr);
    transformGeometryIndices(object, 0, shared, material, nullptr, false, true);
}

// Every pixel a mirror facing the camera 10 units away.
void fillGBuffer(GBufferSet& set, const Camera& camera, int32_t mirror)
{
    const uint32_t p = set.parity;
    const float n = camera.nearPlane;
    const float f = camera.farPlane;
    struct {
        float depth;
        uint32_t stencil;
    } depth{(f + n - 2.0f * n * f / 10.0f) / (f - n), 0u};
    glClearTexImage(set.depth[p]->glName, 0, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, &depth);
    const uint32_t normal = 4095u | (4095u << 12);  // (0, 0, -1)
    glClearTexImage(set.normalAttribute->glName, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &normal);
    const uint16_t material[4] = {0, uint16_t(mirror), 0, 0};
    glClearTexImage(set.materialTags->glName, 0, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, material);
}

}  // namespace

int main()
{
    logSetConsole(false);
    if (const char* frames = std::getenv("RAYTRACE_BENCH_FRAMES"))
        kFrames = std::max(1, std::atoi(frames));
    dataSetBasePath(DEMOTOOL_SOURCE_DIR "/assets/");
    if (!openHiddenGLContext("raytrace bench")) {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    GFXAPI::gpuPoolsCreate();
    globalResourcesCreate();
    deferredInit();
    GBufferSet* set = deferredCreateTargets();
    currentGBufferSet = set;
    materialsCreateRootMaterials();
    materialsInstallDrawServices();
    deferredInstallDrawServices();
    indirectBuildersInit();
    std::unique_ptr<raytracerfx> tracer(static_cast<raytracerfx*>(raytracerfx::create("Raytracer")));
    if (!tracer) {
        std::fprintf(stderr, "programs failed\n");
        return 1;
    }
    tracer->OnConfigurationLoaded();
    RaytraceSharedState* shared = tracer->shared;

    GeometryPtr torus(geomCreateTorus(3.0f, 1.0f, 224, 224));
    Object torusObject;
    torusObject.geometry = torus.get();
    const uint32_t triangles = torus->slots[0]->triangleCount;

    Camera camera;
    camera.fov = 60.0f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 100.0f;
    camera.aspect = 16.0f / 9.0f;
    entSetupTransformation(camera);
    Matrix::RigidInverse(camera.world, camera.view);

    Matrix placed = Matrix::Identity();
    placed.m[11] = 5.0f;
    const uint32_t bounceCounts[3] = {2, 3, 4};
    double partition = 0.0;
    double reference = 0.0;
    double trace[2][3] = {};
    for (int frame = 0; frame < kFrames + 1; ++frame) {
        // The frame's targets are attached to the G-buffer here.
        if (!deferredRenderBegin(set->deferredDeepShadow)) {
            std::fprintf(stderr, "targets not valid\n");
            return 1;
        }
        raytraceSharedFrameStart(true);
        materialTableReset();
        MaterialRecord mirror;
        mirror.raytrace = 1;
        mirror.reflective = 1;
        mirror.diffuse[0] = mirror.diffuse[1] = mirror.diffuse[2] = 0.9f;
        mirror.metalness = 1.0f;
        const int32_t mirrorIndex = materialTableAppend(mirror);
        MaterialRecord white;
        white.diffuse[0] = white.diffuse[1] = white.diffuse[2] = 0.8f;
        white.emissive[0] = 0.3f;
        const int32_t whiteIndex = materialTableAppend(white);
        materialTableUpload();
        submit(*shared, torusObject, placed, whiteIndex);
        const double p = timed([&] { raytracerPartition(*tracer, *shared, Timestep{}); });
        deferredSetCamera(camera);
        fillGBuffer(*set, camera, mirrorIndex);
        double t[2][3] = {};
        for (int half = 0; half < 2; ++half) {
            tracer->halfResolution.value[0] = float(half);
            for (int b = 0; b < 3; ++b) {
                tracer->maxBounces.value[0] = float(bounceCounts[b]);
                t[half][b] = timed([&] { raytracerDraw(*tracer, &camera, nullptr, Renderer::Deferred, Timestep{}); });
            }
        }
        const double r = timed([&] {
            using GFXAPI::TextureBinding;
            GFXAPI::TextureBindings textures;
            textures["sTextureDepth"] = TextureBinding::initSampled(set->depth[set->parity], 4);
            textures["sTargetCurrent"] = TextureBinding::initSampled(set->color[set->parity], 0);
            textures["sTargetPrevious"] = TextureBinding::initSampled(set->color[1 - set->parity], 3);
            textures["imTarget"] = TextureBinding::initLevel(deferredTargets().tempRGBA16F, 0);
            const float taa[4] = {0.3f, 0.57f, 0.0f, 0.0f};
            const uint8_t composite[112] = {};
            BufferBindings buffers = bufferBindingsStandard();
            bufferBindingsAddInline(buffers, "TAAResolveParamsBuffer", taa, sizeof taa);
            bufferBindingsAddInline(buffers, "CompositeParamsBuffer", composite, sizeof composite);
            deferredDispatch(deferredPrograms.resolve, 1920, 1080, 240, 135, textures, buffers);
        });
        GFXAPI::fbPop();
        GFXAPI::gpuPoolsAdvanceFrame();
        if (frame == 0)
            continue;
        partition += p / kFrames;
        reference += r / kFrames;
        for (int half = 0; half < 2; ++half)
            for (int b = 0; b < 3; ++b)
                trace[half][b] += t[half][b] / kFrames;
    }
    std::printf("Ray tracer, mirror wall and a %u-triangle torus (mean of %d frames after one warm-up)\n", triangles,
                kFrames);
    std::printf("  reference full-screen compute pass     %9.2f ms\n", reference);
    std::printf("  partition                              %9.2f ms\n", partition);
    for (int half = 0; half < 2; ++half) {
        const double pixels = half ? 960.0 * 540.0 : 1920.0 * 1080.0;
        for (int b = 0; b < 3; ++b)
            std::printf("  trace %s, %u bounces            %9.2f ms  %6.2fx  %7.1f ns/pixel\n",
                        half ? "half" : "full", bounceCounts[b], trace[half][b], trace[half][b] / reference,
                        trace[half][b] * 1e6 / pixels);
    }
    return 0;
}
