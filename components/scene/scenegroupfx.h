#pragma once
// "SceneGroup": a group transform; the glTF scene import makes one per
// imported scene and hangs every mesh renderer it creates under it.

#include "graph/component.h"
#include "graph/cvar.h"

#include <memory>
#include <string>

class scenegroupfx : public EngineComponent {
public:
    static EngineComponent* create(const std::string& name);

    CvarTreeNode* GetParameterTree() override;
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnInputConnected(int32_t pinId) override { OnInputChanged(pinId); }
    void OnInputDisconnected(int32_t) override {}
    void Update(RenderList& renderList, const Timestep& timestep) override;
    bool VariableResourceReplaced(Cvar*, ResourceHead*, ResourceHead*) override { return false; }

private:
    explicit scenegroupfx(const std::string& name);

    Cvar m_scale;
    Cvar m_rotation;
    Cvar m_position;
    std::unique_ptr<CvarTreeNode> m_parameterNode;
};
