/*
 * Implements the base shared by instancing generators. BeginParameters makes a fresh branch named
 * after the component current, and EndParameters pops it and marks this component as its owner, so
 * parameters declared between the two calls land in that branch. CreateInstances must run before
 * AddInstanceOutput, which copies the m_instances pointer into the published payload. An input
 * change rebuilds and then notifies the consumers of the "inst" output.
 */
#include "components/instancing/instance_generator.h"

#include "engine/shader.h"
#include "graph/cvar_register.h"

#include <fmt/format.h>

#include <cmath>

InstanceGeneratorComponent::InstanceGeneratorComponent(int32_t typeId, const std::string& name)
    : EngineComponent(typeId, name)
{
}

InstanceGeneratorComponent::~InstanceGeneratorComponent()
{
    instanceBuffersDestroy(m_instances);
}

void InstanceGeneratorComponent::BeginParameters()
{
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_parameterNode.get();
}

void InstanceGeneratorComponent::EndParameters()
{
    CvarTreePopBranch();
    m_parameterNode->owner = this;
}

void InstanceGeneratorComponent::CreateInstances(uint32_t count)
{
    m_instances = instanceBuffersCreate(count);
}

void InstanceGeneratorComponent::AddInstanceOutput()
{
    m_output.name = fmt::format("{0}/internal", name);
    m_output.instances = m_instances;
    m_instOutput = AddOutput("inst", PinType::Instances);
    m_instOutput->payload = &m_output;
}

void InstanceGeneratorComponent::OnInputChanged(int32_t pinId)
{
    // Once NotifyOnlyFor has set a pin, a change on any other pin neither rebuilds nor notifies.
    if (m_notifyingInput && m_notifyingInput->id != pinId)
        return;
    Rebuild();
    if (m_instOutput)
        NotifyInputChanged(m_instOutput->id);
}

void InstanceGeneratorComponent::RunModifiers(const Timestep& timestep)
{
    instanceModifiersInjectParams(instanceModifierPayloads(m_imInput), m_chain);
    instanceModifiersInjectTransform(m_instances, m_chain, timestep);
}

int64_t instanceParameterInt(float value)
{
    if (std::isnan(value))
        return 0;
    // 9.2e18 lies just below INT64_MAX (about 9.22e18), so larger floats, infinity included,
    // saturate instead of overflowing the conversion: for example, 1e30 gives INT64_MAX.
    if (value >= 9.2e18f)
        return INT64_MAX;
    if (value <= -9.2e18f)
        return INT64_MIN;
    return int64_t(value);
}

uint32_t instanceCountFrom(int64_t requested)
{
    if (requested <= 0)
        return 0;
    return instanceCountClamp(double(requested));
}

uint32_t instanceCountWithin(int64_t requested, uint32_t most)
{
    if (requested <= 0)
        return 0;
    return requested > int64_t(most) ? most : uint32_t(requested);
}

void instanceGeneratorProgramEnsure(ShaderProgram*& program, const char* file)
{
    if (!program)
        program = shaderBuildProgramComputeFromFile(file, {});
}
