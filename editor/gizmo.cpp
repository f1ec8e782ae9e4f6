/*
 * Draws a transform gizmo for one 4x4 matrix into an ImDrawList and lets the mouse drag its
 * handles: axis arrows and plane squares translate, axis rings and a screen ring rotate, boxes
 * scale. Each Manipulate call builds a Layout from the view, projection and matrix, and picking
 * and drawing both read handle positions from it. The file-wide Context g holds the draw list, the
 * picture rectangle, the current id and the single Drag in progress, so SetRect, SetDrawList and
 * SetID must be set before Manipulate. A drag keeps its starting matrix and first hit, and each
 * frame rebuilds the matrix from them through the ray helpers at the end of the file.
 */
#include "editor/gizmo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace Gizmo {
namespace {

// ---- Sizes, in pixels or in axis lengths ----
constexpr float kAxisFraction = 0.12f;  // axis length: this share of the picture's smaller side
// Floor on the axis length in pixels: on a picture 150 pixels tall the share gives 18, which is
// raised to 24.
constexpr float kMinAxisPixels = 24.0f;
// The mouse must be within this many pixels of a handle to pick it.
constexpr float kPickPixels = 7.0f;
constexpr float kPlaneNear = 0.2f;  // a plane handle spans this to kPlaneFar along both axes
constexpr float kPlaneFar = 0.45f;
constexpr float kScaleBesideArrows = 0.6f;  // scale boxes sit inside the arrows when both show
// Half the side of a scale box in pixels; picking measures from the box's edge, not its centre.
constexpr float kScaleBoxHalf = 4.5f;
constexpr float kRingRadius = 1.25f;        // outside the arrow tips
// A share of the axis length in pixels: the screen ring is a circle on the picture, not a ring in
// the world.
constexpr float kScreenRingRadius = 1.5f;  // outside the axis rings
// Pieces per axis ring; the screen circle is drawn with the same count.
constexpr int kRingSegments = 64;
// A ring seen face on is drawn whole; tilted, only its half toward the camera.
constexpr float kRingFrontSlack = 0.02f;
// Arrow heads are sized in pixels and drawn past the tip, so they keep their size at any zoom.
constexpr float kArrowHeadLength = 10.0f;
constexpr float kArrowHeadHalfWidth = 5.0f;
// An arrow whose picture is shorter than this share of its length points at
// the viewer; a plane whose normal is this far from the view is edge-on.
constexpr float kMinArrowShare = 0.15f;
// Compared with the absolute cosine between an axis and the view direction; a plane below it is
// too edge-on to show.
constexpr float kMinPlaneFacing = 0.25f;
// Floor on a scale factor, so dragging a box through or past the origin never zeroes or flips the
// column.
constexpr float kMinScaleFactor = 0.001f;

// Indexed by axis: x, y, z.
const ImU32 kAxisColours[3] = {IM_COL32(230, 64, 64, 255), IM_COL32(84, 200, 84, 255), IM_COL32(72, 112, 240, 255)};
const ImU32 kScreenColour = IM_COL32(224, 224, 224, 255);
const ImU32 kActiveColour = IM_COL32(255, 210, 64, 255);
// The plane fill's alpha on the 0 to 255 scale, replacing the colour's own.
constexpr ImU32 kPlaneFillAlpha = 80;

// ---- Vectors ----

Vec3 add(const Vec3& a, const Vec3& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

Vec3 sub(const Vec3& a, const Vec3& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vec3 mul(const Vec3& a, float s)
{
    return {a.x * s, a.y * s, a.z * s};
}

// Summed in double so that the near-parallel tests below, which subtract nearly equal products,
// lose less precision.
double dot(const Vec3& a, const Vec3& b)
{
    return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
}

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float length(const Vec3& a)
{
    return float(std::sqrt(dot(a, a)));
}

bool finite(const Vec3& a)
{
    return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z);
}

float distance(ImVec2 a, ImVec2 b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

float distanceToSegment(ImVec2 p, ImVec2 a, ImVec2 b)
{
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float lengthSquared = dx * dx + dy * dy;
    float t = lengthSquared > 0.0f ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    return distance(p, ImVec2(a.x + t * dx, a.y + t * dy));
}

// Inside a convex quad given in order, either winding.
bool insideQuad(ImVec2 p, const ImVec2 (&quad)[4])
{
    // Counts the sign of the edge cross product on each side. A point on an edge adds to neither
    // count, so it counts as inside.
    int positive = 0;
    int negative = 0;
    for (int i = 0; i < 4; ++i) {
        const ImVec2 a = quad[i];
        const ImVec2 b = quad[(i + 1) % 4];
        const float side = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        positive += side > 0.0f;
        negative += side < 0.0f;
    }
    return positive == 0 || negative == 0;
}

// ---- Matrices in double precision ----

using Matrix4d = double[16];

// Row-major out = left * right, accumulated in double. Callers pass projection then view, so a
// point goes through view first.
void multiply(const Matrix& left, const Matrix& right, Matrix4d& out)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += double(left.m[4 * r + k]) * double(right.m[4 * k + c]);
            out[4 * r + c] = sum;
        }
}

// General inverse by cofactors; false for a singular matrix.
bool invert(const Matrix4d& m, Matrix4d& out)
{
    // Each inv entry is a cofactor of the transposed matrix (the adjugate); the determinant
    // expands the first row against cofactors 0, 4, 8 and 12.
    double inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    const double determinant = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // A non-finite determinant, from infinite or NaN entries, is refused along with a zero one.
    if (determinant == 0.0 || !std::isfinite(determinant))
        return false;
    for (int i = 0; i < 16; ++i)
        out[i] = inv[i] / determinant;
    return true;
}

// ---- Picture space ----

struct Picture {
    // View and projection premultiplied in double; min and size place normalised device
    // coordinates on the screen.
    Matrix4d viewProjection;
    ImVec2 min;
    ImVec2 size;

    // False for a point at or behind the camera plane.
    bool project(const Vec3& p, ImVec2& out) const
    {
        const double* m = viewProjection;
        // Only rows 0, 1 and 3 are needed; depth is never used on the picture.
        const double x = m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
        const double y = m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7];
        const double w = m[12] * p.x + m[13] * p.y + m[14] * p.z + m[15];
        // Written as a negation so that a NaN w also fails.
        if (!(w > 1e-6))
            return false;
        // Device x from -1 to 1 maps across the rectangle; y is flipped because picture y grows
        // downward, so y/w = 1 lands on min.y.
        out.x = float(min.x + (x / w + 1.0) * 0.5 * size.x);
        out.y = float(min.y + (1.0 - y / w) * 0.5 * size.y);
        return std::isfinite(out.x) && std::isfinite(out.y);
    }
};

// ---- Handles ----

enum class HandleKind : uint8_t {
    None,
    Arrow,       // translate along an axis
    Plane,       // translate in the plane normal to an axis
    Ring,        // rotate about an axis
    ScreenRing,  // rotate about the view direction
    ScaleBox,    // scale along an axis
};

// A handle is a kind plus an axis; the screen ring always uses axis 0. Equality is used to colour
// the highlighted handle.
struct Handle {
    HandleKind kind = HandleKind::None;
    int axis = 0;

    bool operator==(const Handle&) const = default;
};

// The operation group (Translate, Rotate or Scale) a handle belongs to; 0 for None.
uint32_t operationOf(HandleKind kind)
{
    switch (kind) {
    case HandleKind::Arrow:
    case HandleKind::Plane:
        return Translate;
    case HandleKind::Ring:
    case HandleKind::ScreenRing:
        return Rotate;
    case HandleKind::ScaleBox:
        return Scale;
    case HandleKind::None:
        break;
    }
    return 0;
}

// There is only one drag at a time across all gizmos; id records which gizmo began it.
struct Drag {
    bool active = false;
    int32_t id = 0;
    Handle handle;
    Matrix start;  // the matrix when the drag began; every frame starts again from it
    // The matrix's translation when the drag began; rings rotate about it and rays are measured
    // from it.
    Vec3 origin;
    Vec3 direction;  // the axis moved along, the plane's or the ring's normal
    // Arrows and boxes keep t0, the axis parameter first grabbed; planes and rings keep hit0, the
    // first point hit on their plane.
    float t0 = 0.0f;
    Vec3 hit0;
};

// Filled by SetDrawList, SetRect and SetID between Manipulate calls.
struct Context {
    ImDrawList* drawList = nullptr;
    ImVec2 rectMin;
    ImVec2 rectSize;
    int32_t id = 0;
    Drag drag;
};

Context g;

// Shifts the X flag by the axis index, so it relies on the Y and Z flags sitting one and two bits
// above it.
uint32_t axisBit(uint32_t first, int axis)
{
    return first << axis;
}

// Where the handles of one matrix are, on the picture and in the world.
struct Layout {
    // Rebuilt on every Manipulate call; nothing in it outlives the call.
    Picture picture;
    Vec3 origin;
    Vec3 axes[3];       // unit
    float axisLength;   // world units
    float axisPixels;   // the same on the picture
    ImVec2 centre;      // the origin on the picture
    Vec3 viewDirection; // unit, from the camera through the origin
    uint32_t operation;

    // The share of the axis length where scale boxes sit: 0.6 when any translate flag is set, so
    // they clear the arrows, otherwise the axis end.
    float scaleBoxAt() const { return (operation & Translate) ? kScaleBesideArrows : 1.0f; }
    Vec3 along(int axis, float share) const { return add(origin, mul(axes[axis], axisLength * share)); }
    // A circle in the plane of the other two axes, with radius 1.25 axis lengths. Segment 0 and
    // segment kRingSegments coincide, so a walk from 0 to the count closes the ring.
    Vec3 ringPoint(int axis, int segment) const
    {
        const float angle = float(2.0 * std::numbers::pi * segment / kRingSegments);
        const Vec3& u = axes[(axis + 1) % 3];
        const Vec3& v = axes[(axis + 2) % 3];
        const Vec3 offset = add(mul(u, std::cos(angle)), mul(v, std::sin(angle)));
        return add(origin, mul(offset, axisLength * kRingRadius));
    }
    // A square from 0.2 to 0.45 axis lengths along both other axes; false when any corner fails to
    // project.
    bool planeQuad(int axis, ImVec2 (&quad)[4]) const
    {
        const Vec3& u = axes[(axis + 1) % 3];
        const Vec3& v = axes[(axis + 2) % 3];
        const float a = axisLength * kPlaneNear;
        const float b = axisLength * kPlaneFar;
        const Vec3 corners[4] = {add(origin, add(mul(u, a), mul(v, a))), add(origin, add(mul(u, b), mul(v, a))),
                                 add(origin, add(mul(u, b), mul(v, b))), add(origin, add(mul(u, a), mul(v, b)))};
        for (int i = 0; i < 4; ++i)
            if (!picture.project(corners[i], quad[i]))
                return false;
        return true;
    }
    bool planeFacing(int axis) const { return std::abs(dot(axes[axis], viewDirection)) >= kMinPlaneFacing; }

    // Where the axis's handles show on the picture; false for one not shown.
    // Picking and drawing both go by these, so a handle is picked where it is drawn.
    bool arrowTip(int axis, ImVec2& tip) const
    {
        // Hidden when the axis's translate flag is off, the tip lies behind the camera, or the
        // arrow looks too short. With axisPixels 60, the tip must sit at least 9 pixels from the
        // centre.
        return (operation & axisBit(TranslateX, axis)) && picture.project(along(axis, 1.0f), tip) &&
               distance(tip, centre) >= kMinArrowShare * axisPixels;
    }
    bool planeShown(int axis, ImVec2 (&quad)[4]) const
    {
        // The plane of axis i moves along the other two axes, so both of their translate flags are
        // needed.
        const bool both = (operation & axisBit(TranslateX, (axis + 1) % 3)) &&
                          (operation & axisBit(TranslateX, (axis + 2) % 3));
        return both && planeFacing(axis) && planeQuad(axis, quad);
    }
    bool scaleBox(int axis, ImVec2& box) const
    {
        return (operation & axisBit(ScaleX, axis)) && picture.project(along(axis, scaleBoxAt()), box);
    }
};

// False when the rectangle is empty, the origin is not finite or lies behind the camera, the
// camera's right axis is degenerate, or no ray passes through the centre; nothing is drawn then.
bool makeLayout(const Matrix& view, const Matrix& projection, uint32_t operation, Mode mode, const Matrix& matrix,
                Layout& layout)
{
    if (g.rectSize.x <= 0.0f || g.rectSize.y <= 0.0f)
        return false;
    layout.operation = operation;
    multiply(projection, view, layout.picture.viewProjection);
    layout.picture.min = g.rectMin;
    layout.picture.size = g.rectSize;
    layout.origin = matrix.TranslationVec3();
    if (!finite(layout.origin) || !layout.picture.project(layout.origin, layout.centre))
        return false;
    for (int i = 0; i < 3; ++i) {
        Vec3 unit;
        // Handles default to the world axes. In Local mode each uses the matrix column,
        // normalised, unless that column is zero or not finite.
        unit.x = i == 0;
        unit.y = i == 1;
        unit.z = i == 2;
        layout.axes[i] = unit;
        if (mode == Local) {
            const Vec3 column = matrix.Column(i);
            const float columnLength = length(column);
            if (columnLength > 0.0f && std::isfinite(columnLength))
                layout.axes[i] = mul(column, 1.0f / columnLength);
        }
    }
    // Sideways along the camera's right axis the depth stays, so pixels per
    // world unit are exact there.
    Vec3 right = view.Row(0);
    const float rightLength = length(right);
    if (!(rightLength > 0.0f))
        return false;
    right = mul(right, 1.0f / rightLength);
    ImVec2 beside;
    if (!layout.picture.project(add(layout.origin, right), beside))
        return false;
    // Pixels per world unit at the origin's depth, measured one unit to the side.
    const float pixelsPerUnit = distance(beside, layout.centre);
    if (!(pixelsPerUnit > 0.0f) || !std::isfinite(pixelsPerUnit))
        return false;
    // The axis keeps a fixed size on the picture. On an 800x600 picture it is 0.12*600 = 72
    // pixels; at 144 pixels per unit that is 0.5 world units.
    layout.axisPixels = std::max(kAxisFraction * std::min(g.rectSize.x, g.rectSize.y), kMinAxisPixels);
    layout.axisLength = layout.axisPixels / pixelsPerUnit;
    Ray ray;
    // The ray through the origin's own picture point. With perspective it differs from the
    // camera's forward axis away from the picture centre.
    if (!RayThrough(view, projection, g.rectMin, g.rectSize, layout.centre, ray))
        return false;
    layout.viewDirection = ray.direction;
    return true;
}

// Calls segment(a, b) for each piece of the axis ring on the picture, only
// for the half that faces the camera (the other half hides behind the
// handles and would catch their clicks).
template <class Segment>
void forEachRingSegment(const Layout& layout, int axis, Segment segment)
{
    // A point counts as in front when it lies no more than 2% of the radius past the origin along
    // the view. The slack lets a face-on ring, whose points all sit near 0, draw whole.
    const float radius = layout.axisLength * kRingRadius;
    const auto front = [&](const Vec3& point) {
        return dot(sub(point, layout.origin), layout.viewDirection) <= kRingFrontSlack * radius;
    };
    Vec3 previous = layout.ringPoint(axis, 0);
    ImVec2 previousOnPicture;
    bool previousShown = front(previous) && layout.picture.project(previous, previousOnPicture);
    for (int s = 1; s <= kRingSegments; ++s) {
        const Vec3 point = layout.ringPoint(axis, s);
        ImVec2 onPicture;
        const bool shown = front(point) && layout.picture.project(point, onPicture);
        // A piece is drawn only when both of its ends are in front and project.
        if (shown && previousShown)
            segment(previousOnPicture, onPicture);
        previousOnPicture = onPicture;
        previousShown = shown;
    }
}

// The handle under the mouse: the nearest within the pick distance, earlier
// kinds winning ties (scale boxes, planes, arrows, rings, the screen ring).
Handle pick(const Layout& layout, ImVec2 mouse)
{
    // Starts at the pick distance, so anything farther is never picked.
    Handle best;
    float bestDistance = kPickPixels;
    const auto consider = [&](HandleKind kind, int axis, float d) {
        // An equal distance replaces nothing once a handle is held; only the first candidate may
        // sit exactly at the pick distance.
        if (d <= bestDistance && (best.kind == HandleKind::None || d < bestDistance)) {
            best = {kind, axis};
            bestDistance = d;
        }
    };
    const uint32_t op = layout.operation;
    for (int i = 0; i < 3; ++i) {
        ImVec2 box;
        if (layout.scaleBox(i, box))
            consider(HandleKind::ScaleBox, i,
                     std::max(std::max(std::abs(mouse.x - box.x), std::abs(mouse.y - box.y)) - kScaleBoxHalf, 0.0f));
    }
    for (int i = 0; i < 3; ++i) {
        ImVec2 quad[4];
        if (layout.planeShown(i, quad) && insideQuad(mouse, quad))
            consider(HandleKind::Plane, i, 0.0f);
    }
    for (int i = 0; i < 3; ++i) {
        ImVec2 tip;
        if (layout.arrowTip(i, tip))
            consider(HandleKind::Arrow, i, distanceToSegment(mouse, layout.centre, tip));
    }
    for (int i = 0; i < 3; ++i) {
        if (!(op & axisBit(RotateX, i)))
            continue;
        // When no piece faces the camera, nearest stays at the float maximum and is refused.
        float nearest = std::numeric_limits<float>::max();
        forEachRingSegment(layout, i,
                           [&](ImVec2 a, ImVec2 b) { nearest = std::min(nearest, distanceToSegment(mouse, a, b)); });
        consider(HandleKind::Ring, i, nearest);
    }
    if (op & RotateScreen)
        consider(HandleKind::ScreenRing, 0,
                 std::abs(distance(mouse, layout.centre) - kScreenRingRadius * layout.axisPixels));
    return best;
}

// ---- Dragging ----

bool beginDrag(const Layout& layout, const Matrix& matrix, Handle handle, const Ray& ray)
{
    // Built locally and stored into g only on success, so a failed start leaves any earlier drag
    // state in place.
    Drag drag;
    drag.active = true;
    drag.id = g.id;
    drag.handle = handle;
    drag.start = matrix;
    drag.origin = layout.origin;
    switch (handle.kind) {
    case HandleKind::Arrow:
    case HandleKind::ScaleBox:
        drag.direction = layout.axes[handle.axis];
        // t0 near zero is refused because a scale drag divides by it.
        if (!ClosestOnAxis(ray, drag.origin, drag.direction, drag.t0) || std::abs(drag.t0) < 1e-6f)
            return false;
        break;
    case HandleKind::Plane:
    case HandleKind::Ring:
        drag.direction = layout.axes[handle.axis];
        // Planes and axis rings hit the plane through the origin normal to their axis.
        if (!RayPlane(ray, drag.origin, drag.direction, drag.hit0))
            return false;
        break;
    case HandleKind::ScreenRing:
        // The screen ring's plane faces the viewer, through the origin.
        drag.direction = layout.viewDirection;
        if (!RayPlane(ray, drag.origin, drag.direction, drag.hit0))
            return false;
        break;
    case HandleKind::None:
        return false;
    }
    g.drag = drag;
    return true;
}

// The matrix keeps translation in its last column: elements 3, 7 and 11.
void setTranslation(Matrix& m, const Vec3& t)
{
    m.m[3] = t.x;
    m.m[7] = t.y;
    m.m[11] = t.z;
}

// The dragged matrix for the mouse's ray; false (matrix untouched) where the
// ray gives no answer this frame.
bool dragTo(const Ray& ray, Matrix& result)
{
    const Drag& drag = g.drag;
    // Rebuilt from the start matrix each frame, so the result depends only on the start and the
    // current ray.
    Matrix moved = drag.start;
    switch (drag.handle.kind) {
    case HandleKind::Arrow: {
        float t = 0.0f;
        if (!ClosestOnAxis(ray, drag.origin, drag.direction, t))
            return false;
        // Moves by the change in axis parameter. Grabbed at t0=0.8 and now at 1.3, it moves 0.5
        // along the axis.
        setTranslation(moved, add(drag.start.TranslationVec3(), mul(drag.direction, t - drag.t0)));
        break;
    }
    case HandleKind::Plane: {
        Vec3 hit;
        if (!RayPlane(ray, drag.origin, drag.direction, hit))
            return false;
        setTranslation(moved, add(drag.start.TranslationVec3(), sub(hit, drag.hit0)));
        break;
    }
    case HandleKind::Ring:
    case HandleKind::ScreenRing: {
        Vec3 hit;
        if (!RayPlane(ray, drag.origin, drag.direction, hit))
            return false;
        // A signed angle in degrees, from the first hit to the current one about the plane normal.
        // The upper 3x3 columns are rotated and the translation is left as it was.
        const float degrees = AngleAbout(drag.direction, sub(drag.hit0, drag.origin), sub(hit, drag.origin));
        for (int c = 0; c < 3; ++c) {
            Vec3 column = drag.start.Column(c);
            vecRotateAroundAxis(column, drag.direction, degrees);
            moved.m[c] = column.x;
            moved.m[4 + c] = column.y;
            moved.m[8 + c] = column.z;
        }
        break;
    }
    case HandleKind::ScaleBox: {
        float t = 0.0f;
        if (!ClosestOnAxis(ray, drag.origin, drag.direction, t))
            return false;
        // The ratio of the current parameter to the grabbed one. With t0=0.6 and t=0.9, the column
        // is scaled by 1.5. A drag past the origin gives a ratio below the floor, which then
        // applies.
        const float factor = std::max(t / drag.t0, kMinScaleFactor);
        const int c = drag.handle.axis;
        for (int r = 0; r < 3; ++r)
            moved.m[4 * r + c] *= factor;
        break;
    }
    case HandleKind::None:
        return false;
    }
    // Any non-finite element rejects the whole frame's result, leaving the caller's matrix as it
    // was.
    for (float v : moved.m)
        if (!std::isfinite(v))
            return false;
    result = moved;
    return true;
}

// ---- Drawing ----

ImU32 withAlpha(ImU32 colour, ImU32 alpha)
{
    // Clears the alpha bits and puts the given alpha in their place.
    return (colour & ~IM_COL32_A_MASK) | (alpha << IM_COL32_A_SHIFT);
}

// Draws rings, the screen circle, planes, arrows, boxes, then the centre dot. Later ones cover
// earlier ones, and all are clipped to the rectangle.
void draw(const Layout& layout, Handle highlighted)
{
    ImDrawList* list = g.drawList;
    if (!list)
        return;
    const ImVec2 rectMax(g.rectMin.x + g.rectSize.x, g.rectMin.y + g.rectSize.y);
    list->PushClipRect(g.rectMin, rectMax, true);
    const uint32_t op = layout.operation;
    const auto colourOf = [&](HandleKind kind, int axis) {
        if (highlighted == Handle{kind, axis})
            return kActiveColour;
        return kind == HandleKind::ScreenRing ? kScreenColour : kAxisColours[axis];
    };

    for (int i = 0; i < 3; ++i) {
        if (!(op & axisBit(RotateX, i)))
            continue;
        const ImU32 colour = colourOf(HandleKind::Ring, i);
        forEachRingSegment(layout, i, [&](ImVec2 a, ImVec2 b) { list->AddLine(a, b, colour, 2.0f); });
    }
    if (op & RotateScreen)
        list->AddCircle(layout.centre, kScreenRingRadius * layout.axisPixels, colourOf(HandleKind::ScreenRing, 0),
                        kRingSegments, 2.0f);

    for (int i = 0; i < 3; ++i) {
        ImVec2 quad[4];
        if (!layout.planeShown(i, quad))
            continue;
        const ImU32 colour = colourOf(HandleKind::Plane, i);
        list->AddQuadFilled(quad[0], quad[1], quad[2], quad[3], withAlpha(colour, kPlaneFillAlpha));
        list->AddQuad(quad[0], quad[1], quad[2], quad[3], colour, 1.0f);
    }

    for (int i = 0; i < 3; ++i) {
        ImVec2 tip;
        if (!layout.arrowTip(i, tip))
            continue;
        const float shown = distance(tip, layout.centre);
        const ImU32 colour = colourOf(HandleKind::Arrow, i);
        // A unit vector from the centre to the tip. shown is nonzero because arrowTip requires at
        // least 15% of axisPixels, which is at least 24.
        const ImVec2 d((tip.x - layout.centre.x) / shown, (tip.y - layout.centre.y) / shown);
        const ImVec2 side(-d.y * kArrowHeadHalfWidth, d.x * kArrowHeadHalfWidth);
        list->AddLine(layout.centre, tip, colour, 3.0f);
        // The head's point lies 10 pixels past the tip, and its base spans the tip crosswise.
        list->AddTriangleFilled(ImVec2(tip.x + d.x * kArrowHeadLength, tip.y + d.y * kArrowHeadLength),
                                ImVec2(tip.x + side.x, tip.y + side.y), ImVec2(tip.x - side.x, tip.y - side.y),
                                colour);
    }

    for (int i = 0; i < 3; ++i) {
        ImVec2 box;
        if (!layout.scaleBox(i, box))
            continue;
        const ImU32 colour = colourOf(HandleKind::ScaleBox, i);
        // A box draws its own stem only when no arrow on that axis already does.
        if (!(op & axisBit(TranslateX, i)))
            list->AddLine(layout.centre, box, colour, 3.0f);
        list->AddRectFilled(ImVec2(box.x - kScaleBoxHalf, box.y - kScaleBoxHalf),
                            ImVec2(box.x + kScaleBoxHalf, box.y + kScaleBoxHalf), colour);
    }

    list->AddCircleFilled(layout.centre, 3.0f, kScreenColour);
    list->PopClipRect();
}

// Ends the drag whichever gizmo owns it, once the left button is up.
void endReleasedDrag()
{
    if (g.drag.active && !ImGui::IsMouseDown(ImGuiMouseButton_Left))
        g.drag.active = false;
}

// Half-open: the right and bottom edges lie outside.
bool mouseInRect(ImVec2 mouse)
{
    return mouse.x >= g.rectMin.x && mouse.y >= g.rectMin.y && mouse.x < g.rectMin.x + g.rectSize.x &&
           mouse.y < g.rectMin.y + g.rectSize.y;
}

}  // namespace

// ---- Interface ----

void BeginFrame()
{
    endReleasedDrag();
}

// A drag belongs to the id current when it began; IsUsing matches it against the id current now.
void SetID(int32_t id)
{
    g.id = id;
}

void SetDrawList(ImDrawList* drawList)
{
    g.drawList = drawList;
}

void SetRect(float x, float y, float width, float height)
{
    g.rectMin = ImVec2(x, y);
    g.rectSize = ImVec2(width, height);
}

// Moves the matrix by any drag first, so this frame's layout follows it. Picking happens only when
// no gizmo is dragging. Returns true only when the matrix changed.
bool Manipulate(const Matrix& view, const Matrix& projection, uint32_t operation, Mode mode, Matrix& matrix)
{
    endReleasedDrag();
    const bool dragging = IsUsing();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    Ray ray;
    const bool haveRay =
        ImGui::IsMousePosValid(&mouse) && RayThrough(view, projection, g.rectMin, g.rectSize, mouse, ray);

    bool changed = false;
    Matrix moved;
    if (dragging && haveRay && dragTo(ray, moved)) {
        // Compared byte for byte, so a drag that lands on the same matrix reports no change.
        changed = std::memcmp(moved.m, matrix.m, sizeof moved.m) != 0;
        matrix = moved;
    }
    Layout layout;
    if (!makeLayout(view, projection, operation, mode, matrix, layout))
        return changed;
    Handle highlighted;
    if (dragging) {
        highlighted = g.drag.handle;
    } else if (!g.drag.active && haveRay && mouseInRect(mouse) &&
               ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) {
        highlighted = pick(layout, mouse);
        // The result is ignored; on failure the handle is only highlighted.
        if (highlighted.kind != HandleKind::None && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            beginDrag(layout, matrix, highlighted, ray);
    }
    draw(layout, highlighted);
    return changed;
}

bool IsUsing()
{
    return g.drag.active && g.drag.id == g.id;
}

uint32_t UsingOperation()
{
    return IsUsing() ? operationOf(g.drag.handle.kind) : 0;
}

// ---- Geometry ----

bool RayThrough(const Matrix& view, const Matrix& projection, ImVec2 rectMin, ImVec2 rectSize, ImVec2 point,
                Ray& ray)
{
    // Unprojects the picture point at two depths through the inverse view-projection and joins
    // them.
    if (rectSize.x <= 0.0f || rectSize.y <= 0.0f)
        return false;
    Matrix4d viewProjection;
    Matrix4d inverse;
    multiply(projection, view, viewProjection);
    if (!invert(viewProjection, inverse))
        return false;
    // Pixel to device coordinates, with y flipped back so that up is positive.
    const double x = (double(point.x) - rectMin.x) / rectSize.x * 2.0 - 1.0;
    const double y = 1.0 - (double(point.y) - rectMin.y) / rectSize.y * 2.0;
    // Two depths inside both depth conventions (-1..1 perspective, 0..1 orthographic).
    const double depths[2] = {0.0, 0.5};
    double points[2][3];
    for (int i = 0; i < 2; ++i) {
        const double z = depths[i];
        const double* m = inverse;
        const double w = m[12] * x + m[13] * y + m[14] * z + m[15];
        if (std::abs(w) < 1e-12)
            return false;
        for (int r = 0; r < 3; ++r)
            points[i][r] = (m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] * z + m[4 * r + 3]) / w;
    }
    // The direction runs from depth 0 to depth 0.5, away from the camera; the ray starts at the
    // depth 0 point.
    const double d[3] = {points[1][0] - points[0][0], points[1][1] - points[0][1], points[1][2] - points[0][2]};
    const double dLength = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(dLength > 0.0) || !std::isfinite(dLength))
        return false;
    ray.origin = {float(points[0][0]), float(points[0][1]), float(points[0][2])};
    ray.direction = {float(d[0] / dLength), float(d[1] / dLength), float(d[2] / dLength)};
    return finite(ray.origin) && finite(ray.direction);
}

// Closest points of two lines: t is the parameter on origin + t*axis nearest the ray, in units of
// the axis vector's length. The denominator is zero for parallel lines, and the test scales with
// a*c.
bool ClosestOnAxis(const Ray& ray, const Vec3& origin, const Vec3& axis, float& t)
{
    const Vec3 w0 = sub(origin, ray.origin);
    const double a = dot(axis, axis);
    const double b = dot(axis, ray.direction);
    const double c = dot(ray.direction, ray.direction);
    const double d = dot(axis, w0);
    const double e = dot(ray.direction, w0);
    const double denominator = a * c - b * b;
    if (!(denominator > 1e-9 * a * c))
        return false;
    t = float((b * e - c * d) / denominator);
    return std::isfinite(t);
}

bool RayPlane(const Ray& ray, const Vec3& point, const Vec3& normal, Vec3& hit)
{
    const double facing = dot(normal, ray.direction);
    if (std::abs(facing) < 1e-6)
        return false;
    // The distance along the ray to the plane. Only hits ahead of the ray's origin are accepted;
    // near-parallel rays were refused above.
    const double s = dot(normal, sub(point, ray.origin)) / facing;
    if (!(s >= 0.0) || !std::isfinite(s))
        return false;
    hit = add(ray.origin, mul(ray.direction, float(s)));
    return true;
}

// Atan2 of the sine, taken along the axis, and the cosine. With axis z, from x and to y, that is
// atan2(1, 0) = 90 degrees. The lengths of from and to cancel, and the result lies within -180 to
// 180.
float AngleAbout(const Vec3& axis, const Vec3& from, const Vec3& to)
{
    const double sine = dot(axis, cross(from, to));
    const double cosine = dot(from, to);
    return float(std::atan2(sine, cosine) * (180.0 / std::numbers::pi));
}

}  // namespace Gizmo
