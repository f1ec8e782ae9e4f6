#pragma once
// What the value nodes ("Value: Wave", "Linear", "Manual", "Noise",
// "MultiplyAdd") share: three floats computed once per frame into the
// ValueOutput of their "value" pin, the "OutputX/Y/Z" switches that make its
// mask, and the "Values" label that shows them.

#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/value_output.h"

#include <array>
#include <memory>
#include <string>

class ValueComponent : public EngineComponent {
public:
    CvarTreeNode* GetParameterTree() override;
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void Update(RenderList& renderList, const Timestep& timestep) override;
    bool VariableResourceReplaced(Cvar*, ResourceHead*, ResourceHead*) override { return false; }
    // A change of the first input travels on to the components this one feeds.
    void OnInputChanged(int32_t pinId) override;

protected:
    ValueComponent(int32_t typeId, const std::string& name);
    ~ValueComponent() override;

    // The component's branch becomes current: declare the own parameters next.
    void BeginParameters();
    // Declares the shared switches (and the label when asked), pops the
    // branch and adds the "value" output.
    void EndParameters(bool withLabel);
    // `values` holds the previous frame's values on entry.
    virtual void Compute(float time, std::array<float, 3>& values) = 0;

private:
    Cvar m_outputX;
    Cvar m_outputY;
    Cvar m_outputZ;
    Cvar m_label;
    bool m_hasLabel = false;
    std::unique_ptr<CvarTreeNode> m_parameterNode;
    ValueOutput m_output;
};

// "X:{v0} Y:{v1} Z:{v2}", each number at width 5 and three significant digits.
std::string valueLabelText(const std::array<float, 3>& values);
