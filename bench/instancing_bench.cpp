// Instancing: the replicator's Update for 100,000 instances (placement on the
// processor, the three buffers sent whole), per instance, for a plain grid
// and for one whose cells turn (an Euler rotation per cell), with the
// placement alone beside it; target under 20 ns per instance. Then two GPU
// passes, each against a lean floor in plain GL, interleaved (floor, pass,
// floor, pass; medians of processor time of all threads; target within 2x):
// the instance randomizer over 1,048,576 instances against a compute pass
// doing the same arithmetic on the same buffers, and the G-buffer draw of
// 100,000 replicated cubes by a mesh renderer against the lean instanced draw
// of the same triangles and matrices into four targets. Needs a GL context:
// run under Xvfb without a display.

#include "bench/support/bench_gl.h"
#include "bench/support/bench_scene.h"
#include "bench/support/bench_timing.h"
#include "bench/support/floor_passes.h"
#include "bench/graph_draws.h"
#include "components/instancing/instancemodifierrandomizerfx.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/replicator_layout.h"
#include "components/instancing/replicatorfx.h"
#include "components/scene/scene_components.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/graph_evaluation.h"
#include "graph/project.h"
#include "graph/render_list.h"
#include "graph/resource_storage.h"
#include "renderer/deferred.h"
#include "renderer/graph_frame.h"
#include "renderer/indirect_draw.h"
#include "renderer/instance_buffers.h"
#include "renderer/material_table.h"
#include "renderer/modifier_injection.h"
#include "scene/curve_texture.h"
#include "scene/geometry.h"
#include "scene/global_resources.h"
#include "scene/material.h"
#include "scene/object.h"

#include <glbinding/gl/gl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace gl;

namespace {

constexpr uint32_t kReplicas = 100000;
constexpr uint32_t kRandomized = 1u << 20;
constexpr int kRuns = 15;

// Looks a parameter up by its name in the component's parameter tree; callers dereference the
// result unchecked, so every name passed here must exist in that tree.
Cvar* parameter(EngineComponent* component, const char* name)
{
    return CvarTreeNode::FindCvar(name, component->GetParameterTree());
}

void benchReplicator(EngineComponent* replicator, const Vec3& rotation, const char* label)
{
    // 1000 x 100 x 1 gives 100,000 replicas, equal to kReplicas, so dividing by kReplicas below
    // yields a true per-instance figure.
    parameter(replicator, "replicas")->SetVec3({1000.0f, 100.0f, 1.0f});
    parameter(replicator, "instance position")->SetVec3({1.0f, 1.0f, 1.0f});
    parameter(replicator, "instance rotation")->SetVec3(rotation);
    std::vector<double> updates;
    RenderList list;
    // Two extra runs whose times are dropped (run >= 2), so first-use costs do not enter the
    // median of kRuns samples.
    for (int run = 0; run < kRuns + 2; ++run) {
        // Waits for earlier GPU work so that it is not counted in this Update's wall time.
        glFinish();
        // The wall figure is in milliseconds; times 1e6 over 100,000 gives nanoseconds per
        // instance, e.g. 1.5 ms becomes 15 ns.
        const double ms = benchTime([&] { replicator->Update(list, Timestep{}); }).wall;
        if (run >= 2)
            updates.push_back(ms * 1e6 / kReplicas);
    }

    // The same grid settings as the cvars above, handed straight to the placement, so both figures
    // describe the same work.
    ReplicatorSettings settings;
    settings.replicas = {1000.0f, 100.0f, 1.0f};
    settings.position = {1.0f, 1.0f, 1.0f};
    settings.rotation = rotation;
    // Twelve floats per instance, three rows of four with the translation in each row's last
    // element, the layout the lean shader also reads as three vec4 per instance.
    std::vector<float> transforms(size_t(kReplicas) * 12);
    std::vector<double> placements;
    // No runs are dropped here; Update has already run kRuns + 2 times by this point.
    for (int run = 0; run < kRuns; ++run)
        placements.push_back(
            benchTime([&] { replicatorPlace(settings, transforms.data(), kReplicas); }).wall * 1e6 / kReplicas);
    std::printf("replicator %s: Update %.1f ns per instance, placement alone %.1f ns (target < 20 ns)\n", label,
                benchMedian(updates), benchMedian(placements));
}

// ---- The randomizer against its lean floor ----

// The randomizer's arithmetic with the bench's settings (drawn from the
// instance's index, no gradient, nothing replaced, the linear falloff),
// reading and writing the same instance rows.
constexpr const char* kLeanRandomizer = R"(#version 460
layout(local_size_x = 64) in;
layout(std430, binding = 0) buffer Rows { vec4 rows[]; };
layout(location = 0) uniform uint count;
layout(location = 1) uniform vec3 centre;
layout(location = 2) uniform vec3 halfRadius;
layout(location = 3) uniform vec3 positionRange;
layout(location = 4) uniform vec3 rotationRange;  // radians
layout(location = 5) uniform vec3 scaleRange;

uint hash(uint x)
{
    x ^= x >> 16u;
    x *= 0x7feb352du;
    x ^= x >> 15u;
    x *= 0x846ca68bu;
    return x ^ (x >> 16u);
}

float next(inout uint state)
{
    state = state * 747796405u + 2891336453u;
    uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return float(((word >> 22u) ^ word) >> 8u) * (1.0 / 16777216.0);
}

vec3 signed3(inout uint state)
{
    float x = next(state), y = next(state), z = next(state);
    return vec3(x, y, z) * 2.0 - 1.0;
}

void main()
{
    uint id = gl_GlobalInvocationID.x;
    if (id >= count)
        return;
    vec4 r0 = rows[3u * id], r1 = rows[3u * id + 1u], r2 = rows[3u * id + 2u];
    vec3 at = vec3(r0.w, r1.w, r2.w);
    float w = max(1.0 - length((at - centre) / halfRadius), 0.0);
    if (w <= 0.0)
        return;
    uint state = hash(id);
    vec3 offset = positionRange * signed3(state);
    vec3 a = rotationRange * signed3(state) * w;
    vec3 scale = mix(vec3(1.0), vec3(1.0) + scaleRange * signed3(state), w);
    float sa = sin(a.x), ca = cos(a.x), sb = sin(a.y), cb = cos(a.y), sg = sin(a.z), cg = cos(a.z);
    mat3 turn = mat3(vec3(cb * cg + sb * sa * sg, ca * sg, cb * sa * sg - sb * cg),
                     vec3(sb * sa * cg - cb * sg, ca * cg, cb * sa * cg + sb * sg), vec3(sb * ca, -sa, cb * ca));
    turn[0] *= scale.x;
    turn[1] *= scale.y;
    turn[2] *= scale.z;
    vec3 moved = at + offset * w;
    rows[3u * id] = vec4(r0.xyz * turn, moved.x);
    rows[3u * id + 1u] = vec4(r1.xyz * turn, moved.y);
    rows[3u * id + 2u] = vec4(r2.xyz * turn, moved.z);
}
)";

void benchRandomizer(Project* project)
{
    // One buffer set sized for 2^20 instances; its transforms hold a CPU copy that is filled and
    // then uploaded.
    InstanceBuffers* set = instanceBuffersCreate(kRandomized);
    std::vector<float> placed(size_t(kRandomized) * 12);
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // Every instance gets an identity rotation and a place on a 1024 x 1024 grid: x = i % 1024 in
    // rows[3], z = i / 1024 in rows[11], y left at 0; e.g. i = 2050 lands at x 2, z 2.
    for (uint32_t i = 0; i < kRandomized; ++i) {
        float* rows = placed.data() + size_t(i) * 12;
        std::memcpy(rows, identity, sizeof identity);
        rows[3] = float(i % 1024);
        rows[11] = float(i / 1024);
    }
    // Fills the CPU copy, then sends it to the GPU buffer that both passes work on.
    std::memcpy(set->transforms->cpu, placed.data(), placed.size() * sizeof(float));
    GFXAPI::bufUpload(set->transforms);

    // Built from the type table's factory and added to the project like any other component.
    EngineComponent* randomizer = ComponentTypeTable[63].factory("Randomizer");
    project->components->push_back(randomizer);
    // A radius of 4000 matches the lean shader's halfRadius of 2000 with its centre at the origin;
    // the farthest grid point, about 1447 from the origin, gives a weight near 0.28, so no
    // instance is skipped in either pass.
    parameter(randomizer, "Falloff Radius")->SetVec3({4000.0f, 4000.0f, 4000.0f});
    // The configuration hook, the curve-row reset and one Update all run before the randomizer's
    // output payload is read below.
    randomizer->OnConfigurationLoaded();
    RenderList list;
    curveTextureNextRow = 0;
    randomizer->Update(list, Timestep{});
    InstanceModifierChain chain;
    // The randomizer's first output payload becomes the one modifier in the chain that the timed
    // pass applies.
    instanceModifiersInjectParams({static_cast<ModifierInjection*>(randomizer->outputs.at(0)->payload)}, chain);

    // The uniforms are set with glProgramUniform, so the program need not be bound here; locations
    // 0 to 5 match the layout locations in kLeanRandomizer.
    const GLuint lean = benchComputeProgram(kLeanRandomizer);
    glProgramUniform1ui(lean, 0, kRandomized);
    glProgramUniform3f(lean, 1, 0.0f, 0.0f, 0.0f);
    glProgramUniform3f(lean, 2, 2000.0f, 2000.0f, 2000.0f);
    glProgramUniform3f(lean, 3, 1.0f, 1.0f, 1.0f);
    // One degree in radians on each axis, since the shader's rotation range is in radians.
    const float degree = 3.14159265f / 180.0f;
    glProgramUniform3f(lean, 4, degree, degree, degree);
    glProgramUniform3f(lean, 5, 1.0f, 1.0f, 1.0f);
    // The floor binds the instance rows to storage binding 0, dispatches, and sets a barrier so
    // its writes are finished and visible before the next step.
    const auto floor = [&] {
        glUseProgram(lean);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, set->transforms->glName);
        // Rounds up to whole groups of 64; 2^20 divides evenly into 16,384 groups, and the
        // shader's count check guards any partial group.
        glDispatchCompute((kRandomized + 63) / 64, 1, 1);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        glUseProgram(0);
    };
    const auto pass = [&] { instanceModifiersInjectTransform(set, chain, Timestep{}); };
    // Both start from the placed grid.
    const auto between = [&] {
        // Restores the placed grid before each timed step, so neither pass randomizes rows the
        // other has already moved.
        glNamedBufferSubData(set->transforms->glName, 0, GLsizeiptr(placed.size() * sizeof(float)), placed.data());
    };
    const int rounds = benchRounds(7);
    // Floor and pass alternate, with the restore between them, for the given number of rounds.
    const BenchRatio ratio = benchInterleave(floor, pass, rounds, between);
    benchPrintHeading("Instance randomizer over 1,048,576 instances", rounds);
    benchPrintRatio("randomizer", ratio, "lean compute pass of the same arithmetic", 2.0);
    instanceBuffersDestroy(set);
}

// ---- Instanced draws against the lean instanced draw ----


void benchInstancedDraw(Project* project)
{
    // The deferred targets, draw services and indirect builders are set up before any scene
    // component is made.
    deferredInit();
    GBufferSet* gbuffer = deferredCreateTargets();
    currentGBufferSet = gbuffer;
    deferredInstallDrawServices();
    indirectBuildersInit();
    sceneComponentsRegister();

    auto* root = new BenchRoot;
    project->components->push_back(root);
    // Makes a component of the given type through the type table and adds it to the project.
    const auto make = [&](int32_t type, const char* name) {
        EngineComponent* component = ComponentTypeTable[type].factory(name);
        project->components->push_back(component);
        return component;
    };
    EngineComponent* cube = make(36, "Cube");
    EngineComponent* renderer = make(1, "Mesh");
    EngineComponent* replicator = make(30, "Replicator");
    // The renderer's entity pin is linked under the root's child pin.
    renderer->AddEntityPin();
    root->childPin->connections.push_back(renderer->entityPin->id);
    parameter(cube, "type")->value[0] = 1.0f;  // cube
    parameter(cube, "bevel size")->value[0] = 0.0f;
    parameter(cube, "subdivisions 1")->value[0] = 1.0f;
    parameter(cube, "subdivisions 2")->value[0] = 1.0f;
    parameter(cube, "radius 1")->value[0] = 0.4f;
    // Called once, after all five cube values are set.
    cube->OnParameterChanged(parameter(cube, "type"));
    InputPin* obj = renderer->FindInput("obj");
    // Each link is pushed onto the input's connections, then the renderer is told its id through
    // OnInputConnected.
    obj->connections.push_back(cube->outputs.at(0)->id);
    renderer->OnInputConnected(obj->id);
    InputPin* inst = renderer->FindInput("inst");
    inst->connections.push_back(replicator->outputs.at(0)->id);
    renderer->OnInputConnected(inst->id);
    // 100 x 100 x 10 gives 100,000 replicas.
    parameter(replicator, "replicas")->SetVec3({100.0f, 100.0f, 10.0f});
    parameter(replicator, "instance position")->SetVec3({1.2f, 0.7f, 1.5f});
    parameter(replicator, "instance rotation")->SetVec3({0.3f, 0.2f, 0.0f});
    parameter(renderer, "position")->SetVec3({0.0f, 0.0f, 90.0f});

    const Camera camera = benchCamera();
    RenderList list;
    std::vector<RenderItemPass> ordered;
    // Evaluation refills the render list and the ordered deferred items; the first call happens
    // here so the replicator's buffer and the renderer's item exist before they are read back.
    const auto evaluate = [&] { ordered = benchDeferredItems(list, camera, renderer); };
    evaluate();

    // The lean draw's matrices: the renderer's placement times each instance's.
    const InstanceBuffers* instances = static_cast<replicatorfx*>(replicator)->Instances();
    const uint32_t count = instances->count;
    std::vector<float> rows(size_t(count) * 12);
    // count x 12 floats of 4 bytes each, read from the replicator's GPU transforms.
    glGetNamedBufferSubData(instances->transforms->glName, 0, GLsizeiptr(rows.size() * 4), rows.data());
    Matrix placement = Matrix::Identity();
    // The matrix of the last render item owned by the renderer is kept; if there is none, identity
    // is used.
    for (const RenderItem& item : list.items)
        if (item.owner == renderer)
            placement = item.matrix;
    std::vector<LeanMatrix> models(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Only the first 12 floats of instance.m are overwritten, so the rest keep the identity's
        // values.
        Matrix instance = Matrix::Identity();
        std::memcpy(instance.m, &rows[size_t(i) * 12], 12 * sizeof(float));
        Matrix model;
        // The result goes in the middle argument: instance first, then placement; the
        // view-projection below is built the same way.
        Matrix::Multiply(instance, model, placement);
        std::memcpy(models[i].data(), model.m, sizeof model.m);
    }
    GLuint modelBuffer = 0;
    glCreateBuffers(1, &modelBuffer);
    glNamedBufferStorage(modelBuffer, GLsizeiptr(models.size() * sizeof(LeanMatrix)), models.data(), GL_DYNAMIC_STORAGE_BIT);
    const auto* record = static_cast<const ResourceRecord*>(cube->outputs.at(0)->payload);
    Geometry* geometry = static_cast<Object*>(record->object)->geometry;
    geomUpload(geometry);
    // Positions from the "VTXCoords" attribute, with the index buffer and triangle count of the
    // geometry's first slot.
    const LeanMesh mesh{geomFindAttribute(geometry, "VTXCoords")->glName, geometry->slots[0]->indexBuffer->glName,
                        geometry->slots[0]->triangleCount};
    Matrix viewProjection;
    Matrix::Multiply(camera.view, viewProjection, camera.projection);
    LeanMatrix vp;
    std::memcpy(vp.data(), viewProjection.m, sizeof viewProjection.m);
    // The same size as the render targets, with four colour targets and a depth-stencil target.
    LeanTarget lean = leanTargetCreate(int(GFXAPI::kRenderWidth), int(GFXAPI::kRenderHeight),
                                       {GL_RGBA16F, GL_R32UI, GL_RGBA16UI, GL_RGBA16F}, GL_DEPTH32F_STENCIL8);

    // Front faces culled, as the G-buffer's draws cull them.
    const auto floor = [&] { leanDrawInstances(mesh, vp, modelBuffer, count, lean, GL_FRONT); };
    const auto pass = [&] { benchDrawDeferred(*gbuffer, ordered); };
    // Before each round the items are re-evaluated and both sets of targets are cleared.
    const auto between = [&] {
        evaluate();
        benchClearDeferred(*gbuffer);
        leanClear(lean);
    };
    const int rounds = benchRounds(7);
    const BenchRatio ratio = benchInterleave(floor, pass, rounds, between);
    benchPrintHeading("Instanced draw: 100,000 replicated cubes by a mesh renderer", rounds);
    std::printf("  %u instances of %u triangles\n", count, mesh.triangles);
    benchPrintRatio("G-buffer instanced draw", ratio, "lean instanced draw of the same triangles", 2.0);
    // The floor does the same work: it covers the same pixels.
    between();
    floor();
    pass();
    // The G-buffer's parity picks which of its depth targets is compared with the lean depth.
    benchPrintCoverage(gbuffer->depth[gbuffer->parity]->glName, lean.depth, lean.width, lean.height);
    leanTargetDestroy(lean);
    glDeleteBuffers(1, &modelBuffer);
}

}  // namespace

int main()
{
    // With no GL context, the bench exits with status 1.
    if (!benchOpenGL("instancing_bench"))
        return 1;
    // Materials and the instancing component types are registered before the project and its
    // components are made.
    materialsInit();
    instancingComponentsRegister();
    Project* project = CreateProject("bench");
    MakeProjectCurrent(project);

    // One replicator serves both runs below; the second call sets its own rotation over the first.
    EngineComponent* replicator = ComponentTypeTable[30].factory("Replicator");
    project->components->push_back(replicator);
    benchReplicator(replicator, {0.0f, 0.0f, 0.0f}, "grid 1000 x 100");
    // A rotation of 1 and 2 on the first two axes, so each cell's placement does an Euler
    // rotation.
    benchReplicator(replicator, {1.0f, 2.0f, 0.0f}, "turning grid 1000 x 100");
    benchRandomizer(project);
    // The components from earlier steps stay in the project while the draw bench adds its own.
    benchInstancedDraw(project);
    return 0;
}
