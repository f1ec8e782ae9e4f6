#pragma once
// "Meshrenderer": draws an object (an imported model named by "object", or the
// object a linked "obj" output offers) slot by slot, each geometry slot with a
// material slot of its own, in the Deferred and Shadowmap passes; instances
// on "inst" multiply the draws and vertex modifiers on "vm" are spliced into
// the slot programs.

#include "components/scene/mesh_draw.h"
#include "graph/component.h"
#include "graph/cvar.h"

#include <memory>
#include <string>

struct Object;

class meshrendererfx : public EngineComponent {
public:
    static EngineComponent* create(const std::string& name);
    ~meshrendererfx() override;

    CvarTreeNode* GetParameterTree() override;
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnInputConnected(int32_t pinId) override { OnInputChanged(pinId); }
    void OnInputDisconnected(int32_t pinId) override { OnInputChanged(pinId); }
    void Rebuild() override;
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void OnParameterChanged(Cvar* parameter) override;
    bool VariableResourceReplaced(Cvar* reference, ResourceHead* previous, ResourceHead* replacement) override;
    void OnInputChanged(int32_t pinId) override;
    std::vector<int32_t> GetObjectIds() override;

private:
    explicit meshrendererfx(const std::string& name);
    // The object of the "obj" link, else the object resource named by
    // "object". A record of another kind is reported only when `report`.
    Object* ResolveObject(bool report = true) const;
    bool ObjectLinked() const;
    void Resync(bool copy);
    Matrix LocalTransform() const;
    MeshRecordSwitches Switches() const;
    void Draw(Camera* camera, const Matrix& model, Renderer::Pass pass, const Timestep& timestep);

    Cvar m_scale;
    Cvar m_rotation;
    Cvar m_position;
    Cvar m_raytrace;
    Cvar m_voxelize;
    Cvar m_reflect;
    Cvar m_shadowCast;
    Cvar m_shadowReceive;
    Cvar m_hidden;
    Cvar m_animationTime;
    Cvar m_objectName;
    std::unique_ptr<CvarTreeNode> m_parameterNode;
    Object* m_object = nullptr;
    MeshDrawHost m_host;
    InputPin* m_objInput = nullptr;
    InputPin* m_instInput = nullptr;
    InputPin* m_vmInput = nullptr;
};
