// Voxel global illumination at the render size (1920 x 1080): transforming
// and voxelizing a 100k-triangle torus with two walls, the voxel lighting
// pass (cone tracing, resolve, blur) and the volumetric fog, each as wall
// and process CPU time around glFinish (CPU time counts llvmpipe's threads'
// work, steadier on a shared machine) and as a ratio to one full-screen
// compute pass reading the G-buffer (the temporal resolve). Also the memory of
// the shared buffers and grids. Needs a GL context (run under Xvfb without a display).

#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "engine/api/texture_clear.h"
#include "engine/data.h"
#include "engine/log.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred.h"
#include "renderer/deferred_params.h"
#include "renderer/deferred_programs.h"
#include "renderer/indirect_draw.h"
#include "renderer/instance_buffers.h"
#include "renderer/material_table.h"
#include "renderer/raytrace_shared.h"
#include "renderer/voxel_lighting.h"
#include "renderer/voxelizer.h"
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
#include <ctime>
#include <functional>
#include <memory>

using namespace gl;

namespace {

int kFrames = 3;  // VOXEL_BENCH_FRAMES overrides
using Clock = std::chrono::steady_clock;

double processMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double g_cpu = 0.0;  // process CPU time of the last timed pass

double timed(const std::function<void()>& pass)
{
    glFinish();
    const double cpuStart = processMilliseconds();
    const Clock::time_point start = Clock::now();
    pass();
    glFinish();
    g_cpu = processMilliseconds() - cpuStart;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct ModelBlock {
    Matrix matrices[7];
    float cameraPosition[4] = {};
};

Matrix placed(float sx, float sy, float sz, float x, float y, float z)
{
    Matrix m = Matrix::Identity();
    m.m[0] = sx;
    m.m[5] = sy;
    m.m[10] = sz;
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = z;
    return m;
}

void submit(RaytraceSharedState& shared, Object& object, const Matrix& model, int32_t material)
{
    Material* flat = MaterialManager::findRootMaterial("flat");
    ModelBlock block;
    for (Matrix& m : block.matrices)
        m = Matrix::Identity();
    block.matrices[0] = model;
    BufferBindings bindings = bufferBindingsStandard();
    bufferBindingsAddGeometryInfo(bindings, *object.geometry);
    bufferBindingsAddInstances(bindings, nullptr);
    bufferBindingsAddInline(bindings, "TransformParamsBuffer", &block, sizeof block);
    transformGeometryVertices(flat->GetProgram(MATERIAL_PASS_GEOMETRY), bindings, object, shared, nullptr);
    transformGeometryIndices(object, 0, shared, material, nullptr, true, false);
}

// Every pixel a rough surface facing the camera 10 units away.
void fillGBuffer(GBufferSet& set, const Camera& camera)
{
    const uint32_t p = set.parity;
    const float n = camera.nearPlane;
    const float f = camera.farPlane;
    struct {
        float depth;
        uint32_t stencil;
    } depth{(f + n - 2.0f * n * f / 10.0f) / (f - n), 0u};
    glClearTexImage(set.depth[p]->glName, 0, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, &depth);
    const uint32_t normal = 4095u | (4095u << 12);
    glClearTexImage(set.normalAttribute->glName, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, &normal);
    const uint16_t material[4] = {uint16_t(0 | (128 << 8)), 1, 0, 0};
    glClearTexImage(set.materialTags->glName, 0, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, material);
}

}  // namespace

int main()
{
    logSetConsole(false);
    if (const char* frames = std::getenv("VOXEL_BENCH_FRAMES"))
        kFrames = std::max(1, std::atoi(frames));
    dataSetBasePath(DEMOTOOL_SOURCE_DIR "/assets/");
    if (!openHiddenGLContext("voxel bench")) {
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
    if (!raytracerProgramsInit() || !voxelizerProgramsInit()) {
        std::fprintf(stderr, "programs failed\n");
        return 1;
    }
    RaytraceSharedState* shared = raytraceSharedStateGet();
    std::unique_ptr<voxelizationfx> voxelizer(static_cast<voxelizationfx*>(voxelizationfx::create("Voxelizer")));

    GeometryPtr torus(geomCreateTorus(3.0f, 1.0f, 224, 224));
    GeometryPtr wall(geomCreateCube(1.0f, 1));
    Object torusObject;
    torusObject.geometry = torus.get();
    Object wallObject;
    wallObject.geometry = wall.get();
    const uint32_t triangles = torus->slots[0]->triangleCount + 2 * wall->slots[0]->triangleCount;

    Camera camera;
    camera.fov = 60.0f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 100.0f;
    camera.aspect = 16.0f / 9.0f;
    entSetupTransformation(camera);
    Matrix::RigidInverse(camera.world, camera.view);

    VoxelLightingSettings settings;
    settings.traceMaxRange = 512.0f;
    settings.fogEnabled = true;
    settings.scattering = 10.0f;
    settings.traceStep = 0.5f;

    double voxelize = 0.0;
    double lighting = 0.0;
    double fog = 0.0;
    double reference = 0.0;
    double cpuVoxelize = 0.0;
    double cpuLighting = 0.0;
    double cpuFog = 0.0;
    double cpuReference = 0.0;
    for (int frame = 0; frame < kFrames + 1; ++frame) {
        raytraceSharedFrameStart(true);
        materialTableReset();
        MaterialRecord white;
        white.diffuse[0] = white.diffuse[1] = white.diffuse[2] = 0.8f;
        white.emissive[0] = 0.3f;
        const int32_t material = materialTableAppend(white);
        materialTableUpload();
        RenderList list;
        voxelizer->Update(list, Timestep{});
        const double v = timed([&] {
            submit(*shared, torusObject, placed(1, 1, 1, 0, 0, 10), material);
            submit(*shared, wallObject, placed(20, 20, 0.2f, 0, 0, 12), material);
            submit(*shared, wallObject, placed(0.2f, 20, 20, 6, 0, 10), material);
            voxelizer->RunStage(shared, Timestep{});
        });
        const double cv = g_cpu;
        deferredSetCamera(camera);
        fillGBuffer(*set, camera);
        settings.enabled = true;
        const double l = timed([&] { RenderVoxelizationLighting(nullptr, nullptr, *shared, settings); });
        const double cl = g_cpu;
        const double f = timed([&] { RenderVolumetricFog(nullptr, nullptr, *shared, settings); });
        const double cf = g_cpu;
        // The reference: one full-screen compute pass reading the G-buffer.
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
        const double cr = g_cpu;
        GFXAPI::gpuPoolsAdvanceFrame();
        if (frame == 0)
            continue;
        voxelize += v;
        lighting += l;
        fog += f;
        reference += r;
        cpuVoxelize += cv;
        cpuLighting += cl;
        cpuFog += cf;
        cpuReference += cr;
    }
    voxelize /= kFrames;
    lighting /= kFrames;
    fog /= kFrames;
    reference /= kFrames;
    std::printf("Voxel GI, 1920 x 1080 (mean of %d frames after one warm-up)\n", kFrames);
    std::printf("  reference full-screen compute pass  %9.2f ms\n", reference);
    std::printf("  transform + voxelize, %u triangles %9.2f ms\n", triangles, voxelize);
    std::printf("  voxel lighting                      %9.2f ms  %5.2fx\n", lighting, lighting / reference);
    std::printf("  volumetric fog                      %9.2f ms  %5.2fx\n", fog, fog / reference);
    std::printf("  in process CPU time: reference %.2f ms, transform + voxelize %.2f ms, voxel lighting %.2f ms "
                "(%.2fx, target at most 6), fog %.2f ms (%.2fx, target at most 3)\n",
                cpuReference / kFrames, cpuVoxelize / kFrames, cpuLighting / kFrames, cpuLighting / cpuReference,
                cpuFog / kFrames, cpuFog / cpuReference);
    const uint64_t memory = raytraceSharedMemoryBytes(shared->sizes);
    std::printf("  shared buffers and grids: %.1f MiB (budget %.0f MiB); voxel lighting scratch 15.8 MiB\n",
                double(memory) / (1 << 20), double(kRaytraceMemoryBudget) / (1 << 20));
    return 0;
}
