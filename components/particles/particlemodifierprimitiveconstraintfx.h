#pragma once
// "ParticleModifierPrimitiveConstraint": keeps the particles of every
// container its output reaches inside a sphere of "size" around the origin,
// pulling escaped ones back with "strength", in a compute pass of its own
// during its Update. It splices nothing into the lifecycle programs.

#include "graph/component.h"
#include "graph/cvar.h"

#include <memory>
#include <string>
#include <vector>

// The particle containers downstream of the output, in the project's
// component order: a container reached along two paths is listed twice; a
// component already on the path being followed is not entered again, so
// cycles of links end.
std::vector<EngineComponent*> particleConstraintFindContainers(int32_t outputPinId);

class particlemodifierprimitiveconstraintfx : public EngineComponent {
public:
    static EngineComponent* create(const std::string& name);

    CvarTreeNode* GetParameterTree() override { return m_parameterNode.get(); }
    void OnInputConnected(int32_t pinId) override { OnInputChanged(pinId); }
    void OnInputDisconnected(int32_t) override {}
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void OnInputChanged(int32_t pinId) override;

    uint32_t PassCount() const { return m_passCount; }

private:
    explicit particlemodifierprimitiveconstraintfx(const std::string& name);

    Cvar m_size;
    Cvar m_strength;
    Cvar m_primitive;
    std::unique_ptr<CvarTreeNode> m_parameterNode;
    OutputPin* m_output = nullptr;
    uint32_t m_passCount = 0;
};
