/*
 * Runs a sphere constraint as a separate compute dispatch for every particle container downstream
 * of its output. It builds a compute program once and shares it across all instances. Each Update
 * walks the project's links from the output pin to find containers, then for each one binds the
 * particle buffers and a parameter block and dispatches over the container's capacity. A memory
 * barrier follows each dispatch. The output payload is the component itself, and input changes are
 * forwarded to that output.
 */
#include "components/particles/particlemodifierprimitiveconstraintfx.h"

#include "components/particles/particlecontainerfx.h"
#include "components/scene/mesh_draw.h"
#include "engine/profiler.h"
#include "engine/shader.h"
#include "engine/shader_reflect.h"
#include "graph/cvar_register.h"
#include "graph/project.h"
#include "renderer/buffer_bindings.h"
#include "scene/global_resources.h"

#include <fmt/format.h>
#include <glbinding/gl/gl.h>

#include <algorithm>

using namespace gl;

namespace {

constexpr int32_t kTypeId = 23;
// Components of this type end the walk in follow instead of being entered.
constexpr int32_t kContainerTypeId = 11;
constexpr const char* kSource = "shaders/particles/modifiers/primitive_constraint.comp";
constexpr const char* const kPrimitives[] = {"sphere", nullptr};

// "PrimitiveConstraintParamsBuffer": compute programs here take no plain
// uniforms by name, so size and strength ride in a block.
struct ConstraintParams {
    float size[3] = {};
    float strength = 0.0f;
};

ShaderProgram* g_program = nullptr;
// The flag is set before the build, so a failed build is not retried and later instances reuse the
// null or failed program.
bool g_programBuilt = false;

// This is a depth-first walk over every component input linked to outputId. Containers are
// recorded without being entered, and anything else is entered through all its outputs unless it
// is already on the path. For example, with output A linked to both B and a container C, and B
// also linked to C, C is listed twice.
void follow(const std::vector<EngineComponent*>& components, int32_t outputId, std::vector<EngineComponent*>& path,
            std::vector<EngineComponent*>& found)
{
    for (EngineComponent* component : components) {
        for (const InputPin* input : component->allInputs) {
            for (int32_t link : input->connections) {
                if (link != outputId)
                    continue;
                if (component->typeId == kContainerTypeId) {
                    found.push_back(component);
                    continue;
                }
                if (std::find(path.begin(), path.end(), component) != path.end())
                    continue;
                path.push_back(component);
                for (const OutputPin* output : component->allOutputs)
                    follow(components, output->id, path, found);
                path.pop_back();
            }
        }
    }
}

}  // namespace

std::vector<EngineComponent*> particleConstraintFindContainers(int32_t outputPinId)
{
    std::vector<EngineComponent*> found;
    Project* project = CurrentProject;
    // Without a project or component list the result is empty.
    if (!project || !project->components)
        return found;
    std::vector<EngineComponent*> path;
    follow(*project->components, outputPinId, path, found);
    return found;
}

EngineComponent* particlemodifierprimitiveconstraintfx::create(const std::string& name)
{
    return new particlemodifierprimitiveconstraintfx(name);
}

particlemodifierprimitiveconstraintfx::particlemodifierprimitiveconstraintfx(const std::string& name)
    : EngineComponent(kTypeId, name)
{
    if (!g_programBuilt) {
        g_programBuilt = true;
        g_program = shaderBuildProgramComputeFromFile(kSource, ShaderDefines{});
    }
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    // Pointing cvarTreeCurrent at the new node makes the registrations below land under it.
    cvarTreeCurrent = m_parameterNode.get();
    CvarTreeRegisterVec3(&m_size, "size", {1.0f, 1.0f, 1.0f});
    CvarTreeRegisterFloat(&m_strength, "strength", 1.0f, 0.0f, 10.0f);
    CvarTreeRegisterEnum(&m_primitive, "primitive", kPrimitives, 0);
    CvarTreePopBranch();
    m_parameterNode->owner = this;
    AddInput("modifier", {PinType::ParticleModifier}, true);
    m_output = AddOutput("modifier", PinType::ParticleModifier);
    // The component itself: containers linked to it splice nothing for the link.
    m_output->payload = this;
}

void particlemodifierprimitiveconstraintfx::OnInputChanged(int32_t pinId)
{
    // Only changes on the first input are passed on to the output.
    if (!allInputs.empty() && allInputs.front()->id == pinId)
        NotifyInputChanged(m_output->id);
}

void particlemodifierprimitiveconstraintfx::Update(RenderList&, const Timestep& timestep)
{
    for (EngineComponent* component : particleConstraintFindContainers(m_output->id)) {
        // The type id alone does not guarantee the class, so a failed cast is skipped.
        auto* container = dynamic_cast<particlecontainerfx*>(component);
        if (!container)
            continue;
        const std::string scopeName = fmt::format("{0}:{1}", "CLASS_NAME", name);
        GLDebugGroup group(scopeName);
        ProfileScope scope(scopeName.c_str());
        // A missing or failed program skips the pass, so m_passCount counts only dispatched
        // containers.
        if (!g_program || g_program->error != 0)
            continue;
        glUseProgram(GLuint(g_program->glProgram));
        currentShaderProgram = g_program;
        shaderBindGlobalResources(g_program, timestep);
        const int32_t capacity = container->Buffers().capacity;
        ConstraintParams params;
        std::copy(m_size.value, m_size.value + 3, params.size);
        params.strength = m_strength.value[0];
        BufferBindings bindings = bufferBindingsStandard();
        bufferBindingsAddParticles(bindings, container->Buffers());
        // `params` lives on the stack until this iteration ends, which is after the dispatch.
        bindings["PrimitiveConstraintParamsBuffer"] = {GFXAPI::BUFFER_BINDING_CPU_DATA, &params, sizeof params, 0};
        GFXAPI::bindUniformBlocks(g_program, bindings);
        // With a capacity of 0 no groups are dispatched, but the barrier and the count still run.
        const uint32_t groups = particleWorkGroups(capacity);
        if (groups > 0)
            glDispatchCompute(groups, 1, 1);
        // The barrier makes the constrained particles visible to later passes that read the
        // buffers.
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        ++m_passCount;
    }
}
