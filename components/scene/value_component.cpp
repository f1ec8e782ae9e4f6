/*
 * Shared plumbing for the value nodes. The constructor seeds the output with three zeros and a
 * full mask. BeginParameters and EndParameters bracket a subclass's own parameter declarations on
 * a fresh tree branch. Update runs the subclass's Compute each frame and republishes the values,
 * the mask and, when asked for, the label. A subclass constructor must call BeginParameters before
 * registering and EndParameters after, because the switches and the "value" pin exist only after
 * EndParameters.
 */
#include "components/scene/value_component.h"

#include "engine/timestep.h"
#include "graph/cvar_register.h"

#include <fmt/format.h>

ValueComponent::ValueComponent(int32_t typeId, const std::string& name) : EngineComponent(typeId, name)
{
    m_output.name = fmt::format("{0}/internal/output", name);
    m_output.values = {0.0f, 0.0f, 0.0f};
    // Mask bits 1, 2 and 4 stand for X, Y and Z, so 7 keeps all three on until the first Update
    // reads the switches.
    m_output.mask = 7;
}

ValueComponent::~ValueComponent() = default;

void ValueComponent::BeginParameters()
{
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    // The registration calls that follow attach to cvarTreeCurrent, so this must run before the
    // subclass registers anything.
    cvarTreeCurrent = m_parameterNode.get();
}

void ValueComponent::EndParameters(bool withLabel)
{
    CvarTreeRegisterBool(&m_outputX, "OutputX", 1.0f);
    CvarTreeRegisterBool(&m_outputY, "OutputY", 1.0f);
    CvarTreeRegisterBool(&m_outputZ, "OutputZ", 1.0f);
    m_hasLabel = withLabel;
    if (withLabel) {
        CvarTreeRegisterText(&m_label, "Values", "");
        m_label.labelOnly = 1;
    }
    CvarTreePopBranch();
    m_parameterNode->owner = this;
    AddOutput("value", PinType::Value)->payload = &m_output;
}

CvarTreeNode* ValueComponent::GetParameterTree()
{
    return m_parameterNode.get();
}

void ValueComponent::Update(RenderList&, const Timestep& timestep)
{
    // Copying into a fixed array gives Compute the previous frame's values and expects
    // m_output.values to hold three entries.
    std::array<float, 3> values = {m_output.values[0], m_output.values[1], m_output.values[2]};
    Compute(timestep.time, values);
    m_output.values.assign(values.begin(), values.end());
    // Example: OutputX and OutputZ on with OutputY off gives 1 | 4 = 5.
    m_output.mask = (m_outputX.GetBool() ? 1u : 0u) | (m_outputY.GetBool() ? 2u : 0u) |
                    (m_outputZ.GetBool() ? 4u : 0u);
    if (m_hasLabel)
        m_label.text = valueLabelText(values);
}

void ValueComponent::OnInputChanged(int32_t pinId)
{
    // Only the first input counts, and only when an output exists to pass the change on to.
    if (allInputs.empty() || allInputs.front()->id != pinId || outputs.empty())
        return;
    NotifyInputChanged(outputs.front()->id);
}

std::string valueLabelText(const std::array<float, 3>& values)
{
    return fmt::format("X:{:5.3} Y:{:5.3} Z:{:5.3}", values[0], values[1], values[2]);
}
