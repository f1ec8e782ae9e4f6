// Voxel global illumination at the render size (1920 x 1080).
//
// - Transforming and voxelizing a 100k-triangle torus with two walls (target:
//   under 100 ms wall clock), and the memory of the shared buffers and grids.
// - The voxel lighting pass (cone tracing, temporal resolve, two blur steps)
//   against its lean floor: the same cones (one a pixel, of the same four
//   about the normal) and steps through the same grid, from a lean G-buffer
//   read, then the lean temporal resolve.
// - The volumetric fog against its lean floor: the same march (the same
//   samples a pixel at the same sampling level through the same grid) with a
//   reprojected history read.
// - The temporal resolve the voxel lighting runs, against the lean resolve.
// Each pass interleaved with its floor (floor, pass, floor, pass ...; medians
// of each), in processor time of all threads around glFinish. Needs a GL
// context (run under Xvfb without a display).

#include "bench/support/bench_gl.h"
#include "bench/support/bench_scene.h"
#include "bench/support/bench_timing.h"
#include "bench/support/floor_passes.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/api/sampler.h"
#include "engine/api/texture.h"
#include "engine/profiler.h"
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

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace gl;

namespace {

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

// ---- Lean floors ----

// What the floors know of the frame: the camera and the voxel box.
struct LeanFrame {
    float inverseView[16];   // camera to world, row-major
    float viewProjection[16];  // world to clip, row-major (the history's reprojection)
    float nearFar[4];        // 2 n f, f + n, f - n, far
    float ray[2];            // tan(fov / 2) x aspect, tan(fov / 2)
    float eye[3];
    float lo[3];
    float extent[3];
    float voxel = 0.0f;
};

constexpr const char* kLeanCommon = R"(#version 460
layout(local_size_x = 8, local_size_y = 8) in;
layout(location = 0) uniform mat4 inverseView;
layout(location = 1) uniform mat4 viewProjection;
layout(location = 2) uniform vec4 nearFar;
layout(location = 3) uniform vec2 ray;
layout(location = 4) uniform vec3 eye;
layout(location = 5) uniform vec3 lo;
layout(location = 6) uniform vec3 extent;
layout(location = 7) uniform float voxel;
layout(location = 8) uniform vec4 settings;
layout(binding = 0) uniform sampler2D depthTexture;
layout(binding = 2) uniform sampler3D grid;

vec3 worldAt(ivec2 p, ivec2 size, out float viewDepth)
{
    float d = texelFetch(depthTexture, p, 0).r;
    viewDepth = d >= 1.0 ? nearFar.w : nearFar.x / (nearFar.y - d * nearFar.z);
    vec2 ndc = (vec2(p) + 0.5) / vec2(size) * 2.0 - 1.0;
    return (inverseView * vec4(ndc * ray * viewDepth, viewDepth, 1.0)).xyz;
}
)";

// One cone a pixel, of four about the normal by the pixel's place in its
// 2 x 2 quad (three leaning 34 degrees a third of a turn apart, one along
// the normal), 60-degree cones, steps of a cone diameter, each reading one
// whole level; stops when blocked or out of the box or range.
// settings = (range, light falloff, occlusion falloff, 0).
constexpr const char* kLeanVoxelLighting = R"(
layout(binding = 1) uniform usampler2D normals;
layout(binding = 0, rgba16f) writeonly uniform image2D target;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = textureSize(depthTexture, 0);
    if (any(greaterThanEqual(p, size)))
        return;
    float viewDepth;
    vec3 world = worldAt(p, size, viewDepth);
    vec3 n = benchDecodeNormal(texelFetch(normals, p, 0).r);
    vec3 tangent = normalize(cross(abs(n.y) < 0.9 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0), n));
    vec3 bitangent = cross(n, tangent);
    int corner = (p.x & 1) + 2 * (p.y & 1);
    vec2 turn = corner == 0 ? vec2(1.0, 0.0) : vec2(-0.5, corner == 1 ? 0.8660254 : -0.8660254);
    vec3 direction = corner == 3 ? n : normalize(n + (tangent * turn.x + bitangent * turn.y) * 0.6745);
    vec3 origin = world + n * voxel * 2.0;
    vec3 light = vec3(0.0);
    float blocked = 0.0;
    float occlusion = 0.0;
    // The ray in grid coordinates: a multiply-add a step.
    vec3 start = (origin - lo) / extent;
    vec3 stride = direction / extent;
    // Until blocked, out of the range or out of the box (always before the
    // 16th step: the distance doubles a step).
    for (float distance = voxel; distance <= settings.x && blocked <= 0.95; ) {
        vec3 uvw = start + stride * distance;
        if (any(lessThan(uvw, vec3(0.0))) || any(greaterThan(uvw, vec3(1.0))))
            break;
        float diameter = max(voxel, 1.154 * distance);
        vec4 s = textureLod(grid, uvw, clamp(round(log2(diameter / voxel)), 0.0, 4.0));
        light += (1.0 - blocked) * s.rgb / (1.0 + settings.y * distance);
        occlusion += (1.0 - occlusion) * s.a / (1.0 + settings.z * distance);
        blocked += (1.0 - blocked) * s.a;
        distance += diameter;
    }
    imageStore(target, p, vec4(light, occlusion));
}
)";

// The march from where the view ray enters the box to the surface (or where
// it leaves the box or the range): at most 16 samples a pixel, 4 trace steps
// apart from a per-pixel jitter, at the sampling level (the same samples a
// pixel as ours takes); then last frame's fog at the reprojected point, 0.8
// of it. settings = (range, trace step, density of 4 steps, sampling level).
constexpr const char* kLeanFog = R"(
layout(binding = 1) uniform sampler2D history;
layout(binding = 0, rgba16f) writeonly uniform image2D target;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = textureSize(depthTexture, 0);
    if (any(greaterThanEqual(p, size)))
        return;
    float viewDepth;
    vec3 world = worldAt(p, size, viewDepth);
    vec3 direction = normalize(world - eye);
    vec3 inverse = 1.0 / direction;
    vec3 a = (lo - eye) * inverse;
    vec3 b = (lo + extent - eye) * inverse;
    vec3 entries = min(a, b);
    vec3 exits = max(a, b);
    float enter = max(max(max(entries.x, entries.y), entries.z), 0.0);
    float end = min(min(min(exits.x, exits.y), exits.z), min(distance(world, eye), settings.x));
    // Every fourth trace step, at most 16 samples; the loop's length is not
    // known when the program is compiled, so it is not unrolled (a software
    // rasteriser runs an unrolled loop's every copy, finished lanes masked).
    float step4 = 4.0 * settings.y;
    float t = enter + fract(52.9829189 * fract(dot(vec2(p), vec2(0.06711056, 0.00583715)))) * step4;
    end = min(end, t + 15.5 * step4);
    vec3 scattered = vec3(0.0);
    float transmittance = 1.0;
    for (; t <= end && transmittance >= 0.01; t += step4) {
        vec4 s = textureLod(grid, (eye + direction * t - lo) / extent, settings.w);
        scattered += transmittance * s.rgb * settings.z;
        transmittance *= 1.0 - clamp(s.a * settings.z, 0.0, 1.0);
    }
    vec4 clip = viewProjection * vec4(world, 1.0);
    vec4 past = textureLod(history, clip.xy / clip.w * 0.5 + 0.5, 0.0);
    imageStore(target, p, mix(vec4(scattered, 1.0 - transmittance), past, 0.8));
}
)";

GLuint leanProgram(const char* body)
{
    const std::string text = std::string(kLeanCommon) + kBenchDecodeNormal + body;
    return benchComputeProgram(text.c_str());
}

void setFrameUniforms(GLuint program, const LeanFrame& frame, const float (&settings)[4])
{
    glProgramUniformMatrix4fv(program, 0, 1, GL_TRUE, frame.inverseView);
    glProgramUniformMatrix4fv(program, 1, 1, GL_TRUE, frame.viewProjection);
    glProgramUniform4fv(program, 2, 1, frame.nearFar);
    glProgramUniform2fv(program, 3, 1, frame.ray);
    glProgramUniform3fv(program, 4, 1, frame.eye);
    glProgramUniform3fv(program, 5, 1, frame.lo);
    glProgramUniform3fv(program, 6, 1, frame.extent);
    glProgramUniform1f(program, 7, frame.voxel);
    glProgramUniform4fv(program, 8, 1, settings);
}

void bindUnit(GLuint unit, GLuint texture, GLuint sampler)
{
    glBindTextureUnit(unit, texture);
    glBindSampler(unit, sampler);
}

LeanFrame leanFrameOf(const Camera& camera, const RaytraceSharedState& shared)
{
    LeanFrame frame;
    Matrix inverseView;
    Matrix::AffineInverse(camera.view, inverseView);
    std::memcpy(frame.inverseView, inverseView.m, sizeof frame.inverseView);
    Matrix viewProjection;
    Matrix::MultiplySafe(camera.view, camera.projection, viewProjection);
    std::memcpy(frame.viewProjection, viewProjection.m, sizeof frame.viewProjection);
    const float n = camera.nearPlane;
    const float f = camera.farPlane;
    const float nearFar[4] = {2.0f * n * f, f + n, f - n, f};
    std::memcpy(frame.nearFar, nearFar, sizeof nearFar);
    const float t = std::tan(camera.fov * 3.14159265f / 360.0f);
    frame.ray[0] = t * float(GFXAPI::kRenderWidth) / float(GFXAPI::kRenderHeight);
    frame.ray[1] = t;
    const Vec3 eye = camera.world.TranslationVec3();
    frame.eye[0] = eye.x;
    frame.eye[1] = eye.y;
    frame.eye[2] = eye.z;
    // The voxel box as the voxelizer left it (words 24..31 of "BBoxBuffer").
    float box[8] = {};
    glGetNamedBufferSubData(shared.boundingBoxes->glName, 24 * 4, sizeof box, box);
    float longest = 0.0f;
    for (int c = 0; c < 3; ++c) {
        frame.lo[c] = box[c];
        frame.extent[c] = std::max(box[4 + c] - box[c], 1e-3f);
        longest = std::max(longest, frame.extent[c]);
    }
    frame.voxel = longest / 256.0f;
    return frame;
}

}  // namespace

int main()
{
    const int rounds = benchRounds(benchEnvInt("VOXEL_BENCH_FRAMES", 7));
    if (!benchOpenGL("voxel bench"))
        return 1;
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
    const Camera camera = benchCamera();

    // ---- Voxelization ----
    BenchSeries voxelization;
    for (int frame = 0; frame < rounds + 1; ++frame) {
        raytraceSharedFrameStart(true);
        materialTableReset();
        MaterialRecord white;
        white.diffuse[0] = white.diffuse[1] = white.diffuse[2] = 0.8f;
        white.emissive[0] = 0.3f;
        const int32_t material = materialTableAppend(white);
        materialTableUpload();
        RenderList list;
        voxelizer->Update(list, Timestep{});
        const BenchTime time = benchTimeFinished([&] {
            submit(*shared, torusObject, placed(1, 1, 1, 0, 0, 10), material);
            submit(*shared, wallObject, placed(20, 20, 0.2f, 0, 0, 12), material);
            submit(*shared, wallObject, placed(0.2f, 20, 20, 6, 0, 10), material);
            voxelizer->RunStage(shared, Timestep{});
        });
        GFXAPI::gpuPoolsAdvanceFrame();
        if (frame > 0)
            voxelization.add("voxelize", time);
    }

    // Every pixel a surface of roughness 0.5 facing the camera 10 units away.
    BenchSurface surface;
    surface.depth = benchDepthAt(camera, 10.0f);
    surface.normal = 4095u | (4095u << 12);
    deferredSetCamera(camera);
    const auto fill = [&] {
        // Each call is a frame of a still camera: the parity flips.
        set->parity = 1u - set->parity;
        Camera::CopyFrom(set->previousCamera, camera);
        benchFillGBuffer(*set, surface);
        ++FrameCounter;
    };
    fill();
    fill();

    VoxelLightingSettings settings;
    settings.traceMaxRange = 512.0f;
    settings.lightFalloff = 0.01f;
    settings.occlusionFalloff = 0.01f;
    settings.enabled = true;
    settings.fogEnabled = true;
    settings.scattering = 10.0f;
    settings.traceStep = 50.0f;
    settings.samplingMip = 3.5f;
    const LeanFrame frame = leanFrameOf(camera, *shared);
    const GLuint grid = shared->voxelColorGrid->glName;

    // ---- Voxel lighting ----
    const GLuint leanLighting = leanProgram(kLeanVoxelLighting);
    const GLuint lightingScratch = leanTexture(GL_RGBA16F, GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    const GLuint lightingHistory = leanTexture(GL_RGBA16F, GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    const GLuint lightingOut = leanTexture(GL_RGBA16F, GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    const float lightingSettings[4] = {settings.traceMaxRange * settings.lightTraceDistanceScale,
                                       settings.lightFalloff, settings.occlusionFalloff, 0.0f};
    setFrameUniforms(leanLighting, frame, lightingSettings);
    const auto floorLighting = [&] {
        bindUnit(0, set->depth[set->parity]->glName, 0);
        bindUnit(1, set->normalAttribute->glName, 0);
        bindUnit(2, grid, 0);
        glBindImageTexture(0, lightingScratch, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
        leanDispatch(leanLighting, GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
        leanTemporalResolve(lightingScratch, set->depth[set->parity]->glName, lightingHistory, lightingOut,
                    GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    };
    const BenchRatio lighting = benchInterleave(
        floorLighting, [&] { RenderVoxelizationLighting(nullptr, nullptr, *shared, settings); }, rounds, fill);

    // ---- Its temporal resolve alone ----
    const auto ourResolve = [&] {
        using GFXAPI::TextureBinding;
        GFXAPI::TextureBindings textures;
        const uint32_t p = set->parity;
        textures["sTextureDepth"] = TextureBinding::initSampled(set->depth[p], GFXAPI::kSamplerNearestClamp);
        textures["sTextureDepthPrevious"] = TextureBinding::initSampled(set->depth[1 - p], GFXAPI::kSamplerNearestClamp);
        textures["sTargetPrevious"] = TextureBinding::initSampled(GFXAPI::fbColorTexture(set->voxelLighting[1 - p]),
                                                                  GFXAPI::kSamplerLinearClamp);
        textures["sTargetCurrent"] = TextureBinding::initSampled(GFXAPI::fbColorTexture(set->voxelLighting[1 - p]), 0);
        textures["imTarget"] = TextureBinding::initLevel(deferredTargets().tempRGBA16F, 0);
        const float taa[4] = {0.3f, 0.57f, 0.0f, 0.0f};
        const uint8_t composite[112] = {};
        BufferBindings buffers = bufferBindingsStandard();
        bufferBindingsAddInline(buffers, "TAAResolveParamsBuffer", taa, sizeof taa);
        bufferBindingsAddInline(buffers, "CompositeParamsBuffer", composite, sizeof composite);
        deferredDispatch(deferredPrograms.resolve, GFXAPI::kRenderWidth, GFXAPI::kRenderHeight,
                         (GFXAPI::kRenderWidth + 7) / 8, (GFXAPI::kRenderHeight + 7) / 8, textures, buffers);
    };
    const BenchRatio resolve = benchInterleave(
        [&] {
            leanTemporalResolve(lightingScratch, set->depth[set->parity]->glName, lightingHistory, lightingOut,
                        GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
        },
        ourResolve, rounds, fill);

    // ---- Volumetric fog ----
    const GLuint leanFog = leanProgram(kLeanFog);
    const GLuint fogHistory = leanTexture(GL_RGBA16F, GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    const GLuint fogOut = leanTexture(GL_RGBA16F, GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    const float step = std::max(settings.traceStep * 0.01f, frame.voxel);
    const float fogSettings[4] = {settings.traceMaxRange * settings.lightTraceDistanceScale, step,
                                  settings.scattering * 0.01f * 4.0f * step / frame.voxel, settings.samplingMip};
    setFrameUniforms(leanFog, frame, fogSettings);
    // Last frame's fog is read filtered, as ours is.
    GLuint linear = 0;
    glCreateSamplers(1, &linear);
    glSamplerParameteri(linear, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(linear, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(linear, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(linear, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const auto floorFog = [&] {
        bindUnit(0, set->depth[set->parity]->glName, 0);
        bindUnit(1, fogHistory, linear);
        bindUnit(2, grid, 0);
        glBindImageTexture(0, fogOut, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
        leanDispatch(leanFog, GFXAPI::kRenderWidth, GFXAPI::kRenderHeight);
    };
    const BenchRatio fog = benchInterleave(
        floorFog, [&] { RenderVolumetricFog(nullptr, nullptr, *shared, settings); }, rounds, fill);

    // The voxel lighting's dispatches apart, from the profiler's scopes (each
    // stamp taken after glFinish; its table lags two frames).
    gpuQuerySetBackend(benchFinishProfilerBackend());
    BenchSeries split;
    for (int round = 0; round < rounds + 2; ++round) {
        fill();
        RenderVoxelizationLighting(nullptr, nullptr, *shared, settings);
        if (round >= 2) {
            uint32_t count = 0;
            const GpuTimingRow* rows = gpuQueryCollect(&count);
            for (uint32_t k = 0; k < count; ++k) {
                if (rows[k].name)
                    split.add(rows[k].name, double(rows[k].elapsed) * 1e-6);
            }
        }
        gpuQueryEndFrame();
    }
    gpuQuerySetBackend(gpuQueryGLBackend());

    benchPrintHeading("Voxel GI, 1920 x 1080", rounds);
    std::printf("  transform + voxelize, %u triangles: %.2f ms wall clock (target under 100 ms: %s), %.2f ms "
                "processor\n",
                triangles, voxelization.medianWall("voxelize"),
                voxelization.medianWall("voxelize") < 100.0 ? "ok" : "OVER", voxelization.median("voxelize"));
    benchPrintRatio("voxel lighting (trace, resolve, blur)", lighting, "lean trace + lean resolve", 2.0);
    std::printf("  %-46s lighting %.2f, resolve %.2f, blur (two steps) %.2f ms\n", "  its dispatches (median)",
                split.median("VX Render Lighting"), split.median("VX TAA"), split.median("VX Blur Lighting"));
    benchPrintRatio("its temporal resolve", resolve, "lean resolve");
    benchPrintRatio("volumetric fog", fog, "lean march + history", 2.0);
    std::printf("  shared buffers and grids: %.1f MiB; voxel lighting scratch 15.8 MiB\n",
                double(raytraceSharedMemoryBytes()) / (1 << 20));
    return 0;
}
