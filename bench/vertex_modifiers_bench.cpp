// One frame of vertex modifiers: 100 primitives, each linked to a noise and
// a twist modifier (200 modifiers), as a scene player with one shadow-casting
// light calls them: the Geometry, Shadowmap and Deferred passes, so every
// modifier's draw callback runs three times. Measured: the CPU time of those
// callbacks (matrices and fields written into the block, a curve row
// sampled and sent, the block uploaded), per modifier and pass, and the
// modifiers' Update (the render item). The target is under 5 us per modifier
// per pass. Also printed: the curve rows such a frame asks for, against the
// curve texture's 256.
//
// Then the GPU side: the 100 primitives (icospheres of 2,562 vertices, small
// on screen, so that the vertex stage is most of the work) drawn into the
// G-buffer with their modifiers, against a lean floor: the same triangles
// drawn object by object in plain GL with the same twist and noise
// arithmetic in the vertex stage and a constant written to four targets.
// Interleaved floor, pass, floor, pass; medians of processor time of all
// threads; target within 2x. Needs a GL context: run under Xvfb without a
// display.

#include "bench/support/bench_gl.h"
#include "bench/support/bench_scene.h"
#include "bench/support/bench_timing.h"
#include "bench/support/floor_passes.h"
#include "bench/graph_draws.h"
#include "components/scene/scene_components.h"
#include "engine/api/framebuffer.h"
#include "engine/api/buffer.h"
#include "engine/data.h"
#include "engine/log.h"
#include "graph/component.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/graph_evaluation.h"
#include "graph/project.h"
#include "graph/render_list.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "scene/curve_texture.h"
#include "scene/geometry.h"
#include "scene/global_resources.h"
#include "scene/material.h"
#include "scene/object.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace gl;

constexpr int kRenderers = 100;
constexpr int kModifiersPerRenderer = 2;
constexpr int kPasses = 3;
constexpr int kWarmupFrames = 3;
constexpr int kFrames = 30;
constexpr int32_t kPrimitiveType = 36;
constexpr int32_t kNoiseType = 48;
constexpr int32_t kTwistType = 49;


double microseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

bool isModifier(const EngineComponent* component)
{
    return component->typeId == kNoiseType || component->typeId == kTwistType;
}


// ---- The draws against their lean floor ----

// The same arithmetic as the twist and noise modifiers' shaders with the
// bench's settings (frames at the object's origin, linear falloffs), in a
// plain vertex stage that pulls its vertex; a constant into four targets.
constexpr const char* kLeanVertex = R"(#version 460
layout(std430, binding = 0) readonly buffer Positions { float p[]; };
layout(std430, binding = 1) readonly buffer Normals { float n[]; };
layout(location = 0) uniform mat4 viewProjection;
layout(location = 1) uniform mat4 model;
layout(location = 2) uniform vec4 twist;       // unit axis, radians per unit
layout(location = 3) uniform vec3 twistRadius;
layout(location = 4) uniform vec3 noiseRadius;
layout(location = 5) uniform vec4 noise;       // strength, base, scale
out vec3 normal;

vec3 hash(vec3 cell)
{
    uvec3 q = uvec3(ivec3(cell)) * uvec3(1597334673u, 3812015801u, 2798796415u);
    uint h = (q.x ^ q.y ^ q.z) * 1597334673u;
    return vec3(uvec3(h, h * 16807u, h * 48271u) >> 8u) * (2.0 / 16777215.0) - 1.0;
}

float gradientNoise(vec3 x)
{
    vec3 i = floor(x);
    vec3 f = x - i;
    vec3 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
    float c[8];
    for (int k = 0; k < 8; ++k) {
        vec3 o = vec3(k & 1, (k >> 1) & 1, k >> 2);
        c[k] = dot(hash(i + o), f - o);
    }
    return mix(mix(mix(c[0], c[1], u.x), mix(c[2], c[3], u.x), u.y), mix(mix(c[4], c[5], u.x), mix(c[6], c[7], u.x), u.y),
               u.z);
}

vec3 turn(vec3 v, vec3 a, float angle)
{
    return v * cos(angle) + cross(a, v) * sin(angle) + a * dot(a, v) * (1.0 - cos(angle));
}

void main()
{
    uint v = uint(gl_VertexID);
    vec3 pos = vec3(p[3u * v], p[3u * v + 1u], p[3u * v + 2u]);
    vec3 nor = vec3(n[3u * v], n[3u * v + 1u], n[3u * v + 2u]);
    float angle = twist.w * dot(pos, twist.xyz) * max(1.0 - length(pos / twistRadius), 0.0);
    pos = turn(pos, twist.xyz, angle);
    nor = turn(nor, twist.xyz, angle);
    float weight = max(1.0 - length(pos / noiseRadius), 0.0);
    pos += nor * (gradientNoise(pos * noise.z) * 0.5 + 0.5 - noise.y) * weight * noise.x;
    normal = mat3(model) * nor;
    gl_Position = viewProjection * (model * vec4(pos, 1.0));
}
)";

constexpr const char* kLeanFragment = R"(#version 460
in vec3 normal;
layout(location = 0) out vec4 albedo;
layout(location = 1) out uint packedNormal;
layout(location = 2) out uvec4 material;
layout(location = 3) out vec4 emissive;
void main()
{
    albedo = vec4(0.7, 0.7, 0.7, 1.0);
    vec3 n = normalize(normal);
    packedNormal = uint(n.x * 100.0 + 200.0) | (uint(n.y * 100.0 + 200.0) << 12);
    material = uvec4(128u << 8, 1u, 0u, 0u);
    emissive = vec4(0.0, 0.0, 0.0, 1.0);
}
)";

Cvar* setting(EngineComponent* component, const char* name)
{
    return CvarTreeNode::FindCvar(name, component->GetParameterTree());
}

void benchDraws(const std::vector<EngineComponent*>& primitives, const std::vector<EngineComponent*>& modifiers)
{
    GBufferSet* set = deferredCreateTargets();
    currentGBufferSet = set;
    deferredInstallDrawServices();
    for (size_t i = 0; i < primitives.size(); ++i) {
        EngineComponent* primitive = primitives[i];
        setting(primitive, "type")->value[0] = 9.0f;  // icosphere
        setting(primitive, "subdivisions 1")->value[0] = 4.0f;
        setting(primitive, "radius 1")->value[0] = 1.0f;
        setting(primitive, "position")->SetVec3({(float(i % 10) - 4.5f) * 2.5f, (float(i / 10) - 4.5f) * 2.5f, 60.0f});
        primitive->OnParameterChanged(setting(primitive, "type"));
    }
    for (EngineComponent* modifier : modifiers) {
        setting(modifier, "Radius")->SetVec3({1.5f, 1.5f, 1.5f});
        if (modifier->typeId == kTwistType) {
            setting(modifier, "Twist Axis")->SetVec3({0.0f, 1.0f, 0.0f});
            setting(modifier, "Angle")->value[0] = 8.0f;
        } else {
            setting(modifier, "Strength")->SetVec3({0.3f, 0.3f, 0.3f});
            setting(modifier, "Noise Scale")->SetVec3({2.0f, 2.0f, 2.0f});
        }
    }
    const Camera camera = benchCamera();
    // The hosts splice their modifiers in the 50th evaluation after linking.
    RenderList list;
    for (int i = 0; i < 60; ++i) {
        ++FrameCounter;
        list = RenderList();
        evaluate_project_graph(list, Timestep{});
    }

    std::vector<RenderItemPass> ordered;
    const auto evaluate = [&] {
        curveTextureNextRow = 0;
        ordered = benchDeferredItems(list, camera);
    };

    const GLuint program = benchProgram(kLeanVertex, kLeanFragment);
    LeanTarget lean = leanTargetCreate(int(GFXAPI::kRenderWidth), int(GFXAPI::kRenderHeight),
                                       {GL_RGBA16F, GL_R32UI, GL_RGBA16UI, GL_RGBA16F}, GL_DEPTH32F_STENCIL8);
    Matrix viewProjection;
    Matrix::Multiply(camera.view, viewProjection, camera.projection);
    struct Drawn {
        GLuint positions, normals, indices;
        GLsizei count;
        Matrix model;
    };
    std::vector<Drawn> drawn;
    uint32_t vertices = 0;
    evaluate();
    for (EngineComponent* primitive : primitives) {
        const auto* record = static_cast<const ResourceRecord*>(primitive->outputs.at(0)->payload);
        Geometry* geometry = static_cast<Object*>(record->object)->geometry;
        geomUpload(geometry);
        Matrix model = Matrix::Identity();
        for (const RenderItem& item : list.items)
            if (item.owner == primitive)
                model = item.matrix;
        drawn.push_back({geomFindAttribute(geometry, "VTXCoords")->glName,
                         geomFindAttribute(geometry, "VTXNormals")->glName, geometry->slots[0]->indexBuffer->glName,
                         GLsizei(geometry->slots[0]->triangleCount * 3), model});
        vertices += geometry->vertexCount;
    }
    // Made once, outside the timing, as the pass's own vertex state is.
    GLuint array = 0;
    glCreateVertexArrays(1, &array);
    const auto floor = [&] {
        leanTargetBind(lean);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDepthMask(GL_TRUE);
        // Front faces culled, as the G-buffer's draws cull them.
        glEnable(GL_CULL_FACE);
        glCullFace(GL_FRONT);
        glUseProgram(program);
        glProgramUniformMatrix4fv(program, 0, 1, GL_TRUE, viewProjection.m);
        glProgramUniform4f(program, 2, 0.0f, 1.0f, 0.0f, 8.0f * 3.14159265f / 180.0f);
        glProgramUniform3f(program, 3, 1.5f, 1.5f, 1.5f);
        glProgramUniform3f(program, 4, 1.5f, 1.5f, 1.5f);
        glProgramUniform4f(program, 5, 0.3f, 0.5f, 2.0f, 0.0f);
        glBindVertexArray(array);
        for (const Drawn& d : drawn) {
            glProgramUniformMatrix4fv(program, 1, 1, GL_TRUE, d.model.m);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, d.positions);
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, d.normals);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, d.indices);
            glDrawElements(GL_TRIANGLES, d.count, GL_UNSIGNED_INT, nullptr);
        }
        glBindVertexArray(0);
        glDisable(GL_CULL_FACE);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    };
    const auto pass = [&] { benchDrawDeferred(*set, ordered); };
    const auto between = [&] {
        evaluate();
        benchClearDeferred(*set);
        leanClear(lean);
    };
    const int rounds = benchRounds(7);
    const BenchRatio ratio = benchInterleave(floor, pass, rounds, between);
    benchPrintHeading("Vertex modifiers on the GPU: 100 icospheres with a twist and a noise modifier each", rounds);
    std::printf("  %u vertices, %zu draws\n", vertices, drawn.size());
    benchPrintRatio("G-buffer draws with their modifiers", ratio,
                    "lean per-object draws with the same arithmetic", 2.0);
    // The floor does the same work: it covers the same pixels.
    between();
    floor();
    pass();
    benchPrintCoverage(set->depth[set->parity]->glName, lean.depth, lean.width, lean.height);
    glDeleteVertexArrays(1, &array);
    leanTargetDestroy(lean);
}
}  // namespace

int main()
{
    if (!benchOpenGL("vertex_modifiers_bench"))
        return 1;
    materialsInit();
    deferredInit();
    indirectBuildersInit();
    sceneComponentsRegister();

    Project* project = CreateProject("bench");
    MakeProjectCurrent(project);
    auto* root = new BenchRoot;
    project->components->push_back(root);
    std::vector<EngineComponent*> primitives;
    std::vector<EngineComponent*> modifiers;
    for (int i = 0; i < kRenderers; ++i) {
        EngineComponent* primitive = ComponentTypeTable[kPrimitiveType].factory("shape" + std::to_string(i));
        primitives.push_back(primitive);
        primitive->AddChildPin();
        primitive->AddEntityPin();
        project->components->push_back(primitive);
        root->childPin->connections.push_back(primitive->entityPin->id);
        InputPin* vm = primitive->FindInput("vm");
        for (int32_t type : {kNoiseType, kTwistType}) {
            EngineComponent* modifier =
                ComponentTypeTable[type].factory("modifier" + std::to_string(type) + "_" + std::to_string(i));
            modifier->OnConfigurationLoaded();
            modifiers.push_back(modifier);
            project->components->push_back(modifier);
            vm->connections.push_back(modifier->outputs.at(0)->id);
        }
    }

    std::vector<double> updates;
    std::vector<double> callbacks;
    int32_t rowsAsked = 0;
    for (int frame = 0; frame < kWarmupFrames + kFrames; ++frame) {
        ++FrameCounter;
        GFXAPI::gpuPoolsAdvanceFrame();
        materialTableReset();
        curveTextureNextRow = 0;
        gl::glFinish();

        RenderList list;
        evaluate_project_graph(list, Timestep{});
        std::vector<RenderItem*> items;
        for (RenderItem& item : list.items) {
            if (item.owner && isModifier(item.owner))
                items.push_back(&item);
        }
        if (items.size() != size_t(kRenderers * kModifiersPerRenderer)) {
            std::fprintf(stderr, "expected %d modifier items, got %zu\n", kRenderers * kModifiersPerRenderer,
                         items.size());
            return 1;
        }
        // The modifiers' share of the evaluation: their Update alone.
        const Clock::time_point updateStart = Clock::now();
        RenderList again;
        for (RenderItem* item : items)
            item->owner->Update(again, Timestep{});
        const Clock::time_point updateEnd = Clock::now();

        const Clock::time_point start = Clock::now();
        for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Shadowmap, Renderer::Deferred}) {
            for (RenderItem* item : items)
                item->callback(nullptr, &item->matrix, pass, Timestep{});
        }
        const Clock::time_point end = Clock::now();
        rowsAsked = curveTextureNextRow;
        gl::glFinish();
        if (frame >= kWarmupFrames) {
            updates.push_back(microseconds(updateEnd - updateStart));
            callbacks.push_back(microseconds(end - start));
        }
    }

    const double modifierCount = double(kRenderers) * kModifiersPerRenderer;
    const double perCallback = benchMedian(callbacks) / (modifierCount * kPasses);
    std::printf("%d renderers x %d modifiers, %d passes (medians of %d frames)\n", kRenderers, kModifiersPerRenderer,
                kPasses, kFrames);
    std::printf("draw callbacks: %.0f us per frame, %.2f us per modifier per pass (target < 5 us)\n",
                benchMedian(callbacks), perCallback);
    std::printf("update: %.2f us per modifier per frame\n", benchMedian(updates) / modifierCount);
    std::printf("curve rows asked for in one frame: %d (the texture has %d; the rest share the last)\n", rowsAsked,
                kCurveTextureRows);
    benchDraws(primitives, modifiers);
    return 0;
}
