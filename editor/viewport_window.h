#pragma once
// The "Renderer" window: the current project's picture fitted into the
// window, the renderer's view switches (GL debug output, wireframe boxes, the
// main debug view), a transform gizmo on every selected component that can be
// moved, rotated or scaled, and mouse clicks and drags over the picture handed
// to the application window's camera mouse handlers.

#include "editor/gizmo.h"
#include "engine/matrix.h"

#include <cstdint>
#include <vector>

struct ImageBuffer;

struct ViewportState {
    bool mouseCaptured = false;  // pressed over the picture and not yet released
    bool worldSpace = true;      // "Transform World Space": gizmos in world axes
};

// The process-wide record, back at its start values.
ViewportState* ViewportStateCreate();
// The "Renderer" window for the current project. Empties the wireframe
// requests whenever the project has an image buffer.
void DrawViewportWindow(ViewportState* state);

// ---- Pieces of the window ----

// "None", "All", "Selected"; the 15 debug views from "Composite" to "Component Tags".
constexpr int32_t kViewportBBoxModeCount = 3;
extern const char* const kViewportBBoxModeNames[kViewportBBoxModeCount];
constexpr int32_t kViewportMainViewCount = 15;
extern const char* const kViewportMainViewNames[kViewportMainViewCount];

// The buffer shown: the last one whose hidden flag is clear; null when all are hidden.
ImageBuffer* ViewportShownBuffer(const std::vector<ImageBuffer*>& buffers);

struct ViewportRect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};
// A picture of width x height pixels scaled to the area's height (never
// enlarged) and centred in the area; a narrow area cuts its sides.
ViewportRect ViewportFitImage(float width, float height, const ViewportRect& area);

struct ViewportGizmoChoice {
    uint32_t operation = 0;  // Gizmo::Operation bits; 0 shows no gizmo
    Gizmo::Mode mode = Gizmo::Local;
};
// Translate and rotate for the handles that exist; scale only outside world
// space, and always in local axes.
ViewportGizmoChoice ViewportGizmoFor(bool translate, bool rotate, bool scale, bool worldSpace);

// The new local matrix L x W^-1 x W' of a component whose local matrix L is
// drawn with the world matrix W, once the gizmo moved W to W'.
Matrix ViewportNewLocal(const Matrix& local, const Matrix& world, const Matrix& moved);

struct TransformParts {
    Vec3 translation;
    Vec3 scale;
    Vec3 rotation;  // degrees, as Matrix::FromEulerDegrees takes them
};
// Translation, column lengths and Euler angles of a translation * rotation *
// scale matrix. Rounding that pushes the pitch's sine past +-1 is clamped; a
// pitch of +-90 degrees puts all of the turn into y.
TransformParts ViewportDecompose(const Matrix& m);
// The Euler angles of a rotation matrix (columns of unit length).
Vec3 ViewportEulerDegrees(const Matrix& rotation);
