/*
 * Editor camera input: the key and mouse handlers look up the target project's camera controller
 * on each event and move or rotate it. OnMouseButton records the cursor position and the drag mode
 * in the global mouseDrag. OnMouseMove takes the pixel delta from that position, turns (mode 1) or
 * rolls and lifts (mode 2), then stores the new position so the next move is relative. Any drag
 * sets the controller's detached value to 1.
 */
#include "app/input.h"

#include "app/sequence.h"
#include "app/window.h"
#include "engine/matrix.h"
#include "graph/project.h"
#include "renderer/camera_controller.h"

#include <vector>

MouseDragState mouseDrag;

namespace {

constexpr float kDegreesPerPixel = 0.1f;

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A zero vector stays zero.
void normalise(Vec3& v)
{
    vec3Normalize(v, v);
}

CameraController* targetController()
{
    Project* project = CameraTargetProject();
    return project ? project->cameraController : nullptr;
}

}  // namespace

Project* CameraTargetProject()
{
    Sequence* sequence = EnsureGlobalSequence();
    // A negative or out-of-range selection, or an empty row slot, falls through to the projects
    // active at the current frame.
    if (sequence->selectedRow >= 0 && size_t(sequence->selectedRow) < sequence->rows.size() &&
        sequence->rows[size_t(sequence->selectedRow)])
        return sequence->rows[size_t(sequence->selectedRow)]->project;
    std::vector<Project*> active = GetActiveProjects(sequence->frame_current);
    return active.empty() ? nullptr : active.front();
}

void OnKey(int32_t code, bool shift, bool, int32_t)
{
    CameraController* controller = targetController();
    if (!controller)
        return;
    const float step = shift ? 5.0f : 1.0f;
    Vec3 move;
    switch (code) {
    case AppKey::Left: move = {-step, 0.0f, 0.0f}; break;
    case AppKey::Right: move = {step, 0.0f, 0.0f}; break;
    case AppKey::Up: move = {0.0f, 0.0f, step}; break;
    case AppKey::Down: move = {0.0f, 0.0f, -step}; break;
    default: return;
    }
    controller->Move(move);
}

void OnMouseButton(int32_t button, int32_t state, int32_t x, int32_t y)
{
    mouseDrag.lastX = float(x);
    mouseDrag.lastY = float(y);
    if (state == AppMouse::Press)
        mouseDrag.dragMode = button == AppMouse::Left ? 1 : 2;
    else
        mouseDrag.dragMode = 0;
}

void OnMouseMove(int32_t x, int32_t y)
{
    const float dx = mouseDrag.lastX - float(x);
    const float dy = mouseDrag.lastY - float(y);
    // The controller is looked up only during a drag; moves with no button held just record the
    // position.
    CameraController* controller = mouseDrag.dragMode != 0 ? targetController() : nullptr;
    if (controller && mouseDrag.dragMode == 1) {
        controller->detached.value[0] = 1.0f;
        Vec3 direction = controller->direction.GetVec3();
        Vec3 up = controller->up.GetVec3();
        // Pitch: both direction and up turn by dy × 0.1 degrees about the normalised up ×
        // direction axis, so a 20-pixel vertical move gives 2 degrees. Yaw then turns direction
        // about the new up by dx.
        Vec3 axis = cross(up, direction);
        normalise(axis);
        vecRotateAroundAxis(direction, axis, dy * kDegreesPerPixel);
        vecRotateAroundAxis(up, axis, dy * kDegreesPerPixel);
        normalise(direction);
        normalise(up);
        vecRotateAroundAxis(direction, up, dx * kDegreesPerPixel);
        normalise(direction);
        controller->direction.SetVec3(direction);
        controller->up.SetVec3(up);
    } else if (controller && mouseDrag.dragMode == 2) {
        controller->detached.value[0] = 1.0f;
        const Vec3 direction = controller->direction.GetVec3();
        Vec3 up = controller->up.GetVec3();
        // Roll about the view direction by dx × 0.1 degrees; dy lifts the camera by 0.1 unit a
        // pixel through Move's y component.
        vecRotateAroundAxis(up, direction, dx * kDegreesPerPixel);
        normalise(up);
        controller->up.SetVec3(up);
        Vec3 lift = {0.0f, dy * kDegreesPerPixel, 0.0f};
        controller->Move(lift);
    }
    mouseDrag.lastX = float(x);
    mouseDrag.lastY = float(y);
}
