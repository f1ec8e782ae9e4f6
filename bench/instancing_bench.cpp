// Instancing: the replicator's Update for 100,000 instances (placement on the
// processor, the three buffers sent whole), per instance, for a plain grid
// and for one whose cells turn (an Euler rotation per cell), with the
// placement alone beside it; target under 20 ns per instance. Then the
// instance randomizer over 1,048,576 instances against two passes of the
// same chain program: one without modifiers (whose stores the shader
// compiler drops, as they write back what was loaded) and one that really
// loads and stores every word of every instance. Time around glFinish, as
// llvmpipe's timer queries do not measure execution, on the wall clock and
// as processor time of the process (steadier on a loaded machine); target
// within 2x. Needs a GL context: run under Xvfb without a display.

#include "components/instancing/instancemodifierrandomizerfx.h"
#include "components/instancing/instancing_components.h"
#include "components/instancing/replicator_layout.h"
#include "components/instancing/replicatorfx.h"
#include "engine/api/buffer.h"
#include "engine/data.h"
#include "engine/log.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/project.h"
#include "graph/render_list.h"
#include "renderer/instance_buffers.h"
#include "renderer/modifier_injection.h"
#include "scene/curve_texture.h"
#include "scene/global_resources.h"
#include "support/hidden_gl_context.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kReplicas = 100000;
constexpr uint32_t kRandomized = 1u << 20;
constexpr int kRuns = 15;
constexpr int kGpuRuns = 5;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double nanoseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::nano>(duration).count();
}

Cvar* parameter(EngineComponent* component, const char* name)
{
    return CvarTreeNode::FindCvar(name, component->GetParameterTree());
}

void benchReplicator(EngineComponent* replicator, const Vec3& rotation, const char* label)
{
    parameter(replicator, "replicas")->SetVec3({1000.0f, 100.0f, 1.0f});
    parameter(replicator, "instance position")->SetVec3({1.0f, 1.0f, 1.0f});
    parameter(replicator, "instance rotation")->SetVec3(rotation);
    std::vector<double> updates;
    RenderList list;
    for (int run = 0; run < kRuns + 2; ++run) {
        gl::glFinish();
        const Clock::time_point start = Clock::now();
        replicator->Update(list, Timestep{});
        const Clock::time_point end = Clock::now();
        if (run >= 2)
            updates.push_back(nanoseconds(end - start) / kReplicas);
    }

    ReplicatorSettings settings;
    settings.replicas = {1000.0f, 100.0f, 1.0f};
    settings.position = {1.0f, 1.0f, 1.0f};
    settings.rotation = rotation;
    std::vector<float> transforms(size_t(kReplicas) * 12);
    std::vector<double> placements;
    for (int run = 0; run < kRuns; ++run) {
        const Clock::time_point start = Clock::now();
        replicatorPlace(settings, transforms.data(), kReplicas);
        placements.push_back(nanoseconds(Clock::now() - start) / kReplicas);
    }
    std::printf("replicator %s: Update %.1f ns per instance, placement alone %.1f ns (target < 20 ns)\n", label,
                median(updates), median(placements));
}

// Processor time of the whole process (llvmpipe's threads included): less
// shaken by other load on the machine than the wall clock.
double processMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct PassTime {
    double wall = 0.0;
    double processor = 0.0;
};

PassTime chainMilliseconds(InstanceBuffers* set, const InstanceModifierChain& chain)
{
    std::vector<double> walls, processors;
    for (int run = 0; run < kGpuRuns + 1; ++run) {
        gl::glFinish();
        const Clock::time_point start = Clock::now();
        const double processorStart = processMilliseconds();
        instanceModifiersInjectTransform(set, chain, Timestep{});
        gl::glFinish();
        if (run >= 1) {
            walls.push_back(nanoseconds(Clock::now() - start) / 1e6);
            processors.push_back(processMilliseconds() - processorStart);
        }
    }
    return {median(walls), median(processors)};
}

}  // namespace

int main()
{
    logSetConsole(false);
    if (!openHiddenGLContext("instancing_bench")) {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    dataSetBasePath(DEMOTOOL_SOURCE_DIR "/assets/");
    GFXAPI::gpuPoolsCreate();
    materialsInit();
    instancingComponentsRegister();
    Project* project = CreateProject("bench");
    MakeProjectCurrent(project);

    EngineComponent* replicator = ComponentTypeTable[30].factory("Replicator");
    project->components->push_back(replicator);
    benchReplicator(replicator, {0.0f, 0.0f, 0.0f}, "grid 1000 x 100");
    benchReplicator(replicator, {1.0f, 2.0f, 0.0f}, "turning grid 1000 x 100");

    InstanceBuffers* set = instanceBuffersCreate(kRandomized);
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (uint32_t i = 0; i < kRandomized; ++i) {
        float* rows = reinterpret_cast<float*>(set->transforms->cpu) + size_t(i) * 12;
        std::memcpy(rows, identity, sizeof identity);
        rows[3] = float(i % 1024);
        rows[11] = float(i / 1024);
    }
    GFXAPI::bufUpload(set->transforms);

    EngineComponent* randomizer = ComponentTypeTable[63].factory("Randomizer");
    project->components->push_back(randomizer);
    parameter(randomizer, "Falloff Radius")->SetVec3({4000.0f, 4000.0f, 4000.0f});
    randomizer->OnConfigurationLoaded();
    RenderList list;
    curveTextureNextRow = 0;
    randomizer->Update(list, Timestep{});

    InstanceModifierChain copy;
    instanceModifiersInjectParams({}, copy);
    InstanceModifierChain randomized;
    instanceModifiersInjectParams(
        {static_cast<ModifierInjection*>(randomizer->outputs.at(0)->payload)}, randomized);
    const PassTime copyMs = chainMilliseconds(set, copy);
    // The empty chain's stores write back what was just loaded and the
    // shader compiler drops them; this pass adds a zero the compiler cannot
    // see through to every word, so it really loads and stores each instance.
    ModifierInjection store("bench/store",
                            "\n\t{\n\t\tfloat zero = float(instance_params.indices_per_instance);\n"
                            "\t\tinstance.transform += mat4(zero);\n\t\tinstance.color += zero;\n"
                            "\t\tinstance.hash += uint(zero);\n\t}\n",
                            "", nullptr);
    store.pinType = PinType::InstanceModifier;
    InstanceModifierChain stored;
    instanceModifiersInjectParams({&store}, stored);
    const PassTime storeMs = chainMilliseconds(set, stored);
    ModifierInjection touch("bench/touch", "\n\tinstance.hash += 1u;\n", "", nullptr);
    touch.pinType = PinType::InstanceModifier;
    InstanceModifierChain touched;
    instanceModifiersInjectParams({&touch}, touched);
    const uint32_t before = reinterpret_cast<const uint32_t*>(set->hashes->cpu)[5];
    const PassTime touchMs = chainMilliseconds(set, touched);
    uint32_t after = 0;
    gl::glGetNamedBufferSubData(set->hashes->glName, 20, 4, &after);
    std::printf("touch pass %.1f ms (hash %u -> %u)\n", touchMs.wall, before, after);
    const PassTime randomMs = chainMilliseconds(set, randomized);
    std::printf("%u instances, wall: copy pass %.1f ms, stored copy %.1f ms, randomizer %.1f ms\n", kRandomized,
                copyMs.wall, storeMs.wall, randomMs.wall);
    std::printf("%u instances, processor: copy pass %.1f ms, stored copy %.1f ms, randomizer %.1f ms\n", kRandomized,
                copyMs.processor, storeMs.processor, randomMs.processor);
    std::printf("randomizer ratio to the copy pass %.2f (processor %.2f), to the stored copy %.2f (processor %.2f) "
                "(target < 2)\n",
                randomMs.wall / copyMs.wall, randomMs.processor / copyMs.processor, randomMs.wall / storeMs.wall,
                randomMs.processor / storeMs.processor);
    return 0;
}
