#pragma once
// What every instancing generator shares: its own parameter branch, the "im"
// input whose instance modifiers run over the instances after each
// generation, the InstanceBuffers set published on the "inst" output, and the
// reading of instance counts from project values.

#include "graph/component.h"
#include "graph/cvar.h"
#include "renderer/instance_buffers.h"

#include <cstdint>
#include <memory>
#include <string>

struct Timestep;

class InstanceGeneratorComponent : public EngineComponent {
public:
    CvarTreeNode* GetParameterTree() override { return m_parameterNode.get(); }
    void OnInputConnected(int32_t pinId) override { OnInputChanged(pinId); }
    void OnInputDisconnected(int32_t) override {}
    void OnInputChanged(int32_t pinId) override;
    bool IsDependencyOnly() override { return true; }
    bool ReservedPredicate() override { return true; }

    InstanceBuffers* Instances() const { return m_instances; }

protected:
    InstanceGeneratorComponent(int32_t typeId, const std::string& name);
    ~InstanceGeneratorComponent() override;

    // The component's branch becomes current: declare the parameters next.
    void BeginParameters();
    void EndParameters();
    // The set for `count` instances (already limited by the caller).
    void CreateInstances(uint32_t count);
    InputPin* AddModifierInput() { return m_imInput = AddInput("im", {PinType::InstanceModifier}, true); }
    void AddInstanceOutput();
    // Gathers the "im" payloads and runs their chain over the set.
    void RunModifiers(const Timestep& timestep);
    // Only a change on this input is passed on to the consumers (null: any).
    void NotifyOnlyFor(const InputPin* pin) { m_notifyingInput = pin; }

    std::unique_ptr<CvarTreeNode> m_parameterNode;
    InstanceModifierChain m_chain;
    InstanceBuffers* m_instances = nullptr;
    InputPin* m_imInput = nullptr;
    OutputPin* m_instOutput = nullptr;
    InstanceOutput m_output;

private:
    const InputPin* m_notifyingInput = nullptr;
};

// An integer parameter as the generators read it: truncated toward zero,
// in 64 bits, so that no stored value (NaN, infinity, 1e30) is undefined.
// NaN reads as 0; values beyond the int64 range saturate.
int64_t instanceParameterInt(float value);
// A count of instances from a 64-bit request: negative gives 0; more than
// the set can hold is lowered to kInstanceMaxCount (with its warning).
uint32_t instanceCountFrom(int64_t requested);
// A count of instances from a 64-bit request: negative gives 0, more than
// `most` gives `most`, silently.
uint32_t instanceCountWithin(int64_t requested, uint32_t most);
// The class program of a generator, kept in `program`: built from the file
// when there is none yet (a build that gave none is tried again by the next
// factory call), watched for changes.
void instanceGeneratorProgramEnsure(ShaderProgram*& program, const char* file);
