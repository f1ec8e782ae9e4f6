// GPU particles on the rasteriser this runs on. Printed, each as CPU time
// around glFinish and as a ratio to a compute pass that only reads and writes
// the same particle buffers:
//   - the lifecycle dispatch of 1,000,000 particles with a primitive emitter,
//     a swirl and a curl modifier spliced in (target: within 3x that pass);
//   - the instanced renderer's Deferred draw of 100,000 living particles.
// Needs a GL context: run under Xvfb without a display.

#include "components/particles/particle_components.h"
#include "components/particles/particle_instancing.h"
#include "components/particles/particlecontainerfx.h"
#include "engine/api/buffer.h"
#include "engine/api/framebuffer.h"
#include "engine/data.h"
#include "engine/log.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "graph/component.h"
#include "graph/component_types.h"
#include "graph/cvar.h"
#include "graph/project.h"
#include "graph/render_list.h"
#include "renderer/buffer_bindings.h"
#include "renderer/deferred.h"
#include "renderer/indirect_draw.h"
#include "renderer/material_table.h"
#include "scene/camera.h"
#include "scene/entity.h"
#include "scene/global_resources.h"
#include "scene/material.h"
#include "support/hidden_gl_context.h"

#include <glbinding/gl/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <time.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 20;

const char* const kCopyPass =
    "#version 460\n"
    "layout(local_size_x = 64) in;\n"
    "#include <shaders/particles/particle_common.glsl>\n"
    "layout(std140) uniform CopyParamsBuffer { int capacity; } copy_params;\n"
    "void main() {\n"
    "    uint id = gl_GlobalInvocationID.x;\n"
    "    if (id >= uint(copy_params.capacity)) return;\n"
    "    Particle p = prt_load(id);\n"
    "    p.pos += vec3(1e-7);\n"
    "    prt_store(id, p);\n"
    "}\n";

double medianMs(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// CPU time of every thread of the process (the rasteriser's workers too), in
// ms: what a pass costs, whatever else the loaded machine runs meanwhile.
double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

double lastCpuMs = 0.0;

// Wall time; the same work's CPU time is left in lastCpuMs.
double timeMs(const std::function<void()>& work)
{
    gl::glFinish();
    const double cpuStart = processCpuMs();
    const Clock::time_point start = Clock::now();
    work();
    gl::glFinish();
    lastCpuMs = processCpuMs() - cpuStart;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

EngineComponent* make(Project* project, int32_t type, const std::string& name)
{
    EngineComponent* component = ComponentTypeTable[type].factory(name);
    project->components->push_back(component);
    return component;
}

void link(EngineComponent* consumer, const char* input, EngineComponent* source)
{
    InputPin* pin = consumer->FindInput(input);
    pin->connections.push_back(source->outputs.front()->id);
}

Cvar* parameter(EngineComponent* component, const char* name)
{
    return CvarTreeNode::FindCvar(name, component->GetParameterTree());
}

double copyOnceMs(ShaderProgram* program, particlecontainerfx* container)
{
    const int32_t capacity = container->Buffers().capacity;
    return timeMs([&] {
        gl::glUseProgram(gl::GLuint(program->glProgram));
        currentShaderProgram = program;
        BufferBindings bindings;
        bufferBindingsAddParticles(bindings, container->Buffers());
        bindings["CopyParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &capacity, sizeof capacity, 0};
        GFXAPI::bindUniformBlocks(program, bindings);
        gl::glDispatchCompute(particleWorkGroups(capacity), 1, 1);
        gl::glMemoryBarrier(gl::GL_ALL_BARRIER_BITS);
    });
}

double copyPassMs(ShaderProgram* program, particlecontainerfx* container)
{
    std::vector<double> runs;
    for (int i = 0; i < kFrames; ++i)
        runs.push_back(copyOnceMs(program, container));
    return medianMs(runs);
}

// The machine is shared: each frame's figure is a ratio to the reference pass
// timed right after it, and the median of those ratios is printed.
// The CPU-time ratio is the steadier figure there.
struct Paired {
    std::vector<double> work;
    std::vector<double> reference;
    std::vector<double> ratios;
    std::vector<double> cpuRatios;
    // Times the work, then the reference pass right after it.
    void add(const std::function<double()>& timedWork, const std::function<double()>& timedReference)
    {
        const double workMs = timedWork();
        const double workCpuMs = lastCpuMs;
        const double referenceMs = timedReference();
        work.push_back(workMs);
        reference.push_back(referenceMs);
        ratios.push_back(workMs / referenceMs);
        cpuRatios.push_back(workCpuMs / lastCpuMs);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // "lifecycle" skips the draw, for profiling the lifecycle alone.
    const bool lifecycleOnly = argc > 1 && std::string(argv[1]) == "lifecycle";
    logSetConsole(false);
    if (!openHiddenGLContext("particles_bench")) {
        std::fprintf(stderr, "no GL context\n");
        return 1;
    }
    dataSetBasePath(DEMOTOOL_SOURCE_DIR "/assets/");
    GFXAPI::gpuPoolsCreate();
    globalResourcesCreate();
    deferredInit();
    materialsCreateRootMaterials();
    indirectBuildersInit();
    materialsInstallDrawServices();
    deferredInstallDrawServices();
    particleComponentsRegister();
    GBufferSet* set = deferredCreateTargets();
    currentGBufferSet = set;

    Project* project = CreateProject("bench");
    MakeProjectCurrent(project);
    ShaderProgram* copy =
        shaderBuildProgramCompute(shaderBuildGenericFromString("particle_copy", kCopyPass, ShaderStageCompute, {}));
    if (!copy || copy->error) {
        std::fprintf(stderr, "the copy pass did not build\n");
        return 1;
    }

    // ---- Lifecycle of 1,000,000 ----
    auto* pool = static_cast<particlecontainerfx*>(make(project, 11, "pool"));
    EngineComponent* emitter = make(project, 12, "emitter");
    EngineComponent* swirl = make(project, 24, "swirl");
    EngineComponent* curl = make(project, 21, "curl");
    for (EngineComponent* node : {emitter, swirl, curl}) {
        link(pool, "modifier", node);
        node->OnConfigurationLoaded();
    }
    parameter(pool, "max particles")->value[0] = 1000000.0f;
    parameter(pool, "max lifetime")->value[0] = 1000.0f;
    parameter(emitter, "lifetime")->value[0] = 1000.0f;
    parameter(emitter, "emission rate")->value[0] = 10000.0f;
    pool->OnConfigurationLoaded();

    float time = 1.0f;
    auto step = [&](float delta) {
        RenderList list;
        ++FrameCounter;
        GFXAPI::gpuPoolsAdvanceFrame();
        time += delta;
        const Timestep timestep{time, delta, 0};
        for (EngineComponent* node : {emitter, swirl, curl})
            node->Update(list, timestep);
        pool->Update(list, timestep);
        return timeMs([&] { pool->UpdateForRendering(); });
    };
    step(100.0f);  // builds the injection and fills the pool at once
    Paired full;
    auto frameMs = [&] { return step(1.0f / 60.0f); };
    auto copyMs = [&] { return copyOnceMs(copy, pool); };
    for (int i = 0; i < kFrames; ++i)
        full.add(frameMs, copyMs);
    std::printf("lifecycle, 1,000,000 particles, emitter + swirl + curl: %.2f ms; read-write pass %.2f ms; "
                "ratio %.2f, CPU time ratio %.2f (target <= 3)\n",
                medianMs(full.work), medianMs(full.reference), medianMs(full.ratios), medianMs(full.cpuRatios));

    // The same pool with the emitter alone: what the two modifiers cost.
    pool->FindInput("modifier")->connections.resize(1);
    pool->OnConfigurationLoaded();
    parameter(pool, "max particles")->value[0] = 1000000.0f;
    step(100.0f);
    Paired alone;
    for (int i = 0; i < kFrames; ++i)
        alone.add(frameMs, copyMs);
    std::printf("lifecycle, 1,000,000 particles, emitter alone: %.2f ms; read-write pass %.2f ms; ratio %.2f, "
                "CPU time ratio %.2f\n",
                medianMs(alone.work), medianMs(alone.reference), medianMs(alone.ratios), medianMs(alone.cpuRatios));

    if (lifecycleOnly)
        return 0;

    // ---- Instanced draw of 100,000 ----
    parameter(pool, "max particles")->value[0] = 100000.0f;
    pool->OnParameterChanged(parameter(pool, "max particles"));
    auto* renderer = static_cast<ParticleInstancingRenderer*>(make(project, 15, "renderer"));
    link(renderer, "particles", pool);
    parameter(emitter, "position")->SetVec3({0.0f, 0.0f, 8.0f});
    step(100.0f);
    Camera camera;
    camera.fov = 60.0f;
    camera.nearPlane = 0.5f;
    camera.farPlane = 100.0f;
    camera.aspect = 16.0f / 9.0f;
    entSetupTransformation(camera);
    Matrix::RigidInverse(camera.world, camera.view);
    std::vector<double> draws;
    for (int i = 0; i < kFrames; ++i) {
        materialTableReset();
        RenderList list;
        renderer->Update(list, Timestep{time, 1.0f / 60.0f, 0});
        materialTableUpload();
        step(1.0f / 60.0f);  // the frame's lifecycle runs before the timed draw
        deferredRenderBegin(set->deferredDeepShadow);
        GFXAPI::fbPush();
        GFXAPI::fbCurrent = set->deferredDeep;
        GFXAPI::setcurrent(set->deferredDeep);
        draws.push_back(timeMs([&] {
            renderer->Draw(&camera, Matrix::Identity(), Renderer::Deferred, Timestep{time, 1.0f / 60.0f, 0});
        }));
        GFXAPI::fbPop();
        GFXAPI::fbPop();
    }
    const double drawMs = medianMs(draws);
    const double smallCopyMs = copyPassMs(copy, pool);
    std::printf("instanced draw, 100,000 particles: %.2f ms; read-write pass %.2f ms; ratio %.2f\n", drawMs,
                smallCopyMs, drawMs / smallCopyMs);
    return 0;
}
