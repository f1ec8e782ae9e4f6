// GPU particles on the rasteriser this runs on, each pass against a lean
// floor doing the same work in plain GL, interleaved in one process (floor,
// pass, floor, pass ...; medians of processor time of all threads):
//   - the lifecycle of 1,000,000 particles with a primitive emitter, a swirl
//     and a curl modifier spliced in, against a lean lifecycle of the same
//     emission on a sphere, swirl with its curve fetch and curl noise;
//   - the instanced renderer's Deferred draw of 100,000 particles against
//     the lean instanced draw of the same tetrahedra into the same G-buffer
//     targets, front faces culled as the renderer's draws cull them, and the blended renderer's draw against a lean additive draw
//     of the same camera-facing quads into the same target.
// Each draw's samples passed are printed beside its floor's: equal counts say
// the floor draws the same fragments; and the floor's median alone, with no
// pass between its calls.
// BENCH_ROUNDS sets the rounds (default 15). Needs a GL context: run under
// Xvfb without a display.

#include "bench/support/bench_gl.h"
#include "bench/support/bench_scene.h"
#include "bench/support/bench_timing.h"
#include "bench/support/floor_passes.h"
#include "components/particles/particle_components.h"
#include "components/particles/particle_draw.h"
#include "components/particles/particle_instancing.h"
#include "components/particles/particle_node.h"
#include "components/particles/particlecontainerfx.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/api/texture.h"
#include "graph/component.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/project.h"
#include "graph/render_list.h"
#include "renderer/deferred.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "scene/curve_texture.h"
#include "scene/global_resources.h"
#include "scene/material.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

using namespace gl;

namespace {

// ---- The lean lifecycle ----

// The same arithmetic as the particle programs (hash, sine and cosine
// series, cube root, the emitter's sphere, the swirl's turn with its curve
// fetch and jitter, the curl's potential), with the parameters in one
// uniform block and nothing around them.
const char* const kLeanLifecycle = R"(#version 460
// The lean lifecycle: one particle per invocation, the parameters in one
// uniform block, emission on a sphere, swirl with its curve fetch and curl
// noise, with the same arithmetic as the particle programs.
layout(local_size_x = 64) in;
layout(std430, binding = 0) buffer Positions { vec4 positions[]; };
layout(std430, binding = 1) buffer States { vec4 states[]; };
layout(std430, binding = 2) buffer Emission { int pending; };
layout(binding = 0) uniform sampler2D curves;
layout(std140, binding = 0) uniform Params
{
    vec4 emitter[3];      // rows of translation x rotation x radius
    vec4 spawn;           // colour code, size, lifetime, lifetime randomness
    vec4 frame;           // time step, max lifetime, seed, capacity (bits)
    vec4 clock;           // time
    vec4 swirl_centre;    // xyz, curve texture v
    vec4 swirl_radius;    // xyz, inverse falloff (0 or 1)
    vec4 swirl_axis;      // xyz, angle randomness
    vec4 swirl_motion;    // velocity, velocity randomness
    vec4 swirl_scale;
    vec4 curl_centre;     // xyz, falloff mode
    vec4 curl_radius;     // xyz, inverse falloff (0 or 1)
    vec4 curl_strength;   // xyz, time x speed x 10
    vec4 curl_scale;      // noise scale x 1000
};

uint hash(float x)
{
    uint h = floatBitsToUint(x);
    h ^= h >> 16u;
    h *= 0x7feb352du;
    h ^= h >> 15u;
    h *= 0x846ca68bu;
    h ^= h >> 16u;
    return h;
}
float random(float x) { return float(hash(x) >> 8u) * (1.0 / 16777216.0); }
vec2 sincos(float angle)
{
    float x = angle - 6.28318530718 * floor(angle * 0.159154943092 + 0.5);
    float h = x * 0.5;
    float h2 = h * h;
    float s = h * (1.0 + h2 * (-1.0 / 6.0 + h2 * (1.0 / 120.0 + h2 * (-1.0 / 5040.0 + h2 * (1.0 / 362880.0 - h2 * (1.0 / 39916800.0))))));
    float c = 1.0 + h2 * (-0.5 + h2 * (1.0 / 24.0 + h2 * (-1.0 / 720.0 + h2 * (1.0 / 40320.0 - h2 * (1.0 / 3628800.0)))));
    return vec2(2.0 * s * c, 1.0 - 2.0 * s * s);
}
float cbrt(float x)
{
    x = max(x, 1e-30);
    float y = uintBitsToFloat(floatBitsToUint(x) / 3u + 0x2a517d47u);
    y = (2.0 * y + x / (y * y)) * (1.0 / 3.0);
    return (2.0 * y + x / (y * y)) * (1.0 / 3.0);
}

void main()
{
    // No early return and no branch around the modifiers: on a software
    // rasteriser every lane runs both sides of a branch anyway, and code
    // outside any branch reads the uniforms once for all lanes.
    uint id = gl_GlobalInvocationID.x;
    bool inside = id < floatBitsToUint(frame.w);
    uint slot = inside ? id : 0u;
    vec4 position = positions[slot];
    vec4 state = inside ? states[slot] : vec4(0.0, -1.0, 0.0, 0.0);
    bool alive = state.y > 0.0;
    state.x += alive ? frame.x : 0.0;
    state = alive && state.x >= min(state.y, frame.y) ? vec4(0.0) : state;
    if (state.y == 0.0 && atomicAdd(pending, -1) > 0) {
        float base = float(id) * 0.61803398875 + frame.z * 17.13 + clock.x * 3.7311;
        vec3 r = vec3(random(base), random(base + 11.31), random(base + 23.57));
        float z = r.x * 2.0 - 1.0;
        vec2 turn = sincos(r.y * 6.28318530718);
        vec4 at = vec4(vec3(turn.yx * sqrt(max(1.0 - z * z, 0.0)), z) * cbrt(r.z), 1.0);
        position = vec4(dot(emitter[0], at), dot(emitter[1], at), dot(emitter[2], at), spawn.y);
        float seed = base + 31.7;
        state = vec4(0.0, max(spawn.z * (1.0 - spawn.w * random(seed)), 1e-3), spawn.x, seed);
    }
    alive = state.y > 0.0;
    {
        // Swirl.
        vec3 offset = position.xyz - swirl_centre.xyz;
        float distance = length(offset / swirl_radius.xyz);
        float weight = textureLod(curves, vec2(clamp(1.0 - distance, 0.0, 1.0) * (127.0 / 128.0) + 0.5 / 128.0, swirl_centre.w), 0.0).r;
        weight = mix(distance > 1.0 ? 0.0 : weight, 1.0 - weight, swirl_radius.w);
        float seed = state.w + float(id) * 0.37;
        uint h = hash(seed + 1.3);
        vec3 jitter = vec3(uvec3(h, h >> 10u, h >> 20u) & 1023u) * (2.0 / 1024.0) - 1.0;
        vec3 axis = normalize(swirl_axis.xyz + jitter * swirl_axis.w + vec3(0.0, 0.0, 1e-6));
        vec2 turn = sincos(swirl_motion.x * (1.0 - swirl_motion.y * random(seed + 7.7)) * frame.x * weight);
        vec3 turned = offset * turn.y + cross(axis, offset) * turn.x + axis * dot(axis, offset) * (1.0 - turn.y);
        vec3 stretch = mix(vec3(1.0), swirl_scale.xyz, clamp(weight * frame.x, 0.0, 1.0));
        position.xyz = alive && weight > 0.0 ? swirl_centre.xyz + turned * stretch : position.xyz;
        // Curl.
        float t = clamp(1.0 - length((position.xyz - curl_centre.xyz) / curl_radius.xyz), 0.0, 1.0);
        t = curl_centre.w == 1.0 ? t * t : curl_centre.w == 2.0 ? t * t * (3.0 - 2.0 * t) : t;
        t = mix(t, 1.0 - t, curl_radius.w);
        vec3 a = position.xyz * curl_scale.xyz + curl_strength.w;
        vec2 x = sincos(a.x);
        vec2 y = sincos(a.y);
        vec2 z = sincos(a.z);
        position.xyz += alive ? vec3(z.x - y.y, x.x - z.y, y.x - x.y) * curl_strength.xyz * (t * frame.x) : vec3(0.0);
    }
    if (inside) {
        positions[id] = position;
        states[id] = state;
    }
}
)";

// Its uniform block, row by row.
struct LeanParams {
    // Every member is a float[4] row, so the struct has no padding and follows the std140 Params
    // block row for row: 15 rows of 16 bytes, 240 bytes, uploaded whole.
    float emitter[3][4];
    float spawn[4];
    float frame[4];
    float clock[4];
    float swirlCentre[4], swirlRadius[4], swirlAxis[4], swirlMotion[4], swirlScale[4];
    float curlCentre[4], curlRadius[4], curlStrength[4], curlScale[4];
};

template <typename T>
T blockValue(const ParticleNodeComponent* node, size_t offset)
{
    // memcpy reads a typed value from the node's raw block bytes at any offset without alignment
    // or aliasing trouble. offset + sizeof(T) must lie inside the block.
    T value;
    std::memcpy(&value, node->BlockBytes() + offset, sizeof value);
    return value;
}

// The lean lifecycle's pool, stepped with the parameters the nodes wrote
// into their blocks for the same frame.
struct LeanLifecycle {
    // The program and its four GL buffers are created by create and are not freed anywhere in this
    // struct.
    GLuint program = 0;
    GLuint positions = 0, states = 0, counter = 0, params = 0;
    uint32_t capacity = 0;

    // Must be called once before step. Returns false only if the compute program fails to build;
    // buffer creation is not checked.
    bool create(uint32_t count)
    {
        capacity = count;
        program = benchComputeProgram(kLeanLifecycle);
        glCreateBuffers(1, &positions);
        glCreateBuffers(1, &states);
        glCreateBuffers(1, &counter);
        glCreateBuffers(1, &params);
        // One vec4 per particle in each buffer, 16 bytes, so 1,000,000 particles take 16,000,000
        // bytes apiece. With no storage flags these buffers get no client writes after creation.
        glNamedBufferStorage(positions, GLsizeiptr(count) * 16, nullptr, GL_NONE_BIT);
        glNamedBufferStorage(states, GLsizeiptr(count) * 16, nullptr, GL_NONE_BIT);
        glNamedBufferStorage(counter, 4, nullptr, GL_DYNAMIC_STORAGE_BIT);
        glNamedBufferStorage(params, sizeof(LeanParams), nullptr, GL_DYNAMIC_STORAGE_BIT);
        // With null data the clear fills with zero, so every state starts with y = 0, which the
        // shader treats as a free slot open to emission.
        glClearNamedBufferData(positions, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
        glClearNamedBufferData(states, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
        return program != 0;
    }

    void step(const ParticleNodeComponent* emitter, const ParticleNodeComponent* swirl,
              const ParticleNodeComponent* curl, const Timestep& timestep, float maxLifetime)
    {
        LeanParams p{};
        // The first 48 bytes of the emitter's block become the three emitter rows unchanged.
        std::memcpy(p.emitter, emitter->BlockBytes(), sizeof p.emitter);
        uint32_t code = 0;
        // Three floats from offset 64 are clamped to 0..1, rounded to 0..255 and packed one byte
        // each, lowest first. For example, 1.0, 0.5 and 0.0 give 255 + (128 << 8) + 0 = 33023.
        for (int c = 0; c < 3; ++c)
            code += uint32_t(std::clamp(blockValue<float>(emitter, 64 + 4 * c), 0.0f, 1.0f) * 255.0f + 0.5f)
                    << (8 * c);
        // A 24-bit code is below 2^24, so the float holds it exactly.
        p.spawn[0] = float(code);
        // The spawn size is the largest of the three floats at offsets 80, 84 and 88.
        p.spawn[1] = std::max({blockValue<float>(emitter, 80), blockValue<float>(emitter, 84),
                               blockValue<float>(emitter, 88)});
        p.spawn[2] = blockValue<float>(emitter, 100);
        p.spawn[3] = blockValue<float>(emitter, 104);
        p.frame[0] = timestep.delta;
        p.frame[1] = maxLifetime;
        p.frame[2] = blockValue<float>(emitter, 112);
        // The capacity's bits are copied rather than converted, because the shader reads this slot
        // back with floatBitsToUint.
        std::memcpy(&p.frame[3], &capacity, 4);
        p.clock[0] = timestep.time;
        std::memcpy(p.swirlCentre, swirl->BlockBytes(), 12);
        // The row index is turned into the v coordinate of that row's texel centre. With 8 rows,
        // for example, row 2 gives (2 + 0.5) / 8 = 0.3125.
        p.swirlCentre[3] = (float(blockValue<int32_t>(swirl, 12)) + 0.5f) / float(kCurveTextureRows);
        std::memcpy(p.swirlRadius, swirl->BlockBytes() + 16, 12);
        p.swirlRadius[3] = float(blockValue<int32_t>(swirl, 28));
        std::memcpy(p.swirlAxis, swirl->BlockBytes() + 48, 12);
        p.swirlAxis[3] = blockValue<float>(swirl, 44);
        p.swirlMotion[0] = blockValue<float>(swirl, 32);
        p.swirlMotion[1] = blockValue<float>(swirl, 36);
        std::memcpy(p.swirlScale, swirl->BlockBytes() + 64, 12);
        std::memcpy(p.curlCentre, curl->BlockBytes(), 12);
        p.curlCentre[3] = float(blockValue<int32_t>(curl, 12));
        std::memcpy(p.curlRadius, curl->BlockBytes() + 16, 12);
        p.curlRadius[3] = float(blockValue<int32_t>(curl, 28));
        std::memcpy(p.curlStrength, curl->BlockBytes() + 32, 12);
        // The time factor is computed here on the CPU, so the shader adds a single value to every
        // particle's noise coordinate.
        p.curlStrength[3] = timestep.time * blockValue<float>(curl, 44) * 10.0f;
        for (int k = 0; k < 3; ++k)
            p.curlScale[k] = blockValue<float>(curl, 48 + 4 * k) * 1000.0f;
        glNamedBufferSubData(params, 0, sizeof p, &p);
        // The counter is reset every step. The shader's atomicAdd(pending, -1) > 0 lets exactly
        // that many free slots emit: with 3 pending, the first three callers see 3, 2 and 1, and
        // the fourth sees 0.
        const int32_t pending = blockValue<int32_t>(emitter, 116);
        glNamedBufferSubData(counter, 0, 4, &pending);

        glUseProgram(program);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, positions);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, states);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, counter);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, params);
        // The lean swirl samples the same curve texture that the swirl node writes into.
        glBindTextureUnit(0, curveTextureGet()->glName);
        // Rounds up to whole groups of 64: 1,000,000 needs 15625 groups. Ids past the capacity are
        // masked by the shader's inside test.
        glDispatchCompute((capacity + 63) / 64, 1, 1);
        // A full barrier, so whatever runs next, a pass or another lean step, sees this step's
        // buffer writes.
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
    }
};

// ---- The lean blended draw ----

// Two triangles per particle facing the camera, added into the target.
// 128 quads a GL instance, as ours draws them; those past the count dropped.
const char* const kLeanQuadVertex = R"(#version 460
layout(std430, binding = 0) readonly buffer Centres { vec4 centres[]; };
layout(location = 0) uniform mat4 view;
layout(location = 1) uniform mat4 projection;
layout(location = 2) uniform float size;
layout(location = 3) uniform int count;
const vec2 kCorners[6] = vec2[](vec2(-0.5, -0.5), vec2(0.5, -0.5), vec2(0.5, 0.5), vec2(-0.5, -0.5), vec2(0.5, 0.5),
                                vec2(-0.5, 0.5));
void main()
{
    int particle = gl_InstanceID * 128 + gl_VertexID / 6;
    vec4 centre = centres[min(particle, count - 1)];
    gl_Position = particle < count ? projection * (view * vec4(centre.xyz, 1.0) +
                                                   vec4(kCorners[gl_VertexID % 6] * size * centre.w, 0.0, 0.0))
                                   : vec4(0.0);
})";
// One constant colour; with the additive blend set in leanQuads, each covering quad adds it to the
// target again.
const char* const kLeanQuadFragment = R"(#version 460
layout(location = 0) out vec4 colour;
void main()
{
    colour = vec4(0.5, 0.25, 0.75, 1.0);
})";

// The floor timed with no pass between its calls: a pass may leave work or
// state that slows the floor after it, which the interleaved median then
// hides in the ratio.
void printFloorAlone(const BenchRatio& alone)
{
    // Prints the processor-time median and the samples passed of a run where the floor is
    // interleaved only with itself.
    std::printf("    floor alone, interleaved with itself: %.2f ms, %llu samples\n", alone.floor.processor, (unsigned long long)alone.floorSamples);
}

// ---- Set-up ----

EngineComponent* make(Project* project, int32_t type, const std::string& name)
{
    // Looks up the factory by type index and hands the new component to the project's component
    // list; the index is not range-checked.
    EngineComponent* component = ComponentTypeTable[type].factory(name);
    project->components->push_back(component);
    return component;
}

void link(EngineComponent* consumer, const char* input, EngineComponent* source)
{
    // Appends the id of the source's first output to the named input's connections. The input must
    // exist and the source must have at least one output.
    consumer->FindInput(input)->connections.push_back(source->outputs.front()->id);
}

// Looks up a parameter by name in the component's own parameter tree.
Cvar* parameter(EngineComponent* component, const char* name)
{
    return CvarTreeNode::FindCvar(name, component->GetParameterTree());
}

LeanMatrix rowMajor(const Matrix& m)
{
    // Copies the 16 floats in their storage order, with no transpose.
    LeanMatrix out;
    std::copy(m.m, m.m + 16, out.begin());
    return out;
}

}  // namespace

int main()
{
    // Without a GL context nothing can run, so the bench exits with 1.
    if (!benchOpenGL("particles_bench"))
        return 1;
    // Global resources, the deferred renderer, materials, indirect builders and the draw services
    // are all set up before any particle component is registered or made.
    globalResourcesCreate();
    deferredInit();
    materialsCreateRootMaterials();
    indirectBuildersInit();
    materialsInstallDrawServices();
    deferredInstallDrawServices();
    particleComponentsRegister();
    GBufferSet* set = deferredCreateTargets();
    // The new G-buffer set is made current before any component draws.
    currentGBufferSet = set;
    Project* project = CreateProject("bench");
    // Components made below are pushed into this project's list.
    MakeProjectCurrent(project);
    const int rounds = benchRounds(15);
    benchPrintHeading("particles_bench", rounds);

    // ---- Lifecycle of 1,000,000 ----
    constexpr uint32_t kCount = 1000000;
    // Lifetime and max lifetime are both 1000 while timed steps advance by 1/60, so in the lean
    // shader no particle reaches its lifetime during the rounds.
    constexpr float kMaxLifetime = 1000.0f;
    auto* pool = static_cast<particlecontainerfx*>(make(project, 11, "pool"));
    auto* emitter = static_cast<ParticleNodeComponent*>(make(project, 12, "emitter"));
    auto* swirl = static_cast<ParticleNodeComponent*>(make(project, 24, "swirl"));
    auto* curl = static_cast<ParticleNodeComponent*>(make(project, 21, "curl"));
    const std::vector<ParticleNodeComponent*> nodes = {emitter, swirl, curl};
    // Each node is linked to the pool's modifier input in order: emitter first, then swirl, then
    // curl. The draw section below relies on this order.
    for (ParticleNodeComponent* node : nodes) {
        link(pool, "modifier", node);
        node->OnConfigurationLoaded();
    }
    parameter(pool, "max particles")->value[0] = float(kCount);
    parameter(pool, "max lifetime")->value[0] = kMaxLifetime;
    parameter(emitter, "lifetime")->value[0] = kMaxLifetime;
    parameter(emitter, "emission rate")->value[0] = 10000.0f;
    // The pool's size and lifetime parameters are written before this call.
    pool->OnConfigurationLoaded();
    LeanLifecycle lean;
    // If the lean program fails to build, the bench exits with 1.
    if (!lean.create(kCount))
        return 1;

    Timestep timestep{1.0f, 100.0f, 0};  // the first frame fills both pools
    auto advance = [&] {
        // Each frame starts a fresh frame number, advances the GPU pools, restarts curve-texture
        // rows at 0 and moves time on. The nodes update before the pool, and the lean step then
        // reads the blocks those node updates wrote.
        RenderList list;
        ++FrameCounter;
        GFXAPI::gpuPoolsAdvanceFrame();
        curveTextureNextRow = 0;
        timestep.time += timestep.delta;
        for (ParticleNodeComponent* node : nodes)
            node->Update(list, timestep);
        pool->Update(list, timestep);
    };
    auto leanStep = [&] { lean.step(emitter, swirl, curl, timestep, kMaxLifetime); };
    // One untimed frame, stepped by both the pool and the lean lifecycle, before the timed rounds
    // switch to steps of 1/60.
    advance();
    pool->UpdateForRendering();
    leanStep();
    timestep.delta = 1.0f / 60.0f;
    // Each pass and its floor step the same frame of their own pools.
    bool stepped = false;
    // The last callback runs advance only on every second call, so a floor call and the pass call
    // next to it see the same frame.
    const BenchRatio lifecycle = benchInterleave(leanStep, [&] { pool->UpdateForRendering(); }, rounds, [&] {
        if (!stepped)
            advance();
        stepped = !stepped;
    });
    benchPrintRatio("lifecycle, 1M particles, emitter + swirl + curl", lifecycle, "lean lifecycle", 1.5);

    // ---- Draws of 100,000 ----
    constexpr uint32_t kDrawn = 100000;
    // Changing max particles is reported to the pool before it is reconfigured at 100,000.
    parameter(pool, "max particles")->value[0] = float(kDrawn);
    pool->OnParameterChanged(parameter(pool, "max particles"));
    // Keeping only the first connection leaves the emitter, because it was linked first.
    pool->FindInput("modifier")->connections.resize(1);  // the emitter alone
    pool->OnConfigurationLoaded();
    parameter(emitter, "position")->SetVec3({0.0f, 0.0f, 10.0f});
    parameter(emitter, "radius")->SetVec3({4.0f, 2.5f, 2.0f});
    // Quads of a tenth of a unit, about 11 pixels across at this distance.
    parameter(emitter, "size")->SetVec3({0.2f, 0.2f, 0.2f});
    timestep.delta = 100.0f;
    advance();
    pool->UpdateForRendering();  // fills the pool; no lifecycle runs in the timed draws

    // Four floats per particle are read back: xyz, and a w that both floors use to scale their
    // shapes. That is 100,000 × 4 × 4 = 1,600,000 bytes.
    std::vector<float> particles(size_t(kDrawn) * 4);
    glGetNamedBufferSubData(pool->Buffers().positions->glName, 0, GLsizeiptr(particles.size() * 4), particles.data());
    const Camera camera = benchCamera();
    Matrix viewProjection;
    Matrix::Multiply(camera.view, viewProjection, camera.projection);
    // The clip matrix for the lean instanced draw.
    const LeanMatrix clip = rowMajor(viewProjection);

    deferredRenderBegin(set->deferredDeepShadow);
    for (const int32_t type : {15, 16}) {
        // Of the two renderer types, the second is the blended one. It draws into the particles
        // target, while the first draws into the deep G-buffer.
        const bool blended = type == 16;
        auto* renderer = static_cast<ParticleInstancingRenderer*>(make(project, type, blended ? "quads" : "tetrahedra"));
        link(renderer, "particles", pool);
        const float size = parameter(renderer, "size")->value[0];
        GFXAPI::Framebuffer* framebuffer = blended ? deferredTargets().particles : set->deferredDeep;
        // The lean target is built over the same framebuffer, so each floor writes the same
        // attachments as the renderer's draw.
        LeanTarget target = benchLeanTargetOver(framebuffer);
        // Around the renderer's update, the material table is reset and then uploaded. The
        // framebuffer is pushed and made current for the draw, then popped so the floor call after
        // it starts from the earlier binding.
        auto draw = [&] {
            materialTableReset();
            RenderList list;
            renderer->Update(list, timestep);
            materialTableUpload();
            GFXAPI::fbPush();
            GFXAPI::fbCurrent = framebuffer;
            GFXAPI::setcurrent(framebuffer);
            renderer->Draw(const_cast<Camera*>(&camera), Matrix::Identity(), Renderer::Deferred, timestep);
            GFXAPI::fbPop();
        };
        BenchRatio ratio;
        if (!blended) {
            // The built-in tetrahedron (scaled by 0.15) at each particle, by its
            // size; 128 copies a GL instance, as ours draws them.
            const float corners[12] = {0.0f, 1.333f, 0.0f, 0.943f, 0.0f, 0.0f, -0.471f, 0.0f, 0.816f, -0.471f, 0.0f, -0.816f};
            // Four triangles over the corner indices 0 to 3, one tetrahedron.
            const uint32_t triangles[12] = {2, 1, 0, 3, 2, 0, 1, 3, 0, 1, 2, 3};
            std::vector<float> copiedCorners;
            std::vector<uint32_t> copiedTriangles;
            // Each copy's indices are offset by 4 × copy, so copy 2's index 1 becomes 9. With 128
            // copies this gives 512 corners, 1536 indices and 512 triangles.
            for (uint32_t copy = 0; copy < kParticleMeshCopies; ++copy) {
                copiedCorners.insert(copiedCorners.end(), std::begin(corners), std::end(corners));
                for (uint32_t index : triangles)
                    copiedTriangles.push_back(copy * 4 + index);
            }
            LeanMesh tetrahedra;
            glCreateBuffers(1, &tetrahedra.positions);
            glCreateBuffers(1, &tetrahedra.indices);
            glNamedBufferStorage(tetrahedra.positions, GLsizeiptr(copiedCorners.size() * 4), copiedCorners.data(),
                                 GL_NONE_BIT);
            glNamedBufferStorage(tetrahedra.indices, GLsizeiptr(copiedTriangles.size() * 4), copiedTriangles.data(),
                                 GL_NONE_BIT);
            tetrahedra.triangles = 4 * kParticleMeshCopies;
            // The matrices are in a GL buffer before the timing starts, as the
            // particles are in the pool's.
            std::vector<LeanMatrix> models(kDrawn);
            for (size_t i = 0; i < kDrawn; ++i) {
                // The scale is 0.15 × the renderer's size × the particle's w.
                const float scale = 0.15f * size * particles[i * 4 + 3];
                // The scale is on the diagonal and the particle's position sits at elements 3, 7
                // and 11, one per row.
                models[i] = {scale, 0, 0, particles[i * 4], 0, scale, 0, particles[i * 4 + 1],
                             0, 0, scale, particles[i * 4 + 2], 0, 0, 0, 1};
            }
            GLuint modelBuffer = 0;
            glCreateBuffers(1, &modelBuffer);
            glNamedBufferStorage(modelBuffer, GLsizeiptr(models.size() * sizeof(LeanMatrix)), models.data(),
                                 GL_NONE_BIT);
            // Front faces culled, as the renderer's default state does.
            const auto leanDraw = [&] {
                leanDrawCopies(tetrahedra, kParticleMeshCopies, 4, clip, modelBuffer, kDrawn, target, GL_FRONT);
            };
            // The target is cleared between calls, so every call draws into an empty target.
            ratio = benchInterleave(leanDraw, draw, rounds, [&] { leanClear(target); });
            benchPrintRatio("instanced draw, 100,000 tetrahedra", ratio, "lean instanced draw", 1.5);
            // Floor against floor, with nothing else between the calls.
            printFloorAlone(benchInterleave(leanDraw, leanDraw, rounds, [&] { leanClear(target); }));
            glDeleteBuffers(1, &modelBuffer);
        } else {
            const GLuint program = benchProgram(kLeanQuadVertex, kLeanQuadFragment);
            GLuint centres = 0;
            glCreateBuffers(1, &centres);
            // The quad centres are the positions read back from the pool, copied into a GL buffer
            // before timing starts.
            glNamedBufferStorage(centres, GLsizeiptr(particles.size() * 4), particles.data(), GL_NONE_BIT);
            GLuint array = 0;
            // An empty vertex array: the shader takes everything from the storage buffer and
            // gl_VertexID, but a core-profile draw still needs an array bound.
            glCreateVertexArrays(1, &array);
            auto leanQuads = [&] {
                glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
                glViewport(0, 0, target.width, target.height);
                // Depth is tested but not written, so quads never hide one another. Culling is
                // off, so both windings are drawn.
                glEnable(GL_DEPTH_TEST);
                glDepthFunc(GL_LESS);
                glDepthMask(GL_FALSE);
                glDisable(GL_CULL_FACE);
                glEnable(GL_BLEND);
                glBlendFunc(GL_ONE, GL_ONE);
                glBlendEquation(GL_FUNC_ADD);
                glUseProgram(program);
                // Uploaded with transpose set, so GL reads each Matrix's floats as rows.
                glProgramUniformMatrix4fv(program, 0, 1, GL_TRUE, camera.view.m);
                glProgramUniformMatrix4fv(program, 1, 1, GL_TRUE, camera.projection.m);
                glProgramUniform1f(program, 2, size);
                // The shader uses the count to drop quads past the last particle.
                glProgramUniform1i(program, 3, GLint(kDrawn));
                glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, centres);
                glBindVertexArray(array);
                static_assert(kParticleMeshCopies == 128);
                // 768 vertices per instance. For 100,000 quads that is (100,000 + 127) / 128 = 782
                // instances; the last one holds 32 real quads, and its other 96 collapse to a zero
                // position.
                glDrawArraysInstanced(GL_TRIANGLES, 0, 6 * 128, GLsizei((kDrawn + 127) / 128));
                // Blending is switched off, depth writes are restored and the default framebuffer
                // is bound, so the renderer's draw after this does not inherit blending or a
                // read-only depth buffer.
                glBindVertexArray(0);
                glDisable(GL_BLEND);
                glDepthMask(GL_TRUE);
                glBindFramebuffer(GL_FRAMEBUFFER, 0);
            };
            // Nothing in front of the quads: every one of them is drawn whole.
            ratio = benchInterleave(leanQuads, draw, rounds, [&] { leanClear(target); });
            benchPrintRatio("blended draw, 100,000 quads", ratio, "lean additive quads", 2.0);
            printFloorAlone(benchInterleave(leanQuads, leanQuads, rounds, [&] { leanClear(target); }));
        }
        // Each renderer's lean target is destroyed before the next renderer gets its own.
        leanTargetDestroy(target);
    }
    return 0;
}
