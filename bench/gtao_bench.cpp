// Ambient occlusion at the render size (1920 x 1080): the depth pyramid and
// the occlusion pass against their lean floor, a lean pyramid (view depth,
// then four levels each the mean of 2 x 2 of the one before, all from one
// dispatch as ours)
// and a lean occlusion with the same samples (one slice a pixel, two depth
// reads on either side, the far ones from level 2, the same horizon and arc
// arithmetic), interleaved with them, in processor time of all threads
// around glFinish; and each of the two apart against its own half of the
// floor. Needs a GL context (run under Xvfb without a display).

#include "bench/support/bench_gl.h"
#include "bench/support/bench_scene.h"
#include "bench/support/bench_timing.h"
#include "bench/support/floor_passes.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "engine/timestep.h"
#include "renderer/deferred.h"
#include "renderer/deferred_params.h"
#include "renderer/gtao.h"
#include "scene/global_resources.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace gl;

namespace {

constexpr int kLevels = 5;

// The whole pyramid in one dispatch: view depth at level 0, then four levels
// each the plain mean of 2 x 2 of the one before. A group of 4 x 4 threads
// covers a 16 x 16 tile of level 0, each thread a 4 x 4 block gathered a
// quad at a time; levels 3 and 4 go through shared memory.
// nearFar = (2 n f, f + n, f - n).
constexpr const char* kLeanPyramid = R"(#version 460
layout(local_size_x = 4, local_size_y = 4) in;
layout(binding = 0) uniform sampler2D depthTexture;
layout(binding = 0, r32f) writeonly uniform image2D level0;
layout(binding = 1, r32f) writeonly uniform image2D level1;
layout(binding = 2, r32f) writeonly uniform image2D level2;
layout(binding = 3, r32f) writeonly uniform image2D level3;
layout(binding = 4, r32f) writeonly uniform image2D level4;
layout(location = 0) uniform vec3 nearFar;
layout(location = 1) uniform vec2 inverseSize;
shared float tile2[4][4];
shared float tile3[2][2];
void main()
{
    ivec2 local = ivec2(gl_LocalInvocationID.xy);
    ivec2 group = ivec2(gl_WorkGroupID.xy);
    ivec2 base = group * 16 + local * 4;
    vec4 means1;
    for (int q = 0; q < 4; ++q) {
        ivec2 corner = base + 2 * ivec2(q & 1, q >> 1);
        vec4 d = (nearFar.x / (nearFar.y - textureGather(depthTexture, vec2(corner + 1) * inverseSize) * nearFar.z)).wzxy;
        imageStore(level0, corner, vec4(d.x));
        imageStore(level0, corner + ivec2(1, 0), vec4(d.y));
        imageStore(level0, corner + ivec2(0, 1), vec4(d.z));
        imageStore(level0, corner + ivec2(1, 1), vec4(d.w));
        means1[q] = 0.25 * (d.x + d.y + d.z + d.w);
        imageStore(level1, corner / 2, vec4(means1[q]));
    }
    float mean2 = 0.25 * (means1.x + means1.y + means1.z + means1.w);
    imageStore(level2, base / 4, vec4(mean2));
    tile2[local.y][local.x] = mean2;
    barrier();
    if (all(lessThan(local, ivec2(2)))) {
        ivec2 s = local * 2;
        float mean3 = 0.25 * (tile2[s.y][s.x] + tile2[s.y][s.x + 1] + tile2[s.y + 1][s.x] + tile2[s.y + 1][s.x + 1]);
        imageStore(level3, group * 2 + local, vec4(mean3));
        tile3[local.y][local.x] = mean3;
    }
    barrier();
    if (local == ivec2(0))
        imageStore(level4, group, vec4(0.25 * (tile3[0][0] + tile3[0][1] + tile3[1][0] + tile3[1][1])));
}
)";

// One slice a pixel at a hashed angle, two samples on either side (the near
// one from level 0, the far one from level 2), the horizons eased by
// distance, the cosine-weighted arc between them. settings = (effect radius,
// falloff multiplier, falloff add, pixels per unit at depth 1); ray = (t a, t).
constexpr const char* kLeanOcclusion = R"(
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform sampler2D pyramid;
layout(binding = 1) uniform usampler2D normals;
layout(binding = 0, r16f) writeonly uniform image2D target;
layout(location = 0) uniform mat3 worldToView;
layout(location = 1) uniform vec2 ray;
layout(location = 2) uniform vec4 settings;

vec3 viewAt(vec2 pixel, float depth, vec2 size)
{
    return vec3(((pixel + 0.5) / size * 2.0 - 1.0) * ray, 1.0) * depth;
}

void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    vec2 size = vec2(textureSize(pyramid, 0));
    float depth = texelFetch(pyramid, p, 0).r;
    vec3 position = viewAt(vec2(p), depth, size);
    vec3 v = -normalize(position);
    vec3 n = worldToView * benchDecodeNormal(texelFetch(normals, p, 0).r);

    float noise = fract(52.9829189 * fract(dot(vec2(p), vec2(0.06711056, 0.00583715))));
    float angle = noise * 3.14159265;
    vec2 omega = vec2(cos(angle), sin(angle));
    float screenRadius = settings.x * settings.w / depth;
    float minS = 1.3 / screenRadius;
    float t0 = noise * 0.5;
    float t1 = (1.0 + noise) * 0.5;
    ivec2 o0 = ivec2(round(omega * (t0 * t0 + minS) * screenRadius));
    ivec2 o1 = ivec2(round(omega * (t1 * t1 + minS) * screenRadius));
    vec3 a0 = viewAt(vec2(p + o0), texelFetch(pyramid, p + o0, 0).r, size);
    vec3 b0 = viewAt(vec2(p - o0), texelFetch(pyramid, p - o0, 0).r, size);
    vec3 a1 = viewAt(vec2(p + o1), texelFetch(pyramid, (p + o1) >> 2, 2).r, size);
    vec3 b1 = viewAt(vec2(p - o1), texelFetch(pyramid, (p - o1) >> 2, 2).r, size);

    vec3 direction = vec3(omega, 0.0);
    vec3 axis = normalize(cross(direction, v));
    vec3 projected = n - axis * dot(n, axis);
    float projectedLength = length(projected);
    float cosN = clamp(dot(projected, v) / projectedLength, 0.0, 1.0);
    float nAngle = sign(dot(direction - dot(direction, v) * v, projected)) * acos(cosN);
    float low = -sin(nAngle);
    float h1 = -1.0;
    float h0 = -1.0;
    for (int i = 0; i < 4; ++i) {
        vec3 d = (i == 0 ? a0 : i == 1 ? a1 : i == 2 ? b0 : b1) - position;
        float l = length(d);
        float w = clamp(l * settings.y + settings.z, 0.0, 1.0);
        float lo = i < 2 ? low : -low;
        float h = clamp(mix(lo, dot(d, v) / l, w), lo, 1.0);
        if (i < 2)
            h1 = max(h1, h);
        else
            h0 = max(h0, h);
    }
    float g1 = acos(h1);
    float g0 = -acos(h0);
    float arc = 0.25 * (-cos(2.0 * g1 - nAngle) + cosN + 2.0 * g1 * sin(nAngle)) +
                0.25 * (-cos(2.0 * g0 - nAngle) + cosN + 2.0 * g0 * sin(nAngle));
    imageStore(target, p, vec4(clamp(projectedLength * arc, 0.0, 1.0)));
}
)";

}  // namespace

int main()
{
    const int rounds = benchRounds(benchEnvInt("GTAO_BENCH_FRAMES", 9));
    if (!benchOpenGL("gtao bench"))
        return 1;
    globalResourcesCreate();
    deferredInit();
    GBufferSet* set = deferredCreateTargets();
    currentGBufferSet = set;
    const Camera camera = benchCamera();
    // A surface everywhere at view depth about 50 (inside the far plane, the
    // occlusion radius a few dozen pixels), facing the camera.
    deferredRenderBegin(set->deferredDeepShadow);
    deferredClearTargets();
    benchFillGBuffer(*set);
    deferredSetCamera(camera);
    GFXAPI::Texture* target = GFXAPI::fbColorTexture(set->deferredHbao);

    const int width = GFXAPI::kRenderWidth;
    const int height = GFXAPI::kRenderHeight;
    GLuint pyramid = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &pyramid);
    glTextureStorage2D(pyramid, kLevels, GL_R32F, width, height);
    glTextureParameteri(pyramid, GL_TEXTURE_MIN_FILTER, GLint(GL_NEAREST_MIPMAP_NEAREST));
    glTextureParameteri(pyramid, GL_TEXTURE_MAG_FILTER, GLint(GL_NEAREST));
    const GLuint pyramidProgram = benchComputeProgram(kLeanPyramid);
    const std::string occlusionText = std::string("#version 460\n") + kBenchDecodeNormal + kLeanOcclusion;
    const GLuint occlusionProgram = benchComputeProgram(occlusionText.c_str());
    if (!pyramidProgram || !occlusionProgram)
        return 1;
    const float n = camera.nearPlane;
    const float f = camera.farPlane;
    glProgramUniform3f(pyramidProgram, 0, 2.0f * n * f, f + n, f - n);
    glProgramUniform2f(pyramidProgram, 1, 1.0f / float(width), 1.0f / float(height));
    const float t = std::tan(camera.fov * 3.14159265f / 360.0f);
    const float worldToView[9] = {camera.view.m[0], camera.view.m[1], camera.view.m[2],
                                  camera.view.m[4], camera.view.m[5], camera.view.m[6],
                                  camera.view.m[8], camera.view.m[9], camera.view.m[10]};
    glProgramUniformMatrix3fv(occlusionProgram, 0, 1, GL_TRUE, worldToView);
    glProgramUniform2f(occlusionProgram, 1, t * float(width) / float(height), t);
    const float radius = 1.0f * 1.457f;
    glProgramUniform4f(occlusionProgram, 2, radius, -1.0f / (0.615f * radius), (1.0f - 0.615f) / 0.615f + 1.0f,
                       float(height) / (2.0f * t));

    const auto leanPyramid = [&] {
        glBindTextureUnit(0, set->depth[set->parity]->glName);
        glBindSampler(0, 0);
        for (int level = 0; level < kLevels; ++level)
            glBindImageTexture(GLuint(level), pyramid, level, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
        glUseProgram(pyramidProgram);
        glDispatchCompute(GLuint((width + 15) / 16), GLuint((height + 15) / 16), 1);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        glUseProgram(0);
    };
    const auto leanOcclusion = [&] {
        glBindTextureUnit(0, pyramid);
        glBindSampler(0, 0);
        glBindTextureUnit(1, set->normalAttribute->glName);
        glBindSampler(1, 0);
        glBindImageTexture(0, target->glName, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R16F);
        leanDispatch(occlusionProgram, width, height);
    };
    const auto nextFrame = [] { ++FrameCounter; };

    const BenchRatio whole = benchInterleave(
        [&] {
            leanPyramid();
            leanOcclusion();
        },
        [&] { RenderGTAO(set->deferredDeep, target, 1.0f); }, rounds, nextFrame);

    // The two passes apart, with the other one's program set aside.
    ShaderProgram* occlusion = gtaoPrograms.occlusion;
    ShaderProgram* pyramidPass = gtaoPrograms.pyramid;
    gtaoPrograms.occlusion = nullptr;
    const BenchRatio pyramidOnly = benchInterleave(
        leanPyramid, [&] { RenderGTAO(set->deferredDeep, target, 1.0f); }, rounds, nextFrame);
    gtaoPrograms.occlusion = occlusion;
    gtaoPrograms.pyramid = nullptr;
    const BenchRatio occlusionOnly = benchInterleave(
        leanOcclusion, [&] { RenderGTAO(set->deferredDeep, target, 1.0f); }, rounds, nextFrame);
    gtaoPrograms.pyramid = pyramidPass;
    GFXAPI::fbPop();

    benchPrintHeading("Ambient occlusion, 1920 x 1080", rounds);
    benchPrintRatio("pyramid + occlusion", whole, "lean pyramid + lean occlusion", 2.0);
    benchPrintRatio("  depth pyramid", pyramidOnly, "lean pyramid");
    benchPrintRatio("  occlusion (4 x 4 window)", occlusionOnly, "lean occlusion, no window");
    glDeleteTextures(1, &pyramid);
    return 0;
}
