/*
 * Drives a render camera either from a source camera or from its own parameters. Update copies the
 * source's pose into the parameters while attached, takes its projection, and can write the
 * detached pose back. It then rebuilds `frame` from up, direction and position and derives the
 * camera's world and view matrices. Move steps along the rows of the `frame` left by the previous
 * Update. AddCameraControllerParameters makes the camera and registers the parameters.
 * CameraControllerRelease clears every project pointer to the controller.
 */
#include "renderer/camera_controller.h"

#include "engine/api/framebuffer.h"
#include "graph/component.h"
#include "graph/cvar_register.h"
#include "graph/project.h"
#include "scene/camera.h"

#include <algorithm>
#include <cmath>

namespace {

// This is 180 divided by pi.
constexpr double kRadiansToDegrees = 57.29577951308232;

float degrees(float radians)
{
    return float(double(radians) * kRadiansToDegrees);
}

// Writes the frame's pose into the source camera or into its owner's
// transform parameters.
void writeBack(const Matrix& frame, Camera& source)
{
    const float* m = frame.m;
    // Clamped: a direction a rounding step longer than 1 would give NaN.
    const Vec3 angles = {degrees(std::asin(std::clamp(-m[9], -1.0f, 1.0f))), degrees(std::atan2(m[8], m[10])),
                         degrees(std::atan2(m[1], m[5]))};
    const Vec3 translation = frame.TranslationVec3();
    if (!source.owner) {
        source.position = translation;
        source.rotation = angles;
        return;
    }
    EngineComponent& owner = *source.owner;
    Cvar* position = nullptr;
    Cvar* rotation = nullptr;
    Cvar* scale = nullptr;
    // Without transform handles nothing is written. Scale is fetched but never set.
    if (!owner.GetTransformHandles(&position, &rotation, &scale))
        return;
    // Each parameter that is set is reported to the owner of the owner's parameter tree, when
    // there is one.
    EngineComponent* notified = CvarTreeNode::FindOwner(owner.GetParameterTree());
    for (auto [cvar, value] : {std::pair{position, translation}, std::pair{rotation, angles}}) {
        if (!cvar)
            continue;
        cvar->SetVec3(value);
        if (notified)
            notified->OnParameterChanged(cvar);
    }
}

}  // namespace

CameraController::~CameraController()
{
    delete camera;
}

void CameraController::Move(Vec3& v)
{
    // Only the first component of sensitivity scales the move. With an identity frame, v (0,0,1)
    // and sensitivity 2 give the step (0,0,2).
    const float s = sensitivity.value[0];
    const Vec3 w = {v.x * s, v.y * s, v.z * s};
    const Vec3 right = frame.Row(0);
    const Vec3 upAxis = frame.Row(1);
    const Vec3 forward = frame.Row(2);
    // The step is w.x times right, plus w.y times up, plus w.z times forward, using the frame's
    // rows.
    const Vec3 step = {right.x * w.x + upAxis.x * w.y + forward.x * w.z,
                       right.y * w.x + upAxis.y * w.y + forward.y * w.z,
                       right.z * w.x + upAxis.z * w.y + forward.z * w.z};
    // Moving detaches the controller, so the next Update does not overwrite the position from the
    // source.
    detached.value[0] = 1.0f;
    position.value[0] += step.x;
    position.value[1] += step.y;
    position.value[2] += step.z;
    v = step;
}

void CameraController::Update()
{
    // Columns 1 and 2 of the source's world matrix give up and direction. `frame` is rebuilt below
    // anyway.
    if (!detached.GetBool() && source) {
        position.SetVec3(source->world.TranslationVec3());
        direction.SetVec3(source->world.Column(2));
        up.SetVec3(source->world.Column(1));
        frame = source->world;
    }
    // Projection is taken only from a source of kind Camera, and only when a camera exists.
    if (source && source->kind == EntityKind::Camera && camera) {
        camera->fov = source->fov;
        camera->farPlane = source->farPlane;
        camera->nearPlane = source->nearPlane;
        camera->cascadeSplitWeight = source->cascadeSplitWeight;
        camera->projection = source->projection;
        // While detached, `frame` still holds the pose built by the previous Update.
        if (followDetached.GetBool() && detached.GetBool())
            writeBack(frame, *source);
    }

    const Vec3 u = up.GetVec3();
    const Vec3 f = direction.GetVec3();
    const Vec3 p = position.GetVec3();
    // right is the cross product of up and direction. Up (0,1,0) with direction (0,0,1) gives
    // (1,0,0).
    const Vec3 right = {u.y * f.z - u.z * f.y, u.z * f.x - u.x * f.z, u.x * f.y - u.y * f.x};
    const Vec3 rows[3] = {right, u, f};
    const float translation[3] = {p.x, p.y, p.z};
    // Rows are right, up and direction, with the position in column 3. The vectors are used as the
    // parameters hold them, without normalising.
    for (int r = 0; r < 3; ++r) {
        frame.m[4 * r] = rows[r].x;
        frame.m[4 * r + 1] = rows[r].y;
        frame.m[4 * r + 2] = rows[r].z;
        frame.m[4 * r + 3] = translation[r];
    }
    frame.m[12] = 0.0f;
    frame.m[13] = 0.0f;
    frame.m[14] = 0.0f;
    frame.m[15] = 1.0f;

    if (!camera)
        return;
    Matrix& world = camera->world;
    world = frame;
    camera->position = p;
    // Columns become right, up and direction.
    Matrix::RigidInverse(world, world);
    // up and direction may be neither unit length nor perpendicular, so the rotation part is fixed
    // up here.
    Matrix::Orthonormalize3x3(world);
    // The inverse replaced the translation, so the position goes back into column 3.
    world.m[3] = p.x;
    world.m[7] = p.y;
    world.m[11] = p.z;
    // The view matrix is the inverse of the finished world matrix.
    Matrix::RigidInverse(world, camera->view);
}

CameraController& AddCameraControllerParameters(CameraController& controller, std::string_view name)
{
    // Any previous camera is deleted. The source is cleared until the owner sets it again.
    Camera* camera = entCreateDefaultCamera(90.0f);
    camera->name = std::string(name);
    camera->aspect = float(GFXAPI::kRenderWidth) / float(GFXAPI::kRenderHeight);
    delete controller.camera;
    controller.camera = camera;
    controller.source = nullptr;

    CvarTreePushBranch("controller");
    CvarTreeRegisterFloat(&controller.sensitivity, "sensitivity", 1.0f, 0.01f, 10.0f);
    CvarTreeRegisterVec3(&controller.position, "position", {0.0f, 0.0f, 0.0f});
    CvarTreeRegisterVec3(&controller.direction, "direction", {0.0f, 0.0f, 1.0f});
    CvarTreeRegisterVec3(&controller.up, "up", {0.0f, 1.0f, 0.0f});
    // A new controller starts detached and flies from its own parameters.
    CvarTreeRegisterBool(&controller.detached, "detached", 1.0f);
    CvarTreeRegisterBool(&controller.followDetached, "follow detached", 0.0f);
    CvarTreePopBranch();
    return controller;
}

void CameraControllerRelease(CameraController& controller)
{
    // The pointer is only cleared, never deleted, in each listed project and in the global and
    // current projects.
    auto release = [&controller](Project* project) {
        if (project && project->cameraController == &controller)
            project->cameraController = nullptr;
    };
    for (Project* project : ProjectList)
        release(project);
    release(GlobalProject);
    release(CurrentProject);
    controller.source = nullptr;
}
