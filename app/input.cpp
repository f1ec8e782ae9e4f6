#include "app/input.h"

#include "app/seams.h"
#include "app/sequence.h"
#include "app/window.h"
#include "graph/project.h"

#include <cmath>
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
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length > 0.0f)
        v = {v.x / length, v.y / length, v.z / length};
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
    CameraController::Move(*controller, move);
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
    CameraController* controller = mouseDrag.dragMode != 0 ? targetController() : nullptr;
    if (controller && mouseDrag.dragMode == 1) {
        controller->detached = 1.0f;
        Vec3 axis = cross(controller->up, controller->direction);
        normalise(axis);
        vecRotateAroundAxis(controller->direction, axis, dy * kDegreesPerPixel);
        vecRotateAroundAxis(controller->up, axis, dy * kDegreesPerPixel);
        normalise(controller->direction);
        normalise(controller->up);
        vecRotateAroundAxis(controller->direction, controller->up, dx * kDegreesPerPixel);
        normalise(controller->direction);
    } else if (controller && mouseDrag.dragMode == 2) {
        controller->detached = 1.0f;
        vecRotateAroundAxis(controller->up, controller->direction, dx * kDegreesPerPixel);
        normalise(controller->up);
        Vec3 lift = {0.0f, dy * kDegreesPerPixel, 0.0f};
        CameraController::Move(*controller, lift);
    }
    mouseDrag.lastX = float(x);
    mouseDrag.lastY = float(y);
}
