// Traced reflections on llvmpipe: a 100k-triangle torus between the camera
// and a mirror wall that fills the screen. Prints the partition's time, then
// each trace (full 1920 x 1080 and half resolution; 2, 3 and 4 bounces, a
// "max bounces" of 1 tracing with 2) against its lean floor: one compute
// pass in plain GL over the same G-buffer and the same grid, face lists and
// transformed triangles, writing the primary ray's Fresnel term and the
// reflection (a cell walk, the nearest hit of each cell's list, one
// environment lookup at a hit). Interleaved floor, pass, floor, pass;
// medians of processor time of all threads. Target: within 2x. Needs a GL
// context (run under Xvfb without a display).

#include "bench/support/bench_gl.h"
#include "bench/support/bench_scene.h"
#include "bench/support/bench_timing.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "engine/shader_reflect.h"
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

#include <glbinding/gl/gl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace gl;

namespace {

// Builds a transform block whose first matrix is the model and whose other six stay identity. It
// binds the block inline next to the standard and geometry bindings and runs the flat material's
// geometry-pass program, which writes the torus's transformed vertices into the shared state. It
// then appends the torus's indices there, tagged with the given material index.
void submit(RaytraceSharedState& shared, Object& object, const Matrix& model, int32_t material)
{
    // The layout is seven matrices followed by one vec4, the form uploaded under
    // "TransformParamsBuffer"; the camera position stays zero.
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

// ---- The lean trace ----

constexpr const char* kLeanTrace = R"(
layout(local_size_x = 8, local_size_y = 8) in;
layout(location = 0) uniform mat4 cameraWorld;
layout(location = 1) uniform vec4 nearFar;      // near, far, 2 near far, far - near
layout(location = 2) uniform vec2 rayScale;     // 1 / projection[0][0], 1 / projection[1][1]
layout(location = 3) uniform int scaleDown;     // 1 full, 2 half resolution
layout(location = 4) uniform uint mirror;       // the mirror's material index
layout(location = 5) uniform int bounces;
layout(location = 6) uniform vec4 surfaceColours[4];
layout(binding = 0) uniform sampler2D depthTexture;
layout(binding = 1) uniform usampler2D normalTexture;
layout(binding = 2) uniform usampler2D tagTexture;
layout(binding = 3) uniform sampler2D albedoTexture;
layout(binding = 4) uniform usampler3D heads;
layout(binding = 5) uniform samplerCube environment;
layout(binding = 0, rgba16f) writeonly uniform image2D reflection;
layout(binding = 1, rgba16f) writeonly uniform image2D fresnel;
layout(std430, binding = 0) readonly buffer Box { uint words[]; } box;
layout(std430, binding = 1) readonly buffer Lists { uint words[]; } lists;
layout(std430, binding = 2) readonly buffer Vertices { vec4 v[]; } vertices;
layout(std430, binding = 3) readonly buffer Indices { uint i[]; } indices;
layout(std430, binding = 4) readonly buffer Faces { uint surface[]; } faces;
// The lists and the vertices are larger than a storage block: three ranges each.
layout(std430, binding = 5) readonly buffer Lists1 { uint words[]; } lists1;
layout(std430, binding = 6) readonly buffer Lists2 { uint words[]; } lists2;
layout(std430, binding = 7) readonly buffer Vertices1 { vec4 v[]; } vertices1;
layout(std430, binding = 8) readonly buffer Vertices2 { vec4 v[]; } vertices2;

const ivec3 kGrid = ivec3(64, 64, 128);

uint listWord(uint w)
{
    uint n = uint(lists.words.length());
    return w < n ? lists.words[w] : w < 2u * n ? lists1.words[w - n] : lists2.words[w - 2u * n];
}

vec3 corner(uint face, uint k)
{
    uint e = indices.i[face * 3u + k] * 2u;
    uint n = uint(vertices.v.length());
    return (e < n ? vertices.v[e] : e < 2u * n ? vertices1.v[e - n] : vertices2.v[e - 2u * n]).xyz;
}

float hitDistance(vec3 o, vec3 d, uint face)
{
    vec3 a = corner(face, 0u);
    vec3 e1 = corner(face, 1u) - a, e2 = corner(face, 2u) - a;
    vec3 p = cross(d, e2);
    float det = dot(e1, p);
    if (abs(det) < 1e-12)
        return -1.0;
    vec3 s = o - a;
    float u = dot(s, p) / det;
    vec3 q = cross(s, e1);
    float v = dot(d, q) / det;
    return u < 0.0 || v < 0.0 || u + v > 1.0 ? -1.0 : dot(e2, q) / det;
}

// The nearest face along the ray, cell by cell; false when none.
bool trace(vec3 o, vec3 d, out float tHit, out uint hitFace)
{
    vec3 lo = uintBitsToFloat(uvec3(box.words[16], box.words[17], box.words[18]));
    vec3 hi = uintBitsToFloat(uvec3(box.words[20], box.words[21], box.words[22]));
    vec3 inv = 1.0 / mix(d, vec3(1e-20), equal(d, vec3(0.0)));
    vec3 ta = (lo - o) * inv, tb = (hi - o) * inv;
    float t0 = max(max(max(min(ta.x, tb.x), min(ta.y, tb.y)), min(ta.z, tb.z)), 0.0);
    float t1 = min(min(max(ta.x, tb.x), max(ta.y, tb.y)), max(ta.z, tb.z));
    tHit = 1e30;
    hitFace = 0u;
    if (t0 > t1)
        return false;
    vec3 size = (hi - lo) / vec3(kGrid);
    ivec3 cell = clamp(ivec3((o + d * t0 - lo) / size), ivec3(0), kGrid - 1);
    ivec3 stepDir = ivec3(sign(d));
    vec3 tMax = (lo + (vec3(cell) + vec3(greaterThan(stepDir, ivec3(0)))) * size - o) * inv;
    vec3 tDelta = abs(size * inv);
    while (all(greaterThanEqual(cell, ivec3(0))) && all(lessThan(cell, kGrid))) {
        float exit = min(tMax.x, min(tMax.y, tMax.z));
        for (uint node = texelFetch(heads, cell, 0).r; node != 0u; node = listWord(2u * node)) {
            uint face = listWord(2u * node - 1u);
            float t = hitDistance(o, d, face);
            if (t > 1e-4 && t < tHit) {
                tHit = t;
                hitFace = face;
            }
        }
        if (tHit <= exit)
            return true;
        if (exit > t1)
            return false;
        if (tMax.x <= tMax.y && tMax.x <= tMax.z) {
            cell.x += stepDir.x;
            tMax.x += tDelta.x;
        } else if (tMax.y <= tMax.z) {
            cell.y += stepDir.y;
            tMax.y += tDelta.y;
        } else {
            cell.z += stepDir.z;
            tMax.z += tDelta.z;
        }
    }
    return tHit < 1e30;
}

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(reflection);
    if (any(greaterThanEqual(pixel, size)))
        return;
    ivec2 full = pixel * scaleDown;
    float depth = texelFetch(depthTexture, full, 0).r;
    uvec4 tags = texelFetch(tagTexture, full, 0);
    if (depth >= 1.0 || tags.y != mirror)
        return;
    vec2 ndc = (vec2(pixel) + 0.5) / vec2(size) * 2.0 - 1.0;
    float viewDepth = nearFar.z / (nearFar.y + nearFar.x - depth * nearFar.w);
    vec3 position = (cameraWorld * vec4(vec3(ndc * rayScale, 1.0) * viewDepth, 1.0)).xyz;
    vec3 eye = cameraWorld[3].xyz;
    vec3 d = normalize(position - eye);
    vec3 n = benchDecodeNormal(texelFetch(normalTexture, full, 0).r);
    n = dot(n, d) > 0.0 ? -n : n;

    vec3 albedo = texelFetch(albedoTexture, full, 0).rgb;
    vec3 f0 = mix(vec3(0.04), albedo, float(tags.x & 0xFFu) / 255.0);
    imageStore(fresnel, pixel, vec4(f0 + (1.0 - f0) * pow(1.0 - clamp(dot(-d, n), 0.0, 1.0), 5.0), 1.0));

    vec3 o = position + n * 1e-3 * viewDepth;
    d = reflect(d, n);
    vec3 colour = vec3(0.0);
    float missed = 1.0;
    vec3 throughput = vec3(1.0);
    for (int b = 0; b < bounces; ++b) {
        float t;
        uint face;
        if (!trace(o, d, t, face)) {
            if (b > 0)
                colour += throughput * textureLod(environment, d, 0.0).rgb;
            break;
        }
        missed = b == 0 ? 0.0 : missed;
        vec3 a = corner(face, 0u);
        vec3 hn = normalize(cross(corner(face, 1u) - a, corner(face, 2u) - a));
        hn = dot(hn, d) > 0.0 ? -hn : hn;
        vec4 surface = surfaceColours[faces.surface[face] & 3u];
        colour += throughput * surface.rgb * textureLod(environment, hn, 8.0).rgb;
        if (surface.a == 0.0)
            break;  // only mirrors carry the ray on
        throughput *= surface.rgb;
        o = o + d * t + hn * 1e-3;
        d = reflect(d, hn);
    }
    imageStore(reflection, pixel, vec4(colour, missed));
}
)";

// Holds the floor's compute program and one reflection image and one Fresnel image per resolution.
// Each image is RGBA16F, 1920 x 1080 at index 0 and 960 x 540 at index 1. The shader writes the
// reflected colour to rgb; alpha is 1 when the first reflected ray misses the grid's box or cells
// and 0 when it hits. Pixels that are not the mirror material, or whose depth is 1, keep whatever
// the image held.
struct LeanTrace {
    GLuint program = 0;
    GLuint reflection[2] = {};  // full and half resolution
    GLuint fresnel[2] = {};
};

LeanTrace leanTraceCreate()
{
    LeanTrace lean;
    // The shader clips each ray to the box read from words 16 to 18 and 20 to 22 and walks a 64 x
    // 64 x 128 grid of cells. In each cell it follows a linked list: word 2 node - 1 is the face,
    // word 2 node is the next node, and 0 ends the list. It stops once the nearest hit so far lies
    // within the current cell's exit distance, so a nearer face in a later cell cannot be missed.
    lean.program = benchComputeProgram((std::string("#version 460\n") + kBenchDecodeNormal + kLeanTrace).c_str());
    // These sizes must match the dispatch in leanTraceRun, and the shader clips against imageSize,
    // so the two must agree.
    for (int half = 0; half < 2; ++half) {
        const int w = half ? 960 : 1920, h = half ? 540 : 1080;
        glCreateTextures(GL_TEXTURE_2D, 1, &lean.reflection[half]);
        glTextureStorage2D(lean.reflection[half], 1, GL_RGBA16F, w, h);
        glCreateTextures(GL_TEXTURE_2D, 1, &lean.fresnel[half]);
        glTextureStorage2D(lean.fresnel[half], 1, GL_RGBA16F, w, h);
    }
    return lean;
}

// Sets uniforms at the explicit locations 0 to 6 the shader declares, binds texture units 0 to 5,
// images 0 and 1 and storage bindings 0 to 8 in the shader's order, then dispatches and waits on a
// barrier. The grid, lists and transformed triangles must already have been built by
// raytracerPartition.
void leanTraceRun(const LeanTrace& lean, const GBufferSet& set, const RaytraceSharedState& shared,
                  const raytracerfx& tracer, const Camera& camera, int32_t mirror, int bounces, bool half)
{
    // With no program the run does nothing, so the interleaved timing then measures only the call.
    if (!lean.program)
        return;
    glUseProgram(lean.program);
    // GL_TRUE reads m as row-major. The shader then finds the eye in column 3 of cameraWorld.
    glProgramUniformMatrix4fv(lean.program, 0, 1, GL_TRUE, camera.world.m);
    const float n = camera.nearPlane, f = camera.farPlane;
    // The shader computes viewDepth = 2nf / (f + n - depth (f - n)), so depth -1 gives n and 1
    // gives f. For example, with n = 0.1 and f = 100, depth 0 gives 20 / 100.1 ≈ 0.2.
    glProgramUniform4f(lean.program, 1, n, f, 2.0f * n * f, f - n);
    // Entries 0 and 5 are the projection's diagonal, the same in either layout. Their reciprocals
    // turn NDC into view-space x and y at unit depth.
    glProgramUniform2f(lean.program, 2, 1.0f / camera.projection.m[0], 1.0f / camera.projection.m[5]);
    glProgramUniform1i(lean.program, 3, half ? 2 : 1);
    // The shader compares this index with the tag texture's second channel and skips any pixel
    // whose index differs.
    glProgramUniform1ui(lean.program, 4, GLuint(mirror));
    glProgramUniform1i(lean.program, 5, bounces);
    // The torus's white (a surface that stops the ray).
    const float colours[16] = {0.8f, 0.8f, 0.8f, 0.0f, 0.8f, 0.8f, 0.8f, 0.0f,
                               0.8f, 0.8f, 0.8f, 0.0f, 0.8f, 0.8f, 0.8f, 0.0f};
    // The shader picks entry faces.surface[face] & 3. All four are the same, so any face adds 0.8
    // times the environment at mip 8 along its normal, and the path stops because alpha is 0.
    glProgramUniform4fv(lean.program, 6, 4, colours);
    // Colour slot 0 of the deep set is read as albedo for the Fresnel term. When nothing is
    // attached, unit 3 gets texture 0.
    const GFXAPI::Texture* albedo = GFXAPI::fbAttachedTexture(set.deferredDeep, GFXAPI::kColorSlot0);
    // The order is the shader's binding order 0 to 5: depth for the current parity, normal, tags,
    // albedo, cell heads, environment.
    const GLuint textures[6] = {set.depth[set.parity]->glName, set.normalAttribute->glName, set.materialTags->glName,
                                albedo ? albedo->glName : 0u, shared.gridMarkers->glName,
                                tracer.fallbackEnvMap->glName};
    for (GLuint unit = 0; unit < 6; ++unit) {
        glBindTextureUnit(unit, textures[unit]);
        // Sampler 0 leaves each texture's own parameters in force for the environment's
        // textureLod; texelFetch ignores sampling anyway.
        glBindSampler(unit, 0);
    }
    const int i = half ? 1 : 0;
    glBindImageTexture(0, lean.reflection[i], 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
    glBindImageTexture(1, lean.fresnel[i], 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);
    const GLuint buffers[3] = {shared.boundingBoxes->glName, shared.transformedIndices->glName,
                               shared.transformedFaces->glName};
    // Boxes, indices and faces fit in one storage block each and are bound whole at 0, 3 and 4.
    const GLuint whole[3] = {0, 3, 4};
    for (GLuint b = 0; b < 3; ++b)
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, whole[b], buffers[b]);
    // The shader maps word w to range w / n, where n is the length of the first range. This only
    // finds the right word when the first two pieces are the same length. In corner, each vertex
    // takes two vec4s with the position first.
    const GLuint listBindings[3] = {1, 5, 6};
    const GLuint vertexBindings[3] = {2, 7, 8};
    for (uint32_t r = 0; r < kRaytraceBufferPieces; ++r) {
        glBindBufferRange(GL_SHADER_STORAGE_BUFFER, listBindings[r], shared.faceLists->glName,
                          GLintptr(shared.faceListPieces.offset[r]), GLsizeiptr(shared.faceListPieces.size[r]));
        glBindBufferRange(GL_SHADER_STORAGE_BUFFER, vertexBindings[r], shared.transformedVertices->glName,
                          GLintptr(shared.vertexPieces.offset[r]), GLsizeiptr(shared.vertexPieces.size[r]));
    }
    const int w = half ? 960 : 1920, h = half ? 540 : 1080;
    // Rounding up gives 240 x 135 groups at full resolution and 120 x 68 at half. The extra
    // invocations past row 540 return at the size check.
    glDispatchCompute(GLuint((w + 7) / 8), GLuint((h + 7) / 8), 1);
    // All barrier bits make the image writes visible to the readback with glGetTextureImage and to
    // whatever runs next.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    glUseProgram(0);
    // After glUseProgram(0), the engine's record of the bound program is cleared so it does not
    // assume its own program is still bound.
    currentShaderProgram = nullptr;
}

}  // namespace

int main()
{
    if (!benchOpenGL("raytrace bench"))
        return 1;
    globalResourcesCreate();
    deferredInit();
    GBufferSet* set = deferredCreateTargets();
    currentGBufferSet = set;
    materialsCreateRootMaterials();
    materialsInstallDrawServices();
    deferredInstallDrawServices();
    indirectBuildersInit();
    // The raytracer is created by name and owned by the unique_ptr. A null result means its
    // programs did not build.
    std::unique_ptr<raytracerfx> tracer(static_cast<raytracerfx*>(raytracerfx::create("Raytracer")));
    if (!tracer) {
        std::fprintf(stderr, "programs failed\n");
        return 1;
    }
    // The shared state is read only after configuration is loaded.
    tracer->OnConfigurationLoaded();
    RaytraceSharedState* shared = tracer->shared;

    GeometryPtr torus(geomCreateTorus(3.0f, 1.0f, 224, 224));
    Object torusObject;
    torusObject.geometry = torus.get();
    // The printed triangle count comes from the geometry's first slot rather than being computed
    // here.
    const uint32_t triangles = torus->slots[0]->triangleCount;

    const Camera camera = benchCamera();
    Matrix placed = Matrix::Identity();
    // Index 11 is the z translation in the row-major layout that is uploaded transposed, so the
    // torus moves 5 units along z.
    placed.m[11] = 5.0f;

    // One frame's targets, material table, transformed torus and grid.
    int32_t mirrorIndex = 0;
    // Each call rebuilds the frame from nothing: it resets the shared state and the material
    // table, appends the mirror and then the white, uploads the table and submits the torus. The
    // partition then sees exactly one torus. mirrorIndex is captured by reference and refreshed on
    // every call. A false result means deferredRenderBegin refused the targets.
    const auto frame = [&] {
        if (!deferredRenderBegin(set->deferredDeepShadow))
            return false;
        raytraceSharedFrameStart(true);
        materialTableReset();
        MaterialRecord mirror;
        mirror.raytrace = 1;
        mirror.reflective = 1;
        mirror.diffuse[0] = mirror.diffuse[1] = mirror.diffuse[2] = 0.9f;
        mirror.metalness = 1.0f;
        mirrorIndex = materialTableAppend(mirror);
        MaterialRecord white;
        white.diffuse[0] = white.diffuse[1] = white.diffuse[2] = 0.8f;
        white.emissive[0] = 0.3f;
        const int32_t whiteIndex = materialTableAppend(white);
        materialTableUpload();
        submit(*shared, torusObject, placed, whiteIndex);
        return true;
    };

    const int rounds = benchRounds(5);
    std::vector<double> partition;
    // Round 0 is a warm-up that is not recorded. With 5 rounds, 6 frames run and 5 processor times
    // go into the median.
    for (int round = 0; round < rounds + 1; ++round) {
        if (!frame()) {
            std::fprintf(stderr, "targets not valid\n");
            return 1;
        }
        const BenchTime t = benchTimeFinished([&] { raytracerPartition(*tracer, *shared, Timestep{}); });
        if (round > 0)
            partition.push_back(t.processor);
        // Every successful frame() is followed by one fbPop, here and at the end of main. The GPU
        // pools then advance to the next frame.
        GFXAPI::fbPop();
        GFXAPI::gpuPoolsAdvanceFrame();
    }
    // One more frame and an untimed partition leave a built grid for every trace below.
    if (!frame())
        return 1;
    raytracerPartition(*tracer, *shared, Timestep{});
    // The camera is set only after the partition and before the G-buffer is filled, so the depth
    // and the traces use the same view.
    deferredSetCamera(camera);
    // Every pixel a mirror facing the camera 10 units away.
    BenchSurface mirrorWall;
    mirrorWall.depth = benchDepthAt(camera, 10.0f);
    // The shader reads tags.x & 0xFF as metalness. 255 << 8 is 65280, whose low byte is 0, so f0
    // is 0.04 and a head-on view gives a Fresnel term of 0.04.
    mirrorWall.material[0] = uint16_t(255u << 8);  // metalness 0, roughness 1
    // The second channel holds the mirror's index, so every pixel passes the shader's material
    // test.
    mirrorWall.material[1] = uint16_t(mirrorIndex);
    benchFillGBuffer(*set, mirrorWall);

    benchPrintHeading("Ray tracer: a mirror wall and a torus", rounds);
    std::printf("  %u triangles; partition %.1f ms (processor, median)\n", triangles, benchMedian(partition));
    const LeanTrace lean = leanTraceCreate();
    const uint32_t bounceCounts[3] = {2, 3, 4};
    for (int half = 0; half < 2; ++half) {
        for (uint32_t bounces : bounceCounts) {
            tracer->halfResolution.value[0] = float(half);
            tracer->maxBounces.value[0] = float(bounces);
            // benchInterleave alternates the floor and the pass for the given rounds. The ratio is
            // printed against the target of 2.
            const BenchRatio ratio = benchInterleave(
                [&] { leanTraceRun(lean, *set, *shared, *tracer, camera, mirrorIndex, int(bounces), half != 0); },
                [&] { raytracerDraw(*tracer, const_cast<Camera*>(&camera), nullptr, Renderer::Deferred, Timestep{}); }, rounds);
            const std::string what =
                std::string("trace ") + (half ? "half" : "full") + ", " + std::to_string(bounces) + " bounces";
            benchPrintRatio(what.c_str(), ratio, "lean trace of the same grid", 2.0);
        }
    }
    // The floor does the same work: it finds the same hits.
    tracer->halfResolution.value[0] = 0.0f;
    tracer->maxBounces.value[0] = 2.0f;
    // Both traces run once with the same settings, at full resolution with 2 bounces, so their
    // outputs can be compared pixel by pixel.
    raytracerDraw(*tracer, const_cast<Camera*>(&camera), nullptr, Renderer::Deferred, Timestep{});
    leanTraceRun(lean, *set, *shared, *tracer, camera, mirrorIndex, 2, false);
    // 1920 x 1080 gives 2,073,600 pixels of four floats each.
    const size_t pixels = size_t(1920) * 1080;
    std::vector<float> ours(pixels * 4), floor(pixels * 4);
    glGetTextureImage(set->raytraceTexture[set->parity]->glName, 0, GL_RGBA, GL_FLOAT,
                      GLsizei(ours.size() * sizeof(float)), ours.data());
    glGetTextureImage(lean.reflection[0], 0, GL_RGBA, GL_FLOAT, GLsizei(floor.size() * sizeof(float)), floor.data());
    size_t hits = 0, agree = 0;
    for (size_t i = 0; i < pixels; ++i) {
        // Alpha 0 means the first reflected ray hit something. Agreement compares only alpha, over
        // all pixels, so matching misses count too. For example, if both hit on 30 % and agree
        // everywhere, the figure is 100 %.
        hits += ours[i * 4 + 3] == 0.0f ? 1 : 0;
        agree += ours[i * 4 + 3] == floor[i * 4 + 3] ? 1 : 0;
    }
    std::printf("  the pass hits the torus at %.1f %% of the pixels; the floor agrees on %.2f %% of them all\n",
                100.0 * double(hits) / double(pixels), 100.0 * double(agree) / double(pixels));
    // This closes the frame opened by the last frame().
    GFXAPI::fbPop();
    return 0;
}
