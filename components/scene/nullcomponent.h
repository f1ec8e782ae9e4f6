#pragma once
// "Null": a pure transform that other components hang under through their
// "child"/"entity" links. It keeps an object without geometry that mirrors
// its transform and draws only its gizmo.

#include "graph/component.h"
#include "graph/cvar.h"

#include <memory>
#include <string>

struct Object;

class nullcomponent : public EngineComponent {
public:
    static EngineComponent* create(const std::string& name);
    ~nullcomponent() override;

    CvarTreeNode* GetParameterTree() override;
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void OnParameterChanged(Cvar* parameter) override;
    bool VariableResourceReplaced(Cvar*, ResourceHead*, ResourceHead*) override { return false; }
    void OnSelected(bool selected) override;

private:
    explicit nullcomponent(const std::string& name);

    Cvar m_position;
    Cvar m_rotation;
    Cvar m_scale;
    std::unique_ptr<CvarTreeNode> m_parameterNode;
    std::unique_ptr<Object> m_object;
};
