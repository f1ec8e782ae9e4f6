#pragma once
// "Camera": a scene camera offered on "cmr" to a scene player, with its own
// camera controller. Its position and rotation follow the parameters on
// every change (and at load); field of view, planes, aspect and name are
// refreshed by every Update.

#include "graph/component.h"
#include "graph/cvar.h"
#include "graph/resource_storage.h"
#include "renderer/camera_controller.h"

#include <memory>
#include <string>

struct Camera;

class camerafx : public EngineComponent {
public:
    static EngineComponent* create(const std::string& name);
    ~camerafx() override;

    CvarTreeNode* GetParameterTree() override;
    bool GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void OnInputConnected(int32_t) override {}
    void OnInputDisconnected(int32_t) override {}
    void OnConfigurationLoaded() override;
    void Update(RenderList& renderList, const Timestep& timestep) override;
    void OnParameterChanged(Cvar* parameter) override;
    bool VariableResourceReplaced(Cvar*, ResourceHead*, ResourceHead*) override { return false; }
    void OnSelected(bool selected) override;

private:
    explicit camerafx(const std::string& name);
    void applyPose();
    Matrix localTransform() const;

    Cvar m_type;
    Cvar m_fov;
    Cvar m_near;
    Cvar m_far;
    Cvar m_position;
    Cvar m_rotation;
    std::unique_ptr<CvarTreeNode> m_parameterNode;
    CameraController m_controller;
    Camera* m_camera = nullptr;
    ResourceRecord m_cameraRecord;
};
