#pragma once
// "Primitive": builds a procedural shape (torus, cubes, planes, triangle
// cloud, icosphere), offers it as an object on "obj" and draws it itself with
// sixteen material slots, like the mesh renderer, while it hangs under a
// parent component.

#include "components/scene/mesh_draw.h"
#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/resource_storage.h"

#include <memory>
#include <string>

struct Geometry;
struct Object;

class primitivefx : public EngineComponent {
public:
    static EngineComponent* create(const std::string& name);
    ~primitivefx() override;

    CvarTreeNode* GetParameterTree() override;
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnInputConnected(int32_t pinId) override { OnInputChanged(pinId); }
    void OnInputDisconnected(int32_t pinId) override { OnInputChanged(pinId); }
    void Rebuild() override;
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void OnParameterChanged(Cvar* parameter) override;
    bool VariableResourceReplaced(Cvar*, ResourceHead*, ResourceHead*) override { return false; }
    void OnInputChanged(int32_t pinId) override;
    std::vector<int32_t> GetObjectIds() override;

private:
    explicit primitivefx(const std::string& name);
    // The shape of "type" from the current parameters, its counts clamped to
    // what the builders take.
    Geometry* BuildGeometry() const;
    void RebuildShape();
    Matrix LocalTransform() const;
    MeshRecordSwitches Switches() const;
    void Draw(Camera* camera, const Matrix& model, Renderer::Pass pass, const Timestep& timestep);

    Cvar m_subdivisions1;
    Cvar m_subdivisions2;
    Cvar m_radius1;
    Cvar m_radius2;
    Cvar m_bevel;
    Cvar m_type;
    Cvar m_scale;
    Cvar m_rotation;
    Cvar m_position;
    Cvar m_raytrace;
    Cvar m_voxelize;
    Cvar m_reflect;
    Cvar m_shadowCast;
    Cvar m_shadowReceive;
    Cvar m_hidden;
    Cvar m_transparent;
    std::unique_ptr<CvarTreeNode> m_parameterNode;
    std::unique_ptr<Object> m_object;
    ResourceRecord m_objectRecord;
    MeshDrawHost m_host;
    OutputPin* m_objOutput = nullptr;
    InputPin* m_instInput = nullptr;
    InputPin* m_vmInput = nullptr;
    // The "no parent" message was given since the primitive last drew.
    // The last clamp of each subdivision count logged, empty when in range.
    mutable std::string m_subdivisionsReported[2];
};
