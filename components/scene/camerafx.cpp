/*
 * Wraps one engine Camera as a graph component. The constructor creates the camera, its controller
 * parameters and its own parameters, and publishes the camera on the "cmr" output through
 * m_cameraRecord. Position and rotation reach the camera through applyPose at load and on change.
 * Update copies the remaining parameters and appends a render item that draws the camera's
 * wireframe. The destructor releases the controller and deletes the camera that the constructor
 * created.
 */
#include "components/scene/camerafx.h"

#include "components/scene/component_transform.h"
#include "engine/api/framebuffer.h"
#include "graph/cvar_register.h"
#include "graph/project.h"
#include "renderer/wireframe.h"
#include "scene/camera.h"

namespace {

constexpr int32_t kTypeId = 8;
constexpr const char* const kTypeNames[] = {"Perspective", nullptr};
// Outlines without a shape of their own draw as the plain cone.
constexpr int32_t kCameraWireframeShape = 3;

}  // namespace

EngineComponent* camerafx::create(const std::string& name)
{
    return new camerafx(name);
}

camerafx::camerafx(const std::string& name) : EngineComponent(kTypeId, name)
{
    // Setting cvarTreeCurrent to the new node makes every registration below land under it until
    // CvarTreePopBranch.
    m_parameterNode = std::make_unique<CvarTreeNode>(name, nullptr);
    cvarTreeCurrent = m_parameterNode.get();

    // The "FOV" holder is still 0 here; the first Update sets the camera's.
    m_camera = entCreateDefaultCamera(m_fov.value[0]);
    m_camera->owner = this;

    AddCameraControllerParameters(m_controller, "Controller");
    // The project's controller pointer moves to the camera created most recently.
    if (CurrentProject)
        CurrentProject->cameraController = &m_controller;
    m_controller.source = m_camera;

    CvarTreeRegisterEnum(&m_type, "Type", kTypeNames, 0);
    CvarTreeRegisterFloat(&m_fov, "FOV", 45.0f, 5.0f, 120.0f);
    CvarTreeRegisterFloat(&m_near, "Near", 0.01f, 0.01f, 10.0f);
    CvarTreeRegisterFloat(&m_far, "Far", 100.0f, 1.0f, 5000.0f);
    CvarTreeRegisterVec3(&m_position, "Position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&m_rotation, "Rotation", {0.0f, 0.0f, 0.0f});
    m_position.keyframable = 1;
    m_rotation.keyframable = 1;
    m_fov.keyframable = 1;
    CvarTreePopBranch();
    m_parameterNode->owner = this;

    m_cameraRecord.kind = PinType::Camera;
    m_cameraRecord.name = "camerafx/Camera";
    m_cameraRecord.object = m_camera;
    // The output carries a pointer to m_cameraRecord, which points at m_camera, so both must
    // outlive every consumer of "cmr".
    AddOutput("cmr", PinType::Camera)->payload = &m_cameraRecord;
}

camerafx::~camerafx()
{
    CameraControllerRelease(m_controller);
    delete m_camera;
}

CvarTreeNode* camerafx::GetParameterTree()
{
    return m_parameterNode.get();
}

// The null scale tells the caller that this component has no scale parameter.
bool camerafx::GetTransformHandles(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &m_position;
    *rotation = &m_rotation;
    *scale = nullptr;
    return true;
}

void camerafx::applyPose()
{
    m_camera->rotation = m_rotation.GetVec3();
    m_camera->position = m_position.GetVec3();
}

void camerafx::OnConfigurationLoaded()
{
    // A loaded camera starts where it was saved, not at the origin.
    applyPose();
}

void camerafx::OnParameterChanged(Cvar* parameter)
{
    // Only pose changes are pushed at once; FOV and the planes reach the camera at the next
    // Update.
    if (parameter == &m_position || parameter == &m_rotation)
        applyPose();
}

void camerafx::OnSelected(bool selected)
{
    m_camera->selected = selected ? 1 : 0;
}

Matrix camerafx::localTransform() const
{
    return componentLocalTransform(m_position, m_rotation, nullptr);
}

void camerafx::Update(RenderList& renderList, const Timestep&)
{
    m_camera->name = name;
    m_camera->fov = m_fov.value[0];
    // The aspect follows the fixed render size, not the size of any framebuffer used later.
    m_camera->aspect = float(GFXAPI::kRenderWidth) / float(GFXAPI::kRenderHeight);
    m_camera->nearPlane = m_near.value[0];
    m_camera->farPlane = m_far.value[0];
    componentAppendRenderItem(
        renderList, this,
        [this](Camera*, const Matrix* matrix, Renderer::Pass, const Timestep&) {
            // The callback calls localTransform when it runs, so it draws the pose current at draw
            // time together with the matrix the renderer passes in.
            wireframeSubmit(*this, nullptr, localTransform(), *matrix, kEmptyWireframeBox, kCameraWireframeShape);
        },
        localTransform());
}
