#pragma once
// A transform gizmo drawn over a picture of the scene: translate arrows and
// planes, a rotation ring per axis and one facing the screen, and scale
// handles, in the local axes of the manipulated matrix or in world axes. It
// draws with a window's draw list and reads the mouse from Dear ImGui. All
// matrices are the engine's (row-major, for column vectors); the view and
// projection are the camera's own.
//
//   Gizmo::BeginFrame();                                     // once per frame
//   Gizmo::SetID(id);
//   Gizmo::SetDrawList(ImGui::GetWindowDrawList());
//   Gizmo::SetRect(x, y, width, height);                     // the picture
//   Gizmo::Manipulate(view, projection, Gizmo::Translate, Gizmo::World, world);
//   if (Gizmo::IsUsing()) ...                                // a handle of `id` is dragged

#include "engine/matrix.h"

#include <imgui.h>

#include <cstdint>

namespace Gizmo {

enum Operation : uint32_t {
    TranslateX = 1u << 0,
    TranslateY = 1u << 1,
    TranslateZ = 1u << 2,
    RotateX = 1u << 3,
    RotateY = 1u << 4,
    RotateZ = 1u << 5,
    RotateScreen = 1u << 6,
    ScaleX = 1u << 7,
    ScaleY = 1u << 8,
    ScaleZ = 1u << 9,
    Translate = TranslateX | TranslateY | TranslateZ,
    Rotate = RotateX | RotateY | RotateZ | RotateScreen,
    Scale = ScaleX | ScaleY | ScaleZ,
};

enum Mode : int32_t {
    Local = 0,
    World = 1,
};

// Ends a drag whose button is no longer held.
void BeginFrame();
// The gizmo that the following calls draw and drive.
void SetID(int32_t id);
void SetDrawList(ImDrawList* drawList);
// The picture's rectangle in screen pixels; the projection's clip space maps onto it.
void SetRect(float x, float y, float width, float height);
// Draws the handles of `operation` for `matrix`, starts a drag on a click on a
// handle (while the current window is hovered) and, during a drag of this id,
// rewrites `matrix` from where the drag began. True when `matrix` changed.
// Nothing happens while the matrix's origin is behind the camera.
bool Manipulate(const Matrix& view, const Matrix& projection, uint32_t operation, Mode mode, Matrix& matrix);
// A handle of the current id is being dragged.
bool IsUsing();
// Translate, Rotate or Scale: the kind of handle being dragged for the current
// id; 0 when none.
uint32_t UsingOperation();

// ---- Geometry the handles are built on ----

struct Ray {
    Vec3 origin;
    Vec3 direction;  // unit length
};

// The ray under a point of the rectangle (rectangle top = clip-space +y). False
// when the view and projection cannot be inverted.
bool RayThrough(const Matrix& view, const Matrix& projection, ImVec2 rectMin, ImVec2 rectSize, ImVec2 point,
                Ray& ray);
// t such that origin + t * axis is the point of that line closest to the ray;
// false when the ray runs parallel to the line.
bool ClosestOnAxis(const Ray& ray, const Vec3& origin, const Vec3& axis, float& t);
// Where the ray meets the plane through `point` with that normal; false when
// it runs parallel to the plane.
bool RayPlane(const Ray& ray, const Vec3& point, const Vec3& normal, Vec3& hit);
// The angle in degrees, right-handed about the unit axis, that turns `from`
// onto `to` (both seen in the plane normal to the axis).
float AngleAbout(const Vec3& axis, const Vec3& from, const Vec3& to);

}  // namespace Gizmo
